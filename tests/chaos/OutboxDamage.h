#pragma once
// Damage to an installation's outbox between two of its runs, as a fleet's
// disks do it: one kind a time, drawn from the run's stream of the seed.
// None may crash or stall the game, and what each costs the library counts
// ("torn") or sends again (the collector keeps one copy) — except what it
// cannot know, which the damage reports as a bound:
//   - a cursor moved forward to a valid number looks like a confirmation;
//   - a lost last segment of a stream whose end was never recorded (a
//     killed run's, before any start loaded it);
//   - the counts a damaged or unsendable loss report carried.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace chaos {

struct Damage {
  std::string what;  // "" for nothing done
  // At most this many beacons lost that no report can count.
  std::int64_t unreportedBound = 0;
  // Files or run folders the library sets aside for it.
  int setAside = 0;
  // The record numbers of the beacons the library is to count lost for it.
  // Some may be in the store already: posted and stored, but the answer lost
  // (the library cannot know), so it counts them although they are not missing.
  std::vector<std::int64_t> countedLost;
};

// Damages one file of the outbox under `dataDir`, if there is one to damage.
Damage DamageOutbox(const std::filesystem::path& dataDir, std::mt19937_64& random);

}  // namespace chaos
