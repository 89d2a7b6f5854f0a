#pragma once
// The beacon store's tables, and the upgrade of a database that an earlier
// version of the devserver wrote.
#include <cstdint>
#include <string>

#include "tools/devserver/store/SqlConnection.h"

namespace devserver {

// 1: beacons without a key (before the schema_version table existed).
// 2: one row per (hostname, record_num), with the delivery figures.
// 3: the experiment readout's aggregates.
// 4: the shared summaries rolled up from pending rows; the devices and each
//    arm's devices counted.
// 5: the readout's sums as wide sums of each device's numerator and denominator.
constexpr std::int64_t kSchemaVersion = 5;

// The tables and indexes, created when missing (several statements).
std::string StoreSchema(const SqlConnection& c);

// Creates what StoreSchema names and `c`'s database lacks. What exists is
// found in the catalogue first, without a lock, so a collector starting
// beside busy ones on a complete schema takes no lock at all (an index
// statement, even one that finds its index there, would lock its table
// against the writers). Only what is missing is created, in one writing
// transaction under SchemaLock(), so collectors starting together take turns.
// Returns how many tables and indexes it created.
int CreateMissingSchema(SqlConnection& c);

// What an upgrade found in an older database.
struct SchemaUpgrade {
  std::int64_t fromVersion = kSchemaVersion;
  std::int64_t removedCopies = 0;  // later copies of a stored key, moved to duplicate_beacons
  std::int64_t readoutBeacons = 0;  // stored beacons counted into the experiment readout
  std::int64_t countedDevices = 0;  // devices counted into the devices table
};

// Brings the tables that StoreSchema created to kSchemaVersion, in one
// writing transaction of its own on `c` (none when the version, read first
// without a lock, is current). From version 1: every later copy of
// a key moves to the table duplicate_beacons (the earliest stays), the
// summaries lose those copies' share, the key gets its unique index, and the
// delivery figures are counted from the rows. From version 3: the devices
// and each arm's devices are counted from the device rows. Throws SqlError, leaving the
// database as it was, also for a database newer than this program.
SchemaUpgrade UpgradeSchema(SqlConnection& c);

}  // namespace devserver
