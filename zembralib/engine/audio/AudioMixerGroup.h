#pragma once
// A named gain stage that sources play through. Groups nest: a group's output
// goes into its parent, and every chain ends in the master group, so the gain
// a source hears is its volume x every group's volume up to the master.
#include <string>
#include <utility>

namespace zembra::engine {

class AudioMixerGroup {
 public:
  explicit AudioMixerGroup(std::string name, AudioMixerGroup* parent = nullptr)
      : name(std::move(name)), parent(parent) {}

  // The group every chain ends in (its parent is nullptr).
  static AudioMixerGroup& Master();

  std::string name;
  // Linear gain, 0 = silent, 1 = unchanged (negative counts as 0).
  float volume = 1.0f;
  // nullptr: the master group (for any group other than the master itself).
  AudioMixerGroup* parent = nullptr;

  // volume x the parents' volumes, master included.
  float EffectiveVolume() const;
};

}  // namespace zembra::engine
