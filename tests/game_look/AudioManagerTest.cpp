// The sound player: creation, lookup, volume and every rule of the pitch.
#include <cmath>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "zembralib/engine/audio/AudioMixerGroup.h"
#include "zembralib/engine/audio/AudioSource.h"
#include "zembralib/engine/audio/Synth.h"
#include "zembralib/engine/core/Random.h"
#include "game/AudioManager.h"
#include "tests/game_look/LookFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// To six decimals the twelfth root of two, so twelve steps multiply to about 1.999998, not 2.
// Exact float comparisons below therefore use powers of this constant, never of 2.
constexpr float kSemitone = 1.059463f;

// The samples are one constant value because no test listens to them; where clips must be told
// apart, it is by name.
std::shared_ptr<engine::AudioClip> Tone(const std::string& name) {
  return engine::AudioClip::FromSamples(name, std::vector<float>(4410, 0.25f), 44100);
}

// Each test starts with one player holding the single entry "perfect_place". Entries added later
// with Add have no source until they are first played.
class AudioManagerTest : public LookTest {
 protected:
  AudioManagerTest() {
    // A fixed seed repeats the same random picks in every run, so the tests that count or bound
    // 400 draws cannot pass one time and fail the next.
    engine::Random::InitState(12345);
    player = MakePlayer("AudioManager", [](AudioManager& p) {
      SoundConfig note;
      note.name = "perfect_place";
      note.clip = Tone("note");
      note.pitchVariance = 0.5f;  // must not touch stepped pitches
      p.sounds.push_back(note);
    });
  }
  // The instance is static and outlives the fixture; it is cleared so that the next test's player
  // does not meet a leftover one.
  ~AudioManagerTest() override { AudioManager::instance.reset(); }

  // The list is filled inside Build, together with the component's creation, so these entries
  // already have sources when it returns. The engine owns the object: the returned pointer is good
  // only while that object lives.
  AudioManager* MakePlayer(const std::string& name, const std::function<void(AudioManager&)>& fill) {
    AudioManager* made = nullptr;
    Build([&] {
      auto& object = engine::GameObject::Create(name);
      made = &object.AddComponent<AudioManager>();
      made->mixerGroup = mixer;
      fill(*made);
    });
    return made;
  }
  // Use the returned reference before the next Add, since growing the list may move its entries.
  SoundConfig& Add(SoundConfig config) {
    player->sounds.push_back(std::move(config));
    return player->sounds.back();
  }
  // Nothing is checked here: the name must be in the list and its source must already exist.
  engine::AudioSource& SourceOf(const std::string& name) { return *player->Find(name)->source; }
  // Playing first creates the source of a late entry, so reading it afterwards is valid. The
  // result is the pitch set on the source, not the entry's base pitch.
  float PitchAfter(const std::string& name, std::optional<int> fullTone = std::nullopt) {
    player->Play(name, fullTone);
    return SourceOf(name).pitch;
  }

  std::shared_ptr<engine::AudioMixerGroup> mixer = std::make_shared<engine::AudioMixerGroup>("Effects");
  AudioManager* player = nullptr;
};

TEST_F(AudioManagerTest, CreationRegistersOneSourcePerEntryAndKeepsTheFirstPlayer) {
  EXPECT_EQ(AudioManager::instance.get(), player);
  const SoundConfig& entry = player->sounds[0];
  ASSERT_TRUE(entry.source);
  EXPECT_EQ(entry.source->clip, entry.clip);
  EXPECT_FALSE(entry.source->loop);
  EXPECT_EQ(entry.source->outputAudioMixerGroup, mixer.get());
  EXPECT_EQ(&entry.source->gameObject(), &player->gameObject());

  // A second player steps aside: its object goes, the first stays the instance.
  AudioManager* second = MakePlayer("AnotherAudioManager", [](AudioManager& p) {
    SoundConfig loop;
    loop.name = "loop";
    loop.loop = true;
    p.sounds.push_back(loop);
  });
  // Taken while the second player still exists: after the next frame the raw pointer must not be
  // used, whereas the handle reads as empty.
  auto secondObject = second->gameObject().handle();
  engine.RunFrames(1);
  EXPECT_FALSE(secondObject);
  EXPECT_EQ(AudioManager::instance.get(), player);

  // Once the player's object is gone, the instance reads as absent.
  engine::Destroy(player->gameObject());
  engine.RunFrames(1);
  EXPECT_FALSE(AudioManager::instance);
  AudioManager::PlayGlobal("perfect_place");  // nothing to play through: no crash
}

