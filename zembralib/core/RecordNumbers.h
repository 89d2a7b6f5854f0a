#pragma once
// The installation's telemetry record numbers. A number handed out is never
// handed out again, in this run or a later one, whatever the disk does: the
// file "record_num" beside "device_id" in the data folder holds a
// reservation, the first number no run may yet have used, and a number is
// handed out only below the reservation that is stored. The outbox writer,
// the one thread that numbers beacons (in the order they were stamped),
// extends the reservation a block of 1,000 ahead when it comes close; when
// it cannot be stored (a full disk, even with the ballast's help), beacons
// wait unnumbered until it can.
// A killed run's unused reservation shows as one gap before the next run's
// first record; a run that quits through the library stores its exact next
// number, and from then on every number is stored exactly before it is
// handed out, so a clean quit leaves no gap even for beacons recorded
// during or after it.
//
// When the file is gone or unreadable but the installation's identifier is
// still there (an earlier version kept the counter in the preference store:
// that value is taken over; when that is gone too, nothing tells which
// numbers were used), a new identifier is made so no number can repeat under
// the old one. Numbers are 64-bit, but the wire's "record_num" is read as a
// 32-bit int by older readers: an installation that reaches 2^31-1 takes a
// new identifier at its next start and numbers from 0 again.
#include <cstdint>
#include <optional>

namespace zembra {

class RecordNumbers {
 public:
  static constexpr std::int64_t kBlock = 1000;
  static constexpr std::int64_t kLimit = 2147483647;  // 2^31-1
  static constexpr const char* kFileName = "record_num";

  // Once per run, on the main thread, before the first record (the run
  // start does it). Reads the reservation of the current data folder.
  static void Load();
  // The number for the next beacon, when the stored reservation covers it
  // (extending it first when it comes close); none while no reservation
  // covering it can be stored. The outbox writer's thread.
  static std::optional<std::int64_t> Next();
  // The number the next beacon will get. Any thread.
  static std::int64_t Peek();
  // Stores the exact next number (the library's quit); numbers handed out
  // afterwards are each stored exactly first. False when it could not be stored.
  static bool StoreExact();
  // Forgets the loaded state (tests: a new process).
  static void ResetForTesting();
};

}  // namespace zembra
