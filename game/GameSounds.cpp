#include "game/GameSounds.h"
#include "zembralib/engine/EngineAlias.h"

#include <algorithm>
#include <cmath>

using engine::Synth;

namespace {

// A plucked note: a sine body with a brighter triangle overtone that dies
// away first, like a string's attack, each decaying exponentially. A clean
// pitched tone, so every step of the scale reads clearly.
Synth::Buffer Pluck(Synth::Wave wave, float frequency, float seconds, float decaySeconds, float level) {
  Synth::Buffer b = Synth::Oscillator(wave, frequency, 0.0f, seconds);
  const float attack = 0.002f * Synth::kSampleRate;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const float t = static_cast<float>(i) / Synth::kSampleRate;
    const float rise = std::min(1.0f, static_cast<float>(i) / attack);
    // The last 20 ms fade to silence, so the clip never ends on a click.
    const float tail = std::min(1.0f, (seconds - t) / 0.02f);
    b[i] *= level * rise * tail * std::exp(-t / decaySeconds);
  }
  return b;
}

Synth::Buffer PerfectPlace() {
  const float root = 523.25f;  // C5; the scale steps climb to C6
  const float seconds = 0.5f;
  Synth::Buffer mix = Pluck(Synth::Wave::Sine, root, seconds, 0.13f, 0.8f);
  Synth::Buffer bright = Pluck(Synth::Wave::Triangle, root * 2.0f, seconds, 0.035f, 0.35f);
  Synth::LowPass(bright, 5000.0f);
  Synth::MixInto(mix, bright);
  Synth::MixInto(mix, Pluck(Synth::Wave::Sine, root * 3.0f, seconds, 0.05f, 0.12f));
  Synth::Normalize(mix, 0.85f);
  return mix;
}

// A soft low thud: a falling sine with a puff of muffled noise on impact.
Synth::Buffer BrickDrop(int variant) {
  Synth::Voice thump;
  thump.wave = Synth::Wave::Sine;
  thump.frequency = variant == 0 ? 150.0f : 128.0f;
  thump.endFrequency = variant == 0 ? 62.0f : 54.0f;
  thump.seconds = 0.2f;
  thump.envelope = {0.003f, 0.09f, 0.25f, 0.08f};
  Synth::Voice puff;
  puff.wave = Synth::Wave::Noise;
  puff.seconds = 0.07f;
  puff.envelope = {0.001f, 0.03f, 0.1f, 0.03f};
  puff.lowPass = 700.0f;
  puff.amplitude = 0.5f;
  puff.seed = variant == 0 ? 7u : 11u;
  Synth::Buffer mix = Synth::Mix({thump, puff});
  Synth::LowPass(mix, 1800.0f);
  Synth::Normalize(mix, 0.8f);
  return mix;
}

// A falling tone: two slightly detuned saws gliding down two octaves, muffled.
Synth::Buffer PlayFail() {
  Synth::Voice a;
  a.wave = Synth::Wave::Saw;
  a.frequency = 392.0f;
  a.endFrequency = 98.0f;
  a.seconds = 0.75f;
  a.envelope = {0.01f, 0.1f, 0.75f, 0.3f};
  a.lowPass = 1400.0f;
  a.amplitude = 0.6f;
  Synth::Voice b = a;
  b.frequency = 396.0f;
  b.endFrequency = 97.0f;
  Synth::Voice sub = a;
  sub.wave = Synth::Wave::Sine;
  sub.frequency = 196.0f;
  sub.endFrequency = 49.0f;
  sub.lowPass = 0.0f;
  sub.amplitude = 0.5f;
  Synth::Buffer mix = Synth::Mix({a, b, sub});
  Synth::SoftClip(mix);
  Synth::Normalize(mix, 0.8f);
  return mix;
}

