#pragma once
// Damage to an installation's outbox between two of its runs, as a fleet's
// disks do it: one kind a time, drawn from the run's stream of the seed.
// Every kind costs beacons the next run can count ("torn") or sends again
// (the collector keeps one copy); none crashes or stalls the game.
#include <filesystem>
#include <random>
#include <string>

namespace chaos {

// Damages one file of the outbox under `dataDir`, if there is one to
// damage; returns what it did ("" for nothing).
std::string DamageOutbox(const std::filesystem::path& dataDir, std::mt19937_64& random);

}  // namespace chaos