TEST_F(AudioManagerTest, FullTonesStepAlongTheMinorScale) {
  // The perfect series passes 0..7: root, 2, 3, 5, 7, 8, 10 semitones and the octave.
  const int steps[] = {0, 2, 3, 5, 7, 8, 10, 12};
  for (int k = 0; k < 8; ++k) {
    EXPECT_FLOAT_EQ(PitchAfter("perfect_place", k), std::pow(kSemitone, static_cast<float>(steps[k]))) << k;
    // Checked against true equal temperament, with a tolerance because the rounded constant drifts
    // slightly: at the octave it is about 0.000002 short of 2.
    EXPECT_NEAR(SourceOf("perfect_place").pitch, std::pow(2.0f, steps[k] / 12.0f), 1e-4f) << k;
  }
  // Index 3 is the fourth entry of the scale, five semitones: 1.059463 to the fifth power is about
  // 1.3348.
  EXPECT_NEAR(PitchAfter("perfect_place", 3), 1.3348f, 1e-4f);
  EXPECT_TRUE(SourceOf("perfect_place").isPlaying());

  player->sounds[0].pitch = 0.5f;  // steps scale the entry's own pitch
  EXPECT_FLOAT_EQ(PitchAfter("perfect_place", 7), 0.5f * std::pow(kSemitone, 12.0f));
}

// The warning carries the number as passed, while the pitch uses the wrapped one. In C++ -1 % 8 is
// -1, so a plain remainder would not do; -1 has to land on index 7, the octave.
TEST_F(AudioManagerTest, OutOfRangeFullTonesAreLoggedAndWrapped) {
  testsupport::LogCapture log;
  EXPECT_FLOAT_EQ(PitchAfter("perfect_place", 9), kSemitone * kSemitone);  // 9 mod 8 = 1: two semitones
  EXPECT_FLOAT_EQ(PitchAfter("perfect_place", 8), 1.0f);
  EXPECT_FLOAT_EQ(PitchAfter("perfect_place", -1), std::pow(kSemitone, 12.0f));  // wraps, never reads outside
  const auto warnings = log.Of(engine::LogType::Warning);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "full_tone exceeds legals values: 9");
  EXPECT_EQ(warnings[1], "full_tone exceeds legals values: 8");
  EXPECT_EQ(warnings[2], "full_tone exceeds legals values: -1");
}

TEST_F(AudioManagerTest, UnknownNamesWarnAndMutedPlayersDoNothing) {
  testsupport::LogCapture log;
  player->Play("Perfect_Place");  // names match exactly, case included
  player->Play("nope");
  EXPECT_EQ(log.Of(engine::LogType::Warning),
            (std::vector<std::string>{"Sound: Perfect_Place not found!", "Sound: nope not found!"}));

  player->enabled = false;
  // A marker that step 3 could not produce (it gives about 1.3348), so finding it unchanged shows
  // that a muted Play leaves the source alone.
  SourceOf("perfect_place").pitch = 0.77f;
  player->Play("perfect_place", 3);
  player->Play("nope");
  player->Play("perfect_place", 99);
  EXPECT_FALSE(SourceOf("perfect_place").isPlaying());
  EXPECT_EQ(SourceOf("perfect_place").pitch, 0.77f);
  EXPECT_EQ(log.entries().size(), 2u);  // nothing looked up, nothing logged while muted
}

