#include "zembralib/engine/audio/AudioMixerGroup.h"

#include <algorithm>

namespace zembra::engine {

AudioMixerGroup& AudioMixerGroup::Master() {
  static AudioMixerGroup master("Master");
  return master;
}

float AudioMixerGroup::EffectiveVolume() const {
  const AudioMixerGroup* master = &Master();
  float gain = 1.0f;
  const AudioMixerGroup* g = this;
  // A chain longer than this is a loop made by mistake; stop rather than spin.
  for (int depth = 0; g && depth < 32; ++depth) {
    gain *= std::max(0.0f, g->volume);
    if (g == master) return gain;
    g = g->parent ? g->parent : master;
  }
  return gain;
}

}  // namespace zembra::engine
