#pragma once
// The installation's telemetry record numbers. A number handed out is never
// handed out again, in this run or a later one, even after a kill: numbers
// come from an atomic counter (any thread, no lock, no I/O), and the file
// "record_num" beside "device_id" in the data folder holds a reservation,
// the first number no run may yet have used. The outbox writer extends the
// reservation, a block of at most 1,000 ahead, before any beacon carrying a
// number past it is stored; nothing is posted that was not stored first.
// A killed run's unused reservation shows as one gap before the next run's
// first record; a run that quits through the library stores its exact next
// number, so it leaves none.
//
// When the file is gone but the installation's identifier is still there
// (an earlier version kept the counter in the preference store: that value
// is taken over; when that is gone too, nothing tells which numbers were
// used), a new identifier is made so no number can repeat under the old one.
#include <cstdint>

namespace zembra {

class RecordNumbers {
 public:
  static constexpr std::int32_t kBlock = 1000;
  static constexpr const char* kFileName = "record_num";

  // Once per run, on the main thread, before the first record (the run
  // start does it). Reads the reservation of the current data folder.
  static void Load();
  // The number for the record being made. Any thread.
  static std::int32_t Next();
  // The number the next record will get. Any thread.
  static std::int32_t Peek();
  // Stores a reservation that covers `highest` (a number already handed
  // out), a block ahead, when the stored one comes close. The outbox
  // writer's thread.
  static void Reserve(std::int32_t highest);
  // Stores the exact next number (the library's quit).
  static void StoreExact();
  // Forgets the loaded state (tests: a new process).
  static void ResetForTesting();
};

}  // namespace zembra