TEST_F(AudioManagerTest, RandomModesPickFromTheirSets) {
  SoundConfig both;
  both.name = "both";
  both.clip = Tone("both");
  both.PitchRandomSemiTones = true;
  both.PitchRandomFullTones = true;
  // Must have no effect in the random modes: any variance would push pitches off whole semitones
  // and fail the check in stepOf.
  both.pitchVariance = 0.5f;
  Add(both);
  SoundConfig semis = both;
  semis.name = "semis";
  semis.PitchRandomFullTones = false;
  Add(semis);
  engine.RunFrames(1);  // sources for entries added after creation come on first play

  // Inverts the power: a pitch of about 1.1892 gives log(1.1892) / log(1.059463), or 3. The
  // rounding check comes first, so an off-step pitch is reported rather than silently rounded.
  auto stepOf = [](float pitch) {
    const float semitones = std::log(pitch) / std::log(kSemitone);
    EXPECT_NEAR(semitones, std::round(semitones), 1e-3f) << "pitch " << pitch << " is not a whole step";
    return static_cast<int>(std::lround(semitones));
  };
  std::set<int> fromBoth, fromSemis;
  // With twelve equally likely values, the chance that 400 draws miss one is negligible, so the
  // full sets can be compared.
  for (int i = 0; i < 400; ++i) {
    fromBoth.insert(stepOf(PitchAfter("both")));
    fromSemis.insert(stepOf(PitchAfter("semis")));
  }
  // Both flags: a random scale step (the full-tone rule wins).
  EXPECT_EQ(fromBoth, (std::set<int>{0, 2, 3, 5, 7, 8, 10, 12}));
  // Semitones alone: any of 0..11.
  EXPECT_EQ(fromSemis, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // A given full tone wins over both random modes.
  EXPECT_FLOAT_EQ(PitchAfter("semis", 2), std::pow(kSemitone, 3.0f));
}

TEST_F(AudioManagerTest, VolumeAndPitchVarianceStayInTheirBands) {
  SoundConfig varied;
  varied.name = "varied";
  varied.clip = Tone("varied");
  varied.volume = 0.8f;
  varied.volumeVariance = 0.5f;
  varied.pitch = 1.2f;
  varied.pitchVariance = 0.5f;
  Add(varied);
  SoundConfig plain;
  plain.name = "plain";
  plain.clip = Tone("plain");
  plain.volume = 0.6f;
  plain.pitch = 1.1f;
  Add(plain);

  // The extremes start outside both bands, so the first draw replaces them.
  float vMin = 10, vMax = -10, pMin = 10, pMax = -10;
  for (int i = 0; i < 400; ++i) {
    player->Play("varied");
    const auto& s = SourceOf("varied");
    vMin = std::min(vMin, s.volume);
    vMax = std::max(vMax, s.volume);
    pMin = std::min(pMin, s.pitch);
    pMax = std::max(pMax, s.pitch);
  }
  // A variance of 0.5 spans a quarter either way: volume 0.8 gives 0.6 to 1.0, pitch 1.2 gives 0.9
  // to 1.5. The small margins absorb float rounding.
  EXPECT_GE(vMin, 0.6f - 1e-6f);
  EXPECT_LE(vMax, 1.0f + 1e-6f);
  EXPECT_LT(vMin, 0.65f);  // the whole band is used
  EXPECT_GT(vMax, 0.95f);
  EXPECT_GE(pMin, 1.2f * 0.75f - 1e-6f);
  EXPECT_LE(pMax, 1.2f * 1.25f + 1e-6f);
  EXPECT_LT(pMin, 0.95f);
  EXPECT_GT(pMax, 1.45f);

  player->Play("plain");  // no variance: exactly as set
  EXPECT_FLOAT_EQ(SourceOf("plain").volume, 0.6f);
  EXPECT_FLOAT_EQ(SourceOf("plain").pitch, 1.1f);
}

TEST_F(AudioManagerTest, ClipListsArePickedEvenlyAndASingleClipWins) {
  SoundConfig pair;
  pair.name = "pair";
  pair.clips = {Tone("a"), Tone("b")};
  Add(pair);
  std::map<std::string, int> counts;
  for (int i = 0; i < 400; ++i) {
    player->Play("pair");
    ++counts[SourceOf("pair").clip->name()];
  }
  EXPECT_EQ(counts.size(), 2u);
  // An even pick averages 200 of 400 with a standard deviation of 10, so 140 leaves ample room yet
  // rejects a one-in-three pick, which averages 133.
  EXPECT_GT(counts["a"], 140);
  EXPECT_GT(counts["b"], 140);

  player->sounds.back().clip = Tone("single");
  for (int i = 0; i < 20; ++i) {
    // The test puts the clip on the source itself, so what is checked is that Play does not
    // replace it with "a" or "b" from the list, which is still filled.
    SourceOf("pair").clip = player->sounds.back().clip;
    player->Play("pair");
    EXPECT_EQ(SourceOf("pair").clip->name(), "single");
  }

  SoundConfig none;  // neither clip nor clips: plays its source silently
  none.name = "none";
  Add(none);
  player->Play("none");
  EXPECT_FALSE(SourceOf("none").isPlaying());
}

TEST_F(AudioManagerTest, SoundConfigPlaysThroughTheInstanceWithoutATone) {
  // With the fixture's variance of 0.5 the pitch could fall between 0.75 and 1.25; zero makes the
  // expected 1.0 exact.
  player->sounds[0].pitchVariance = 0.0f;
  // A stale value that Play must overwrite with the entry's own pitch.
  SourceOf("perfect_place").pitch = 3.0f;
  player->sounds[0].Play();
  EXPECT_FLOAT_EQ(SourceOf("perfect_place").pitch, 1.0f);
  EXPECT_TRUE(SourceOf("perfect_place").isPlaying());
}

}  // namespace
