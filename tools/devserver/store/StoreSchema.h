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
constexpr std::int64_t kSchemaVersion = 4;

// The tables, created when missing (several statements).
std::string StoreSchema(const SqlConnection& c);

// What an upgrade found in an older database.
struct SchemaUpgrade {
  std::int64_t fromVersion = kSchemaVersion;
  std::int64_t removedCopies = 0;  // later copies of a stored key, moved to duplicate_beacons
  std::int64_t readoutBeacons = 0;  // stored beacons counted into the experiment readout
  std::int64_t countedDevices = 0;  // devices counted into the devices table
};

// Brings the tables that StoreSchema created to kSchemaVersion, in one
// writing transaction of its own on `c`. From version 1: every later copy of
// a key moves to the table duplicate_beacons (the earliest stays), the
// summaries lose those copies' share, the key gets its unique index, and the
// delivery figures are counted from the rows. From version 3: the devices
// and each arm's devices are counted from the device rows. Throws SqlError, leaving the
// database as it was, also for a database newer than this program.
SchemaUpgrade UpgradeSchema(SqlConnection& c);

}  // namespace devserver
