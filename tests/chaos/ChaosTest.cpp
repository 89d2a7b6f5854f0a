// The chaos run: several installations of the game play headless runs
// against the development backend while faults come in a seeded order. The
// backend is killed -9 and restarted on its database and port; a proxy in
// front of it (one per installation, each drawing from its own stream of the
// seed) answers 500, 503, 429, 301, 400, 413, 404 and 401, a Retry-After of
// 0 or a date in the past, hangs, refuses connections, and stores batches but
// answers garbage; every other installation posts over https (a TLS front of
// its proxy, with a certificate made for the run); the games themselves are
// killed -9 at random moments, some quit (SIGTERM) during their start-up,
// and between runs an installation's outbox files are sometimes damaged
// (OutboxDamage: a flipped bit, a cut tail, a garbled cursor or one moved
// forward, a last segment deleted or unreadable, a run's commons missing).
// Then each installation runs clean until its outbox holds nothing
// unconfirmed, and the database must hold every beacon once:
//   - no installation's record number is stored twice;
//   - every beacon a run that was not killed logged as prepared is stored,
//     or was refused for good by the proxy; so is the "level.lost" of every
//     round it printed as lost;
//   - the writer logs the numbers of each group once they are in the outbox
//     file. A kill explains only the numbers above the last one its run
//     logged so (at most one reservation block and one group: the kill
//     window, one gap before the next run's first record); every other
//     missing number is a loss, and per installation the beacons
//     "telemetry.lost" reports as torn or dropped equal the numbers missing
//     outside the kill windows — but for the records a kill itself cut short
//     (reported torn, inside a window) and what damage the library cannot
//     know of costs (OutboxDamage's bound: the missing may exceed the
//     reported by that much, never the other way);
//   - every refusal the proxy made is reported as "telemetry.lost", except
//     those of runs killed before they could report it;
//   - the stored next record number is one past the highest stored, and no
//     outbox file was set aside as unreadable but those the damage made so.
//
// BRIMPLE_CHAOS_SEED, BRIMPLE_CHAOS_RUNS (per installation),
// BRIMPLE_CHAOS_INSTALLATIONS and BRIMPLE_CHAOS_GAME_SECONDS set the run; the
// defaults are the short form CTest runs. The seed fixes every draw (faults,
// kill times, game seeds); the timing of the processes still varies.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/chaos/Backend.h"
#include "tests/chaos/Child.h"
#include "tests/chaos/FaultProxy.h"
#include "tests/chaos/Numbering.h"
#include "tests/chaos/OutboxDamage.h"
#include "tests/chaos/OutboxLook.h"
#include "tests/chaos/StartupQuit.h"
#include "tests/chaos/TlsFront.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

namespace chaos {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The writer's line once a group's records are in the outbox file: "<first>-<last>" follows.
constexpr std::string_view kWrittenLine = "The telemetry outbox wrote records ";
// What a kill may cost beyond the unused reservation (the allowance per kill
// of CheckNumbering): the one group numbered but not yet written, at most a
// chunk of the recorder's queue.
constexpr std::int64_t kGroupInFlight = 256;
// The longest a run may take: its game time, then the final flush's 5 s.
constexpr auto kRunLimit = 90s;
constexpr int kMaxDrainRuns = 8;
constexpr int kDrainGameSeconds = 60;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 10);
}

// The commit the source tree is at (BRIMPLE_SOURCE_DIR, as CTest sets it);
// empty when it cannot be read.
std::string SourceCommit() {
  const char* source = std::getenv("BRIMPLE_SOURCE_DIR");
  if (!source || !*source) return "";
  const std::string command = "git -C '" + std::string(source) + "' rev-parse HEAD 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  char line[128] = {};
  const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  ::pclose(pipe);
  std::string commit = read ? line : "";
  while (!commit.empty() && std::isspace(static_cast<unsigned char>(commit.back()))) commit.pop_back();
  return commit.size() == 40 ? commit : "";
}

// FNV-1a of the commit: every commit its own seed, the same on every rerun,
// so a red run replays and a green one stays green.
std::uint64_t CommitSeed(const std::string& commit) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : commit) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash % 1000000000000ull;
}

struct Params {
  // The seed: BRIMPLE_CHAOS_SEED, else the commit's, else the one the test was written with.
  std::string commit = std::getenv("BRIMPLE_CHAOS_SEED") ? "" : SourceCommit();
  std::uint64_t seed = EnvNumber("BRIMPLE_CHAOS_SEED", commit.empty() ? 20261224 : CommitSeed(commit));
  int runs = static_cast<int>(EnvNumber("BRIMPLE_CHAOS_RUNS", 6));
  int installations = static_cast<int>(EnvNumber("BRIMPLE_CHAOS_INSTALLATIONS", 2));
  int gameSeconds = static_cast<int>(EnvNumber("BRIMPLE_CHAOS_GAME_SECONDS", 10000));
  // Outbox files damaged between runs, and runs at the outbox's bound with
  // the endpoint down: the long form's (make chaos). The short form, which
  // must never turn red at random, leaves both until they have been run
  // under load as often as the rest.
  bool damage = EnvNumber("BRIMPLE_CHAOS_DAMAGE", 0) != 0;
};