// A bright rising chime, C major arpeggio, for the game's first appearance.
Synth::Buffer AppStart() {
  const float notes[] = {523.25f, 659.25f, 783.99f, 1046.5f};
  std::vector<Synth::Voice> voices;
  for (int i = 0; i < 4; ++i) {
    Synth::Voice v;
    v.wave = Synth::Wave::Sine;
    v.frequency = notes[i];
    v.seconds = 0.7f - 0.1f * static_cast<float>(i);
    v.envelope = {0.004f, 0.3f, 0.15f, 0.25f};
    v.amplitude = 0.7f;
    v.delay = 0.09f * static_cast<float>(i);
    voices.push_back(v);
    Synth::Voice shimmer = v;
    shimmer.wave = Synth::Wave::Triangle;
    shimmer.frequency = notes[i] * 2.0f;
    shimmer.amplitude = 0.15f;
    shimmer.envelope = {0.004f, 0.12f, 0.0f, 0.05f};
    shimmer.seconds = 0.25f;
    shimmer.lowPass = 6000.0f;
    voices.push_back(shimmer);
  }
  Synth::Buffer mix = Synth::Mix(voices);
  Synth::SoftClip(mix);
  Synth::Normalize(mix, 0.8f);
  return mix;
}

// A quick upward swoop ending on a short note: the round begins.
Synth::Buffer PlayStart() {
  Synth::Voice swoop;
  swoop.wave = Synth::Wave::Triangle;
  swoop.frequency = 330.0f;
  swoop.endFrequency = 880.0f;
  swoop.seconds = 0.14f;
  swoop.envelope = {0.01f, 0.05f, 0.6f, 0.04f};
  swoop.lowPass = 4000.0f;
  swoop.amplitude = 0.6f;
  Synth::Voice ping;
  ping.wave = Synth::Wave::Sine;
  ping.frequency = 880.0f;
  ping.seconds = 0.3f;
  ping.envelope = {0.003f, 0.15f, 0.0f, 0.1f};
  ping.delay = 0.12f;
  ping.amplitude = 0.7f;
  Synth::Buffer mix = Synth::Mix({swoop, ping});
  Synth::Normalize(mix, 0.8f);
  return mix;
}

// A short soft tick for menu buttons.
Synth::Buffer UiMenuClick() {
  Synth::Voice tick;
  tick.wave = Synth::Wave::Square;
  tick.frequency = 1400.0f;
  tick.endFrequency = 900.0f;
  tick.seconds = 0.045f;
  tick.envelope = {0.001f, 0.02f, 0.2f, 0.015f};
  tick.lowPass = 3500.0f;
  tick.highPass = 250.0f;  // the narrow pulse's offset would thump the speaker
  tick.duty = 0.3f;
  Synth::Voice body;
  body.wave = Synth::Wave::Sine;
  body.frequency = 700.0f;
  body.seconds = 0.05f;
  body.envelope = {0.001f, 0.02f, 0.0f, 0.02f};
  body.amplitude = 0.5f;
  Synth::Buffer mix = Synth::Mix({tick, body});
  Synth::Normalize(mix, 0.7f);
  return mix;
}

}  // namespace

const std::vector<std::string>& GameSounds::Names() {
  static const std::vector<std::string> names{"perfect_place", "brick_drop",  "play_fail",
                                              "app_start",     "play_start", "ui_menu_click"};
  return names;
}

int GameSounds::VariantCount(const std::string& name) { return name == "brick_drop" ? 2 : 1; }

Synth::Buffer GameSounds::Render(const std::string& name, int variant) {
  if (name == "perfect_place") return PerfectPlace();
  if (name == "brick_drop") return BrickDrop(std::clamp(variant, 0, 1));
  if (name == "play_fail") return PlayFail();
  if (name == "app_start") return AppStart();
  if (name == "play_start") return PlayStart();
  if (name == "ui_menu_click") return UiMenuClick();
  return {};
}

std::shared_ptr<engine::AudioClip> GameSounds::Clip(const std::string& name, int variant) {
  std::string clipName = name;
  if (VariantCount(name) > 1) clipName += "_" + std::to_string(variant);
  return Synth::ToClip(clipName, Render(name, variant));
}