// splitmix64: independent streams from one seed.
std::uint64_t Mix(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (stream + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ------------------------------------------------------------------ the runs

struct RunRecord {
  int installation = 0;
  int index = 0;
  bool clean = false;  // the faults were off (the final runs)
  std::uint64_t gameSeed = 0;
  std::int64_t spawnUnixMs = 0;
  bool killed = false;
  // Quit by SIGTERM this long after its start-up began, while it waited.
  std::optional<std::chrono::milliseconds> startupQuit;
  // Played with the logging endpoint down and the outbox's bound lowered to this.
  std::optional<std::uint64_t> outboxLimit;
  Clock::time_point killedAt{};
  double killAfterS = 0;
  int exitCode = -1;
  double wallS = 0;
  std::mutex mutex;  // the lines arrive on the child's reader thread
  std::vector<std::pair<Clock::time_point, std::string>> beacons;  // prepared, as logged
  // The lowest and highest record numbers logged as in the outbox file (-1: none).
  std::int64_t firstWritten = -1;
  std::int64_t lastWritten = -1;
  // Rounds lost, as printed: the game records the round's "level.lost" just
  // before it prints the line, so its arrival bounds the beacon's stamping.
  std::vector<std::pair<Clock::time_point, std::int64_t>> rounds;
  std::vector<std::string> otherLines;
};

void OnGameOutput(RunRecord& run, const std::string& line, Clock::time_point at) {
  const nlohmann::json round = nlohmann::json::parse(line, nullptr, false);
  std::lock_guard lock(run.mutex);
  if (round.is_object() && round.contains("round") && round["round"].is_number_integer()) {
    run.rounds.emplace_back(at, round["round"].get<std::int64_t>());
  }
}

// The round of a "level.lost" beacon's data text.
std::optional<std::int64_t> LevelNum(const std::string& data) {
  const nlohmann::json map = nlohmann::json::parse(data, nullptr, false);
  if (!map.is_object() || !map.contains("level_num") || !map["level_num"].is_number_integer()) return std::nullopt;
  return map["level_num"].get<std::int64_t>();
}

void OnGameLine(RunRecord& run, const std::string& line, Clock::time_point at) {
  // "[info] [<level> beacon] <event> <data>"
  const std::size_t tag = line.find(" beacon] ");
  std::lock_guard lock(run.mutex);
  if (const std::size_t written = line.find(kWrittenLine); written != std::string::npos) {
    const std::size_t from = written + kWrittenLine.size();
    const std::size_t dash = line.find('-', from);
    if (dash == std::string::npos) return;
    const std::int64_t first = std::atoll(line.c_str() + from), last = std::atoll(line.c_str() + dash + 1);
    if (run.firstWritten < 0 || first < run.firstWritten) run.firstWritten = first;
    run.lastWritten = std::max(run.lastWritten, last);
    return;
  }
  if (line.rfind("[info] [", 0) == 0 && tag != std::string::npos && tag < 20) {
    // Event names may hold spaces ("Velmo error"); the data starts with
    // '{' (its JSON) or '(' (its size).
    const std::size_t start = tag + 9;
    const std::size_t end = std::min(line.find(" {", start), line.find(" (", start));
    run.beacons.emplace_back(at, line.substr(start, end == std::string::npos ? std::string::npos : end - start));
  } else if (run.otherLines.size() < 400) {
    run.otherLines.push_back(line);
  }
}

std::vector<std::string> GameArgs(const RunRecord& run, const std::string& dataDir, const std::string& url,
                                  int gameSeconds) {
  return {BRIMPLE_EXE,     "--headless",   "--autoplay", "--seed",       std::to_string(run.gameSeed),
          "--seconds",     std::to_string(gameSeconds),  "--data-dir",   dataDir,
          "--logging-url", url,            "--config-url", "",           "--geo-url",
          "",              "--log-level",  "info"};
}

// ------------------------------------------------------------------ the store

struct StoredBeacon {
  std::string hostname;
  std::string runId;
  std::int64_t recordNum = 0;
  std::string event;
  std::string data;
};

std::vector<StoredBeacon> ReadStore(const std::string& db, std::string& error) {
  std::vector<StoredBeacon> rows;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "cannot open " + db + ": " + sqlite3_errmsg(handle);
    sqlite3_close(handle);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT hostname, run_id, record_num, event, data FROM beacons ORDER BY id", -1,
                         &statement, nullptr) != SQLITE_OK) {
    error = std::string("cannot read the beacons: ") + sqlite3_errmsg(handle);
  } else {
    const auto text = [&](int column) {
      const unsigned char* t = sqlite3_column_text(statement, column);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
      rows.push_back({text(0), text(1), sqlite3_column_int64(statement, 2), text(3), text(4)});
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(handle);
  return rows;
}

// ------------------------------------------------------------------ the test

struct Installation {
  int index = 0;
  fs::path dir;
  std::unique_ptr<FaultProxy> proxy;
  std::unique_ptr<TlsFront> tls;  // every other installation posts over https
  std::deque<RunRecord> runs;  // in the order they ran
  std::string deviceId;
  // Records a kill cut short (counted torn by the next start, inside a kill
  // window), by the segment that holds them.
  std::set<std::string> killTears;
  // What damage between runs cost that the library cannot count, at most;
  // the files it set aside.
  std::int64_t unreportedBound = 0;
  int setAside = 0;
  // What damage or a bound made the library count lost.
  std::vector<std::int64_t> countedLost;
};

std::string SeedLine(const Params& p) {
  return "BRIMPLE_CHAOS_SEED=" + std::to_string(p.seed) + " BRIMPLE_CHAOS_RUNS=" + std::to_string(p.runs) +
         " BRIMPLE_CHAOS_INSTALLATIONS=" + std::to_string(p.installations) +
         " BRIMPLE_CHAOS_GAME_SECONDS=" + std::to_string(p.gameSeconds) + " BRIMPLE_CHAOS_DAMAGE=" + (p.damage ? "1" : "0");
}

// Every other installation posts over https, through a TLS front of its
// proxy, trusting the certificate made for the run.
void AddTlsFront(Installation& inst, const testsupport::TestCertificate& certificate) {
  if (inst.index % 2 == 1) inst.tls = std::make_unique<TlsFront>(certificate, inst.proxy->port());
}

std::string LoggingUrl(const Installation& inst) { return inst.tls ? inst.tls->url() : inst.proxy->url(); }

// The options a run adds to the game's: the CA file of an https
// installation; for a run that quits during its start-up, a country lookup
// that never answers, so that the start-up is still waiting when it quits.
std::vector<std::string> WithFleetArgs(std::vector<std::string> args, const Installation& inst, const RunRecord& run,
                                       const testsupport::TestCertificate& certificate, const SilentPort& silent,
                                       const SilentPort& down) {
  if (inst.tls) args.insert(args.end(), {"--ca-file", certificate.CertFile()});
  if (run.startupQuit) args.insert(args.end(), {"--geo-url", silent.url()});
  if (run.outboxLimit)
    args.insert(args.end(), {"--logging-url", down.url() + "p1", "--outbox-limit", std::to_string(*run.outboxLimit)});
  return args;
}

// SIGTERM once the game's start-up has begun and the run's delay has
// passed: the game quits through the library, so the run must end as a
// clean quit (exit 0, everything it recorded delivered or kept).
void QuitDuringStartup(Child& game, RunRecord& run) {
  const auto deadline = Clock::now() + 20s;
  const auto begun = [&] {
    std::lock_guard lock(run.mutex);
    for (const std::string& line : run.otherLines)
      if (line.find(kStartupBegunLine) != std::string::npos) return true;
    return false;
  };
  while (!begun() && !game.Poll() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(*run.startupQuit);
  game.Signal(SIGTERM);
}

TEST(Chaos, EveryBeaconIsStoredOnceThroughFaultsAndKills) {
  const Params p;
  std::cout << "chaos seed " << p.seed << (p.commit.empty() ? "" : " (of commit " + p.commit + ")")
            << " (replay: " << SeedLine(p) << " " << CHAOS_EXE << ")" << std::endl;
  const auto started = Clock::now();
  testsupport::TempDir tmp;
  // BRIMPLE_CHAOS_KEEP=1 keeps the store and the data folders to look into.
  const bool keep = EnvNumber("BRIMPLE_CHAOS_KEEP", 0) != 0;
  Backend backend(DEVSERVER_EXE, (tmp / "chaos.sqlite").string());
  ASSERT_TRUE(backend.Start()) << "brimple-devserver did not start";

  std::vector<std::unique_ptr<Installation>> installations;
  for (int i = 0; i < p.installations; ++i) {
    auto inst = std::make_unique<Installation>();
    inst->index = i;
    inst->dir = tmp / ("installation" + std::to_string(i));
    inst->proxy = std::make_unique<FaultProxy>(Mix(p.seed, 1000 + i), backend.port());
    installations.push_back(std::move(inst));
  }

  const testsupport::TestCertificate certificate;
  const SilentPort silent;
  const SilentPort down(true);
  for (auto& inst : installations) AddTlsFront(*inst, certificate);

  // The backend's own faults: killed -9 every few seconds, back a moment later.
  std::mutex chaosMutex;
  std::condition_variable chaosWake;
  bool chaosDone = false;
  std::atomic<int> backendKills{0};
  std::atomic<bool> backendLost{false};
  std::thread backendChaos([&] {
    std::mt19937_64 random(Mix(p.seed, 1));
    for (;;) {
      {
        std::unique_lock lock(chaosMutex);
        const auto up = std::chrono::milliseconds(std::uniform_int_distribution<int>(1500, 5000)(random));
        if (chaosWake.wait_for(lock, up, [&] { return chaosDone; })) return;
      }
      backend.Kill();
      ++backendKills;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 2000)(random)));
      if (!backend.Start()) {
        backendLost = true;
        return;
      }
    }
  });

  // Each installation's runs, one after the other; installations side by side.
  std::atomic<int> gameKills{0};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  const auto fail = [&](const std::string& what) {
    std::lock_guard lock(failuresMutex);
    failures.push_back(what);
  };
  const bool verbose = EnvNumber("BRIMPLE_CHAOS_VERBOSE", 0) != 0;
  const auto play = [&](Installation& inst, RunRecord& run, int gameSeconds, std::optional<double> killAfterS) {
    const auto start = Clock::now();
    run.spawnUnixMs = UnixMs();
    Child game(
        WithFleetArgs(GameArgs(run, inst.dir.string(), LoggingUrl(inst), gameSeconds), inst, run, certificate, silent,
                      down),
        [&run](const std::string& line, Clock::time_point at) { OnGameLine(run, line, at); },
        [&run](const std::string& line, Clock::time_point at) { OnGameOutput(run, line, at); });
    if (run.startupQuit) {
      QuitDuringStartup(game, run);
    } else if (killAfterS) {
      const auto killAt = start + std::chrono::microseconds(static_cast<std::int64_t>(*killAfterS * 1e6));
      while (Clock::now() < killAt && !game.Poll()) std::this_thread::sleep_for(2ms);
      if (!game.Poll()) {
        run.killedAt = Clock::now();
        game.Kill();
        run.killed = true;
        run.killAfterS = *killAfterS;
        ++gameKills;
      }
    }
    run.exitCode = game.WaitAtMost(kRunLimit);
    run.wallS = std::chrono::duration<double>(Clock::now() - start).count();
    if (verbose) {
      std::lock_guard lock(run.mutex);
      std::ostringstream line;
      line << "  installation " << inst.index << " run " << run.index << (run.clean ? " (clean)" : "")
           << (run.startupQuit ? " (quit during start-up)" : "")
           << (run.outboxLimit ? " (at the bound of " + std::to_string(*run.outboxLimit) + ", the endpoint down)" : "")
           << ": "
           << (run.killed ? "killed -9 after " + std::to_string(run.killAfterS) + " s"
                          : "exit " + std::to_string(run.exitCode))
           << ", " << run.wallS << " s, " << run.beacons.size() << " beacons logged\n";
      std::cout << line.str() << std::flush;
    }
    if (!run.killed && run.exitCode != 0) {
      std::lock_guard lock(run.mutex);
      std::string tail;
      for (std::size_t i = run.otherLines.size() > 15 ? run.otherLines.size() - 15 : 0; i < run.otherLines.size(); ++i)
        tail += "\n    " + run.otherLines[i];
      fail("installation " + std::to_string(inst.index) + " run " + std::to_string(run.index) + " (game seed " +
           std::to_string(run.gameSeed) + ") ended with exit code " + std::to_string(run.exitCode) +
           (run.exitCode == 128 + SIGKILL ? " (killed: it ran past " + std::to_string(kRunLimit.count()) + " s)" : "") +
           "; its last lines:" + tail);
    }
  };
  // Damaged outbox files between runs, from a stream of their own.
  std::mutex damageMutex;
  std::map<std::string, int> damages;
  const auto damageBetweenRuns = [&](Installation& inst, std::mt19937_64& random) {
    if (std::uniform_real_distribution<double>(0, 1)(random) >= 0.3) return;
    const Damage damage = DamageOutbox(inst.dir, random);
    if (damage.what.empty()) return;
    inst.unreportedBound += damage.unreportedBound;
    inst.setAside += damage.setAside;
    inst.countedLost.insert(inst.countedLost.end(), damage.countedLost.begin(), damage.countedLost.end());
    if (verbose)
      std::cout << "  installation " + std::to_string(inst.index) + " after run " +
                       std::to_string(inst.runs.size() - 1) + ": " + damage.what + " (at most " +
                       std::to_string(damage.unreportedBound) + " beacons no report counts)\n"
                << std::flush;
    std::lock_guard lock(damageMutex);
    ++damages[damage.what];
  };
  std::vector<std::thread> players;
  for (auto& instPtr : installations) {
    players.emplace_back([&, inst = instPtr.get()] {
      std::mt19937_64 random(Mix(p.seed, 2000 + inst->index));
      std::mt19937_64 startupQuits(Mix(p.seed, 4000 + inst->index));
      std::mt19937_64 damageRandom(Mix(p.seed, 5000 + inst->index));
      std::mt19937_64 boundRuns(Mix(p.seed, 6000 + inst->index));
      double typicalWallS = 1.5;  // learnt from the runs that end on their own
      for (int r = 0; r < p.runs; ++r) {
        RunRecord& run = inst->runs.emplace_back();
        run.installation = inst->index;
        run.index = r;
        run.gameSeed = random() % 1000000000;
        const bool kill = std::uniform_real_distribution<double>(0, 1)(random) < 0.5;
        // Up to a little past the typical end, so some kills land in the final flush.
        const double killAfter = std::uniform_real_distribution<double>(0.05, 1.2 * typicalWallS)(random);
        run.startupQuit = DrawStartupQuit(startupQuits);
        // A run at the bound plays to its end: neither killed nor quit early.
        if (p.damage) run.outboxLimit = DrawBoundRun(boundRuns);
        if (run.outboxLimit) run.startupQuit.reset();
        // Files cut short before the run are not its kill's (a cut tail of
        // the damage, or an earlier kill's not yet loaded).
        const std::set<std::string> tornBefore = TornSegments(inst->dir);
        // At the bound, with nothing confirmed, whatever leaves the outbox was dropped.
        std::map<std::int64_t, int> waitingBefore;
        if (run.outboxLimit) waitingBefore = WaitingRecordNumbers(inst->dir);
        play(*inst, run, p.gameSeconds, kill && !run.outboxLimit ? std::optional<double>(killAfter) : std::nullopt);
        if (!run.killed && run.exitCode == 0) typicalWallS = 0.7 * typicalWallS + 0.3 * run.wallS;
        if (run.outboxLimit) {
          for (std::int64_t n = run.firstWritten; n >= 0 && n <= run.lastWritten; ++n) ++waitingBefore[n];
          std::map<std::int64_t, int> after = WaitingRecordNumbers(inst->dir);
          const std::size_t counted = inst->countedLost.size();
          for (const auto& [n, copies] : waitingBefore)
            for (int dropped = copies - after[n]; dropped > 0; --dropped) inst->countedLost.push_back(n);
          if (verbose)
            std::cout << "  installation " + std::to_string(inst->index) + " run " + std::to_string(r) + " dropped " +
                             std::to_string(inst->countedLost.size() - counted) + " beacons at its bound\n"
                      << std::flush;
        }
        if (run.killed) {
          for (const std::string& file : TornSegments(inst->dir))
            if (!tornBefore.count(file)) inst->killTears.insert(file);
        }
        if (p.damage) damageBetweenRuns(*inst, damageRandom);
      }
    });
  }
  for (auto& t : players) t.join();
  {
    std::lock_guard lock(chaosMutex);
    chaosDone = true;
  }
  chaosWake.notify_all();
  backendChaos.join();
  ASSERT_FALSE(backendLost.load()) << "brimple-devserver did not start again on port " << backend.port();
  const int chaosRuns = p.runs * p.installations;

  // Clean runs until every outbox is empty.
  for (auto& inst : installations) inst->proxy->SetFaults(false);
  std::vector<std::thread> drainers;
  for (auto& instPtr : installations) {
    drainers.emplace_back([&, inst = instPtr.get()] {
      for (int d = 0; d < kMaxDrainRuns; ++d) {
        RunRecord& run = inst->runs.emplace_back();
        run.installation = inst->index;
        run.index = static_cast<int>(inst->runs.size()) - 1;
        run.clean = true;
        run.gameSeed = Mix(p.seed, 3000 + 100 * inst->index + run.index) % 1000000000;
        play(*inst, run, kDrainGameSeconds, std::nullopt);
        // Empty: nothing unconfirmed, and no loss counted that a report has
        // not carried yet (the loss ledger's file is gone once none is left).
        if (run.exitCode == 0 && LookAtOutbox(inst->dir).unconfirmed == 0 &&
            !fs::exists(inst->dir / "telemetry_lost"))
          return;
      }
      fail("installation " + std::to_string(inst->index) + ": " +
           std::to_string(LookAtOutbox(inst->dir).unconfirmed) + " beacons still wait in its outbox after " +
           std::to_string(kMaxDrainRuns) + " clean runs");
    });
  }
  for (auto& t : drainers) t.join();
  EXPECT_EQ(backend.Stop(), 0) << "brimple-devserver did not stop cleanly on SIGTERM";

  // ------------------------------------------------------------ the checks
  std::string storeError;
  const std::vector<StoredBeacon> rows = ReadStore((tmp / "chaos.sqlite").string(), storeError);
  ASSERT_TRUE(storeError.empty()) << storeError;

  std::map<Fault, std::int64_t> faults;
  std::int64_t backendDuplicates = 0, poisoned = 0, loneRefusals = 0;
  bool duplicatesReported = false;
  std::vector<ProxyStats> proxyStats;
  for (auto& inst : installations) {
    inst->proxy->Stop();
    ProxyStats s = inst->proxy->Stats();
    for (const auto& [fault, n] : s.faults) faults[fault] += n;
    backendDuplicates += s.backendDuplicates;
    poisoned += s.poisoned;
    loneRefusals += static_cast<std::int64_t>(s.refused.size());
    duplicatesReported = duplicatesReported || s.backendReportsDuplicates;
    for (const std::string& what : s.protocolFaults)
      fail("installation " + std::to_string(inst->index) + ": the proxy saw " + what);
    proxyStats.push_back(std::move(s));
    inst->deviceId = ReadText(inst->dir / "device_id");
    if (inst->deviceId.empty()) fail("installation " + std::to_string(inst->index) + " has no device_id");
  }
  const auto installationOf = [&](const std::string& hostname) -> Installation* {
    for (auto& inst : installations) {
      const std::string suffix = "__" + inst->deviceId;
      if (!inst->deviceId.empty() && hostname.size() > suffix.size() &&
          hostname.compare(hostname.size() - suffix.size(), suffix.size(), suffix) == 0)
        return inst.get();
    }
    return nullptr;
  };

  // No key stored twice.
  std::map<std::pair<std::string, std::int64_t>, int> copies;
  for (const StoredBeacon& b : rows) ++copies[{b.hostname, b.recordNum}];
  std::int64_t stored = 0, twice = 0;
  std::string twiceExamples;
  for (const auto& [key, n] : copies) {
    ++stored;
    if (n > 1) {
      ++twice;
      if (twice <= 10) twiceExamples += " " + std::to_string(key.second) + "(x" + std::to_string(n) + ")";
    }
  }
  if (twice > 0) {
    fail(std::to_string(twice) + " beacons are stored more than once, by record_num:" + twiceExamples);
  }

  std::int64_t killGaps = 0, killGapNumbers = 0, unreportedBounds = 0, tearsTotal = 0;
  std::map<std::string, std::int64_t> lossesReported;
  for (auto& instPtr : installations) {
    Installation& inst = *instPtr;
    const std::string who = "installation " + std::to_string(inst.index) + " (" + inst.dir.filename().string() + ")";
    // Each record number once: stored, or else refused for good by the proxy.
    struct Known {
      std::size_t run;
      std::string event;
      bool refused;
      std::optional<std::int64_t> levelNum;  // of a "level.lost"
    };
    std::map<std::int64_t, Known> known;
    std::map<std::string, std::int64_t> lost;  // telemetry.lost by reason
    std::set<std::string> unknownRuns;
    const auto runOf = [&](const std::string& runId) -> std::optional<std::size_t> {
      const std::int64_t started = std::atoll(runId.c_str());
      std::optional<std::size_t> found;
      for (std::size_t r = 0; r < inst.runs.size(); ++r) {
        if (inst.runs[r].spawnUnixMs <= started) found = r;
      }
      if (!found) unknownRuns.insert(runId);
      return found;
    };
    for (const StoredBeacon& b : rows) {
      if (installationOf(b.hostname) != &inst) continue;
      if (known.count(b.recordNum)) continue;
      const auto run = runOf(b.runId);
      if (!run) continue;
      known[b.recordNum] = {*run, b.event, false,
                            b.event == "level.lost" ? LevelNum(b.data) : std::optional<std::int64_t>()};
      if (b.event == "telemetry.lost") {
        const nlohmann::json data = nlohmann::json::parse(b.data, nullptr, false);
        if (data.is_object() && data.contains("count") && data["count"].is_number_integer())
          lost[data.value("reason", "?")] += data["count"].get<std::int64_t>();
      }
    }
    // Refusals by the proxy. A refused loss report hands its count back to
    // the loss reports (a later report carries it), so it excuses nothing.
    std::int64_t refusedByProxy = 0, refusedInKilledRuns = 0;
    // A loss report refused here although a post of it was stored (its
    // answer lost, or a kill before the refusal was confirmed): its counts
    // went back to the ledger, so they may be in the store twice (unless the
    // report that carried them again was lost to damage, which its bound
    // holds already).
    std::map<std::string, std::int64_t> reportedTwice;
    for (const RefusedBeacon& r : proxyStats[static_cast<std::size_t>(inst.index)].refused) {
      const auto run = runOf(r.runId);
      if (!run) continue;
      if (r.event == "telemetry.lost" && known.count(r.recordNum) && !known[r.recordNum].refused) {
        const nlohmann::json data = nlohmann::json::parse(r.data, nullptr, false);
        if (data.is_object() && data.contains("count") && data["count"].is_number_integer())
          reportedTwice[data.value("reason", "?")] += data["count"].get<std::int64_t>();
      }
      if (r.event != "telemetry.lost") {
        ++refusedByProxy;
        // The run that was posting: the one that had started last by then.
        std::size_t posting = 0;
        for (std::size_t q = 0; q < inst.runs.size(); ++q)
          if (inst.runs[q].spawnUnixMs <= r.atUnixMs) posting = q;
        if (inst.runs[posting].killed) ++refusedInKilledRuns;
      }
      if (!known.count(r.recordNum))
        known[r.recordNum] = {*run, r.event, true,
                              r.event == "level.lost" ? LevelNum(r.data) : std::optional<std::int64_t>()};
    }
    for (const std::string& id : unknownRuns)
      fail(who + ": beacons of run " + id + ", which started before any run of the test");
    for (const auto& [reason, n] : lost) lossesReported[reason] += n;

    // Every beacon a run that was not killed logged is there (a killed run's
    // are judged by their numbers, below).
    std::vector<std::map<std::string, std::int64_t>> storedEvents(inst.runs.size());
    for (const auto& [num, k] : known) ++storedEvents[k.run][k.event];
    std::int64_t shortfall = 0;
    std::string shortfallText;
    for (std::size_t r = 0; r < inst.runs.size(); ++r) {
      RunRecord& run = inst.runs[r];
      std::lock_guard lock(run.mutex);
      std::map<std::string, std::int64_t> logged;
      if (run.killed) continue;
      for (const auto& [at, event] : run.beacons) ++logged[event];
      for (const auto& [event, n] : logged) {
        const std::int64_t have = storedEvents[r][event];
        if (have < n) {
          shortfall += n - have;
          if (shortfallText.size() < 1500)
            shortfallText += "\n    run " + std::to_string(r) + " (game seed " + std::to_string(run.gameSeed) +
                             (run.killed ? ", killed after " + std::to_string(run.killAfterS) + " s" : "") + "): '" +
                             event + "' logged " + std::to_string(n) + " times, stored " + std::to_string(have);
        }
      }
    }
    // The same for the rounds' "level.lost" (each also one of the beacons above, when logged).
    std::int64_t roundShortfall = 0;
    std::vector<std::set<std::int64_t>> lostRounds(inst.runs.size());
    for (const auto& [num, k] : known)
      if (k.levelNum) lostRounds[k.run].insert(*k.levelNum);
    for (std::size_t r = 0; r < inst.runs.size(); ++r) {
      RunRecord& run = inst.runs[r];
      std::lock_guard lock(run.mutex);
      if (run.killed) continue;
      for (const auto& [at, round] : run.rounds) {
        if (lostRounds[r].count(round)) continue;
        ++roundShortfall;
        if (shortfallText.size() < 1500)
          shortfallText += "\n    run " + std::to_string(r) + " (game seed " + std::to_string(run.gameSeed) +
                           "): round " + std::to_string(round) + " was lost, and its 'level.lost' is not stored";
      }
    }
    // Only a full outbox, or a file damaged between runs, drops them.
    if (std::max(shortfall, roundShortfall) > lost["outbox_full"] + lost["torn"] + inst.unreportedBound) {
      fail(who + ": " + std::to_string(std::max(shortfall, roundShortfall)) +
           " beacons of runs that were not killed are not stored (the outbox reported " +
           std::to_string(lost["outbox_full"]) + " dropped, " + std::to_string(lost["torn"]) + " torn):" +
           shortfallText);
    }

    // The numbering: gaps only where the rules allow them.
    std::vector<RunNumbers> numbers(inst.runs.size());
    for (std::size_t r = 0; r < inst.runs.size(); ++r) {
      RunRecord& run = inst.runs[r];
      std::lock_guard lock(run.mutex);
      numbers[r].killed = run.killed;
      numbers[r].lastWritten = run.lastWritten;
      numbers[r].firstWritten = run.firstWritten;
      // The writer extends the reservation before a group reaches the file,
      // so a kill in between adds that group to the gap.
      if (run.killed) numbers[r].lostTail = kGroupInFlight;
    }
    for (const auto& [num, k] : known) numbers[k.run].numbers.push_back(num);
    const NumberingVerdict verdict = CheckNumbering(numbers);
    // Where a gap lies: the runs of the numbers on either side.
    const auto Around = [&](const std::vector<NumberRange>& ranges) {
      const auto side = [&](std::int64_t n) -> std::string {
        const auto it = known.find(n);
        if (it == known.end()) return "none";
        const RunRecord& run = inst.runs[it->second.run];
        return "run " + std::to_string(it->second.run) + " '" + it->second.event + "'" +
               (run.killed ? " (killed after " + std::to_string(run.killAfterS) + " s)" : "") +
               (run.clean ? " (clean)" : "");
      };
      std::string out;
      for (std::size_t i = 0; i < ranges.size() && i < 5; ++i)
        out += "\n    " + Describe({ranges[i]}) + ": after " + side(ranges[i].first - 1) + ", before " +
               side(ranges[i].last + 1);
      return out;
    };
    killGaps += static_cast<std::int64_t>(verdict.killGaps.size());
    killGapNumbers += verdict.killGapNumbers;
    for (const std::string& what : verdict.orderFaults) fail(who + ": " + what);
    // Outside the kill windows, what is missing is what was reported lost:
    // less the records kills cut short (reported, but inside a window) and
    // those damage or a bound made the library count that had been stored
    // already (posted, their answer lost), and up to what damage cost that
    // the library cannot know of.
    const std::int64_t reportedDrops = lost["torn"] + lost["outbox_full"];
    const std::int64_t tears = static_cast<std::int64_t>(inst.killTears.size());
    // Each copy counted is a beacon reported lost; a number missing is one.
    std::map<std::int64_t, std::int64_t> copiesCounted;
    for (const std::int64_t num : inst.countedLost) ++copiesCounted[num];
    std::int64_t overCounted = 0;
    // A number in a kill window was in the file before its run's writer said
    // so: counted when dropped, though the window already excuses it.
    const auto inWindow = [&](std::int64_t num) {
      return std::any_of(verdict.killGaps.begin(), verdict.killGaps.end(),
                         [&](const NumberRange& r) { return r.first <= num && num <= r.last; });
    };
    for (const auto& [num, copies] : copiesCounted)
      overCounted += known.count(num) || inWindow(num) ? copies : copies - 1;
    const std::int64_t expected = reportedDrops - tears - overCounted;
    const std::int64_t twice = reportedTwice["torn"] + reportedTwice["outbox_full"];
    const std::int64_t missing = verdict.unexplainedNumbers;
    if (missing < expected - twice || missing > expected + inst.unreportedBound) {
      fail(who + ": " + std::to_string(missing) + " record numbers are missing outside the kill windows, but " +
           "telemetry.lost reported " + std::to_string(lost["torn"]) + " torn and " + std::to_string(lost["outbox_full"]) +
           " dropped (" + std::to_string(tears) + " of them records a kill cut short, " +
           std::to_string(overCounted) + " stored before they were counted, in a kill window, or counted twice as copies, " +
           std::to_string(twice) + " may be twice, in reports both stored and refused; damage may have cost " +
           std::to_string(inst.unreportedBound) + " more that no report can count)" +
           (missing > 0 ? ": " + Describe(verdict.unexplained) + Around(verdict.unexplained) : std::string()));
    }
    unreportedBounds += inst.unreportedBound;
    tearsTotal += tears;
    // The game reports each refusal it had, and never one it did not have.
    // A run killed before its report was stored is excused.
    const std::int64_t reportedRefused = lost["refused"];
    // A report lost to damage may have carried some (its bound holds them);
    // one both stored and refused may have them twice.
    if (reportedRefused > refusedByProxy + reportedTwice["refused"] ||
        reportedRefused < refusedByProxy - refusedInKilledRuns - inst.unreportedBound) {
      fail(who + ": telemetry.lost reported " + std::to_string(lost["refused"]) + " refused beacons; the proxy refused " +
           std::to_string(refusedByProxy) + " (" + std::to_string(refusedInKilledRuns) +
           " of them while a run that was then killed posted)");
    }
    // The last run quit cleanly, so the stored counter is exact: nothing above the highest stored.
    const std::string next = ReadText(inst.dir / "record_num");
    if (next.empty() || std::stoll(next) != verdict.highest + 1) {
      fail(who + ": its stored next record number is '" + next + "' but the highest one stored is " +
           std::to_string(verdict.highest));
    }
    const OutboxLook look = LookAtOutbox(inst.dir);
    if (static_cast<int>(look.corrupt.size()) > inst.setAside) {
      for (const std::string& file : look.corrupt)
        fail(who + ": an unreadable outbox file was set aside: " + file + " (" + std::to_string(inst.setAside) +
             " were damaged so)");
    }
  }

  // ------------------------------------------------------------ the totals
  std::int64_t cleanRuns = 0, startupQuits = 0, httpsInstallations = 0, boundRuns = 0;
  for (auto& inst : installations) {
    httpsInstallations += inst->tls ? 1 : 0;
    for (const RunRecord& run : inst->runs) {
      cleanRuns += run.clean ? 1 : 0;
      startupQuits += run.startupQuit ? 1 : 0;
      boundRuns += run.outboxLimit ? 1 : 0;
    }
  }
  std::string faultText;
  for (const auto& [fault, n] : faults) {
    if (fault == Fault::Pass) continue;
    faultText += std::string(faultText.empty() ? "" : ", ") + FaultName(fault) + " " + std::to_string(n);
  }
  const double wallS = std::chrono::duration<double>(Clock::now() - started).count();
  std::ostringstream totals;
  totals << "chaos totals (seed " << p.seed << ", " << p.gameSeconds << " s games)\n"
         << "  installations:            " << p.installations << "\n"
         << "  runs:                     " << chaosRuns << " with faults (" << p.runs << " per installation), "
         << cleanRuns << " clean to empty the outboxes\n"
         << "  game kills (-9):          " << gameKills.load() << "\n"
         << "  quits during start-up:    " << startupQuits << "\n"
         << "  installations on https:   " << httpsInstallations << "\n"
         << "  runs at the bound:        " << boundRuns << " (the endpoint down, the outbox's bound lowered)\n"
         << "  outbox damaged:           " << [&] {
              std::string text;
              for (const auto& [what, n] : damages) text += (text.empty() ? "" : ", ") + what + " " + std::to_string(n);
              return text.empty() ? std::string("none") : text;
            }() << "\n"
         << "  backend kills (-9):       " << backendKills.load() << "\n"
         << "  posts passed through:     " << faults[Fault::Pass] << "\n"
         << "  faults injected by kind:  " << faultText << "\n"
         << "  refused for good:         " << poisoned << " beacons chosen, " << loneRefusals
         << " refusals of a lone beacon (413 or 400)\n"
         << "  beacons stored:           " << stored << " (" << rows.size() << " rows)\n"
         << "  duplicates refused:       "
         << (duplicatesReported ? std::to_string(backendDuplicates) : std::string("not reported by the backend's answers"))
         << "\n"
         << "  gaps explained by kills:  " << killGaps << " (" << killGapNumbers << " numbers)\n"
         << "  losses reported:          refused " << lossesReported["refused"] << ", torn " << lossesReported["torn"]
         << " (" << tearsTotal << " records kills cut short), outbox_full " << lossesReported["outbox_full"]
         << ", disk_full " << lossesReported["disk_full"] << ", exit " << lossesReported["exit"] << "\n"
         << "  damage no report counts:  at most " << unreportedBounds << " beacons\n"
         << "  wall time:                " << static_cast<int>(wallS + 0.5) << " s\n";
  std::cout << totals.str() << std::flush;

  for (const std::string& line : backend.Complaints()) std::cout << "  backend said: " << line << "\n";
  std::string all;
  for (const std::string& f : failures) all += "\n  - " + f;
  if (keep) {
    const fs::path kept = fs::temp_directory_path() / ("brimple-chaos-" + std::to_string(p.seed));
    std::error_code ec;
    fs::remove_all(kept, ec);
    fs::rename(tmp.path(), kept, ec);
    std::ofstream runs(kept / "runs.txt");
    for (auto& inst : installations) {
      for (RunRecord& run : inst->runs) {
        std::lock_guard lock(run.mutex);
        runs << "installation " << inst->index << " run " << run.index << (run.clean ? " clean" : "") << " seed "
             << run.gameSeed << " started " << run.spawnUnixMs << " "
             << (run.killed ? "killed after " + std::to_string(run.killAfterS) + " s" : "exit " + std::to_string(run.exitCode))
             << " wall " << run.wallS << " s, " << run.beacons.size() << " beacons, " << run.rounds.size()
             << " rounds, "
             << std::count_if(run.beacons.begin(), run.beacons.end(),
                              [](const auto& b) { return b.second == "telemetry.lost"; })
             << " telemetry.lost\n";
        for (const std::string& line : run.otherLines) runs << "    " << line << "\n";
      }
    }
    fs::create_directories(tmp.path(), ec);
    std::cout << "  kept the store and the data folders in " << kept.string() << "\n";
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " findings, seed " << p.seed << " (replay: " << SeedLine(p)
                                << ")" << all;
}

}  // namespace
}  // namespace chaos
