// The C interface (zembralib/zembralib.h) over the C++ library: one
// headless engine and one library instance for the process, made by
// zembra_start on the caller's thread, which becomes the library's main
// thread; or, with own_thread, on a thread of the library's that pumps
// them and runs every other thread's calls. No exception crosses into C:
// each is a result code and the text zembra_last_error gives.
#include "zembralib/zembralib.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "zembralib/capi/DynamicConfig.h"
#include "zembralib/core/Consent.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/core/Pump.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/core/ZembralibSettings.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/DataFolder.h"
#include "zembralib/remoteconfig/RemoteConfig.h"
#include "zembralib/telemetry/BeaconSender.h"

namespace {

using zembra::capi::DynamicConfig;

// Each thread has its own text, so one caller's failure never overwrites another's. Text set on
// the library's thread has to be carried back by hand, which is what Outcome is for.
thread_local std::string lastError;

int Fail(int code, std::string message) {
  lastError = std::move(message);
  return code;
}

// Settings come from C, where an unset pointer is null; building a std::string from null is
// undefined, so null becomes the empty string here.
std::string Text(const char* s) { return s ? s : ""; }

// A call's result and its message, carried from the library's thread.
using Outcome = std::pair<int, std::string>;

// The engine, infra and remote are made and released on mainThread. With own_thread the caller of
// zembra_start is a different thread, and reaches them only through `calls`.
struct Library {
  std::thread::id mainThread;
  std::unique_ptr<zembra::engine::Engine> engine;
  std::unique_ptr<zembra::ZembralibInfra> infra;
  std::shared_ptr<zembra::RemoteConfig<DynamicConfig>> remote;
  // Atomic because, with own_thread, the library's thread sets it while zembra_pump and
  // zembra_shutdown read it from their callers' threads.
  std::atomic<bool> quit{false};

  // own_thread: the library's thread pumps, and runs the calls other
  // threads queue here (each caller waits for its own).
  bool ownThread = false;
  std::thread thread;
  // Guards `calls` and `stopping`, which callers write and Serve reads.
  std::mutex callsMutex;
  std::condition_variable callsWake;
  std::deque<std::function<void()>> calls;
  bool stopping = false;

  // Runs `call` on the library's thread and waits for it.
  Outcome RunThere(std::function<Outcome()> call) {
    std::packaged_task<Outcome()> task(std::move(call));
    std::future<Outcome> done = task.get_future();
    {
      std::lock_guard lock(callsMutex);
      // A packaged_task can't be copied, as std::function requires, so the queue holds a reference
      // to the one on this stack frame. The frame stays until done.get() has the result, so this
      // function must not return earlier, for instance on a time-out.
      calls.emplace_back([&task] { task(); });
    }
    callsWake.notify_one();
    return done.get();
  }
  // The library's thread: the queued calls at once, a frame at 60 Hz.
  void Serve() {
    std::unique_lock lock(callsMutex);
    for (;;) {
      // Returns after 16 ms even with nothing queued, which is what keeps frames coming. A queued
      // call ends the wait early, and its round then pumps a frame too.
      callsWake.wait_for(lock, std::chrono::milliseconds(16), [&] { return stopping || !calls.empty(); });
      std::deque<std::function<void()>> now;
      now.swap(calls);
      // Stops only in a round that found the queue empty. If two calls are queued when `stopping`
      // is set, this round runs both and the next one, whose wait ends at once, returns; their
      // callers are not left waiting.
      const bool stop = stopping && now.empty();
      // The calls and the frame run unlocked, so other threads can queue meanwhile; what they add
      // is taken in the next round.
      lock.unlock();
      for (auto& call : now) call();
      if (stop) return;
      // Checked after the calls, since one of them may have been zembra_quit.
      if (!quit) zembra::Pump();
      lock.lock();
    }
  }
};

// Made and released by zembra_start and zembra_shutdown; the calls any
// thread may make read nothing of it.
Library* library = nullptr;

// Runs the body and turns each way it can end into an Outcome. A body that fails through Fail
// leaves its text in this thread's lastError, read only after the body returns; clearing first
// keeps an earlier call's text out of a success.
Outcome Guarded(const char* call, const std::function<int()>& body) {
  lastError.clear();
  try {
    const int result = body();
    return {result, lastError};
  } catch (const std::exception& e) {
    return {ZEMBRA_ERROR_FAILED, std::string(call) + ": " + e.what()};
  } catch (...) {
    return {ZEMBRA_ERROR_FAILED, std::string(call) + ": an unknown error"};
  }
}

// Every main-thread call: started, not quit, on the right thread (with
// own_thread: run there); then the body, whose exceptions become
// ZEMBRA_ERROR_FAILED.
int OnMain(const char* call, const std::function<int()>& body, bool afterQuit = false) {
  lastError.clear();
  if (library == nullptr) return Fail(ZEMBRA_ERROR_STATE, std::string(call) + ": the library is not started");
  // A call made on the library's own thread runs in place. Queuing it would make that thread wait
  // for itself.
  const bool here = std::this_thread::get_id() == library->mainThread;
  if (!here && !library->ownThread) {
    return Fail(ZEMBRA_ERROR_THREAD, std::string(call) + ": not on the thread that called zembra_start");
  }
  // The quit check is inside `run`, so with own_thread it is made when the call's turn comes: a
  // call queued behind zembra_quit is refused, unless it passed afterQuit.
  const auto run = [call, &body, afterQuit]() -> Outcome {
    if (library->quit && !afterQuit) return {ZEMBRA_ERROR_STATE, std::string(call) + ": the library has quit"};
    return Guarded(call, body);
  };
  const Outcome outcome = here ? run() : library->RunThere(run);
  // Guarded may have written the text on the library's thread; this puts it where the caller's
  // zembra_last_error looks.
  lastError = outcome.second;
  return outcome.first;
}

// The setting's value as the record holds it; null when there is none.
int Lookup(const char* call, const char* name, nlohmann::ordered_json& value) {
  if (name == nullptr || *name == '\0') return Fail(ZEMBRA_ERROR_ARGUMENT, std::string(call) + ": no name");
  // Holding the shared_ptr keeps this record alive until its value has been read.
  const std::shared_ptr<DynamicConfig> config = library->remote->GetConfig();
  const zembra::ConfigField* field = config ? config->FindField(name) : nullptr;
  if (field == nullptr) return Fail(ZEMBRA_ERROR_NOT_FOUND, std::string(call) + ": no setting '" + name + "'");
  value = field->get(*config);
  return ZEMBRA_OK;
}

}  // namespace

namespace {

// Makes the engine and the library instance on the calling thread.
int StartHere(const zembra::ZembralibSettings& s, Library& made) {
  // The settings are applied before anything is made, in the start order the umbrella header
  // gives.
  zembra::ZembralibSettings::Apply(s);
  zembra::engine::DataFolder::Setup();
  made.mainThread = std::this_thread::get_id();
  made.engine = std::make_unique<zembra::engine::Engine>(std::make_unique<zembra::engine::HeadlessPlatform>());
  made.infra = std::make_unique<zembra::ZembralibInfra>("", "", "", "", s.ConfigurationAddress());
  made.remote = made.infra->Init<DynamicConfig>();
  made.engine->Start();
  return ZEMBRA_OK;
}

// Releases them, on the thread that made them.
void ReleaseHere(Library& made) {
  // The reverse of the order they were made in. Resetting an empty pointer does nothing, so a
  // start that threw halfway can be released here too.
  made.remote.reset();
  made.infra.reset();
  made.engine.reset();
}

}  // namespace

extern "C" {

void zembra_settings_init(zembra_settings* settings) {
  if (settings == nullptr) return;
  // Zeroed pointers later read as empty texts through Text, so a caller fills in only what it
  // needs. Consent is the one setting whose default is not zero.
  std::memset(settings, 0, sizeof *settings);
  settings->size = sizeof *settings;
  settings->consent_granted_by_default = 1;
}

int zembra_start(const zembra_settings* settings) {
  lastError.clear();
  if (library != nullptr) return Fail(ZEMBRA_ERROR_STATE, "zembra_start: the library is started already");
  // A struct that was merely zeroed has size 0 and is refused, as is one smaller than this
  // library's. A larger one passes.
  if (settings == nullptr || settings->size < sizeof(zembra_settings)) {
    return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_start: settings not made by zembra_settings_init");
  }
  if (Text(settings->name).empty() || Text(settings->version).empty()) {
    return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_start: the settings need a name and a version");
  }
  if (Text(settings->default_document).empty()) {
    return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_start: the settings need a default document");
  }
  zembra::ZembralibSettings s;
  // These direct assignments, and the one from default_document, rely on the checks above having
  // ruled out null.
  s.name = settings->name;
  s.version = settings->version;
  s.envPrefix = Text(settings->env_prefix);
  s.configPath = Text(settings->config_path);
  s.defaultDocumentText = settings->default_document;
  s.configEndpoint = Text(settings->config_endpoint);
  s.loggingEndpoint = Text(settings->logging_endpoint);
  s.geoEndpoint = Text(settings->geo_endpoint);
  s.caFile = Text(settings->ca_file);
  s.consentGrantedByDefault = settings->consent_granted_by_default != 0;
  try {
    // Done before a Library exists, so a document that cannot be read gets its own code and leaves
    // no engine or thread to release.
    DynamicConfig::DeclareFields(s.defaultDocumentText);
  } catch (const std::exception& e) {
    return Fail(ZEMBRA_ERROR_JSON, std::string("zembra_start: the default document is not a settings document: ") +
                                       e.what());
  }
  auto made = std::make_unique<Library>();
  made->ownThread = settings->own_thread != 0;
  Outcome started;
  if (!made->ownThread) {
    started = Guarded("zembra_start", [&] { return StartHere(s, *made); });
    if (started.first != ZEMBRA_OK) ReleaseHere(*made);
  } else {
    std::promise<Outcome> ready;
    Library* self = made.get();
    // `ready` is taken by reference because zembra_start waits on its future; the settings are
    // copied. `self` stays valid after made.release(), which hands over the same object.
    made->thread = std::thread([self, s, &ready] {
      const Outcome outcome = Guarded("zembra_start", [&] { return StartHere(s, *self); });
      const bool ok = outcome.first == ZEMBRA_OK;
      ready.set_value(outcome);
      // After a failed start the thread skips Serve, releases whatever was made and ends.
      if (ok) self->Serve();
      ReleaseHere(*self);
    });
    started = ready.get_future().get();
    // Joined before `made` is destroyed: destroying a joinable std::thread ends the process.
    if (started.first != ZEMBRA_OK) made->thread.join();
  }
  if (started.first != ZEMBRA_OK) return Fail(started.first, started.second);
  // Published only after a successful start, so a failed one leaves `library` null and
  // zembra_start can be called again.
  library = made.release();
  return ZEMBRA_OK;
}

int zembra_pump(void) {
  // The library's own thread pumps it.
  if (library != nullptr && library->ownThread) return library->quit ? 0 : 1;
  const int result = OnMain("zembra_pump", [] { return zembra::Pump() ? 1 : 0; });
  // Any result but 1 becomes 0, so a refused call reads as "no more frames"; the reason is in
  // zembra_last_error.
  return result == 1 ? 1 : 0;
}

int zembra_config_ready(void) {
  const int result = OnMain("zembra_config_ready", [] {
    return library->remote->RemoteAttemptTask().IsCompleted() ? 1 : 0;
  }, true);
  return result == 1 ? 1 : 0;
}

int zembra_config_text(const char* name, char* buffer, size_t size, size_t* length) {
  return OnMain("zembra_config_text", [&] {
    if (buffer == nullptr && size > 0) return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_config_text: no buffer");
    nlohmann::ordered_json value;
    if (const int found = Lookup("zembra_config_text", name, value); found != ZEMBRA_OK) return found;
    // A string is given without JSON quotes; any other value is given as its JSON text, such as 3
    // or [1,2].
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // Set before the size is looked at, so a call with a null buffer and size 0 learns the length,
    // without the terminator, though it returns ZEMBRA_ERROR_TRUNCATED.
    if (length != nullptr) *length = text.size();
    if (size == 0) return Fail(ZEMBRA_ERROR_TRUNCATED, "zembra_config_text: the buffer has no room");
    // One byte is kept for the terminator. With size 4 and the text "hello", 3 bytes are copied,
    // the buffer holds "hel", *length is 5 and the message asks for 6 bytes.
    const std::size_t copied = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    if (copied < text.size()) {
      return Fail(ZEMBRA_ERROR_TRUNCATED, "zembra_config_text: '" + std::string(name) + "' takes " +
                                              std::to_string(text.size() + 1) + " bytes");
    }
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

int zembra_config_number(const char* name, double* value) {
  return OnMain("zembra_config_number", [&] {
    if (value == nullptr) return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_config_number: no place for the value");
    nlohmann::ordered_json found;
    if (const int result = Lookup("zembra_config_number", name, found); result != ZEMBRA_OK) return result;
    // Integers and fractions both pass and are given as a double, so integers beyond 2^53 may be
    // rounded. A string such as "3" is refused, and *value is left as it was.
    if (!found.is_number()) return Fail(ZEMBRA_ERROR_TYPE, "zembra_config_number: '" + std::string(name) + "' is not a number");
    *value = found.get<double>();
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

int zembra_config_bool(const char* name, int* value) {
  return OnMain("zembra_config_bool", [&] {
    if (value == nullptr) return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_config_bool: no place for the value");
    nlohmann::ordered_json found;
    if (const int result = Lookup("zembra_config_bool", name, found); result != ZEMBRA_OK) return result;
    // Nothing is converted: the numbers 0 and 1 are refused too.
    if (!found.is_boolean()) return Fail(ZEMBRA_ERROR_TYPE, "zembra_config_bool: '" + std::string(name) + "' is not a bool");
    *value = found.get<bool>() ? 1 : 0;
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

// Does not go through OnMain: it runs on the calling thread and checks neither start nor quit.
int zembra_track(const char* level, const char* event, const char* json_text) {
  lastError.clear();
  const std::string lvl = Text(level);
  if (lvl != "debug" && lvl != "info" && lvl != "warn" && lvl != "error") {
    return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_track: the level is not debug, info, warn or error");
  }
  if (Text(event).empty()) return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_track: no event name");
  try {
    nlohmann::ordered_json data = nullptr;
    if (json_text != nullptr && *json_text != '\0') {
      try {
        // Its own try block gives bad JSON its own code, apart from failures of TrackBeacon. The
        // whole beacon is dropped, not sent without its data.
        data = zembra::ReadBoundedJson(json_text, "The beacon's data");
      } catch (const std::exception& e) {
        zembra::engine::Log::Warning(std::string("zembra_track: '") + event + "' not recorded: " + e.what());
        return Fail(ZEMBRA_ERROR_JSON, std::string("zembra_track: ") + e.what());
      }
    }
    zembra::BeaconSender::TrackBeacon(lvl, event, data);
    return static_cast<int>(ZEMBRA_OK);
  } catch (const std::exception& e) {
    return Fail(ZEMBRA_ERROR_FAILED, std::string("zembra_track: ") + e.what());
  }
}

int zembra_pause(int paused) {
  return OnMain("zembra_pause", [&] {
    library->engine->NotifyPause(paused != 0);
    return static_cast<int>(ZEMBRA_OK);
  });
}

int zembra_focus(int focused) {
  return OnMain("zembra_focus", [&] {
    library->engine->NotifyFocus(focused != 0);
    return static_cast<int>(ZEMBRA_OK);
  });
}

int zembra_set_consent(int granted) {
  return OnMain("zembra_set_consent", [&] {
    zembra::SetConsent(granted != 0);
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

int zembra_consent_granted(void) { return zembra::ConsentGranted() ? 1 : 0; }

int zembra_delete_local_data(void) {
  return OnMain("zembra_delete_local_data", [] {
    zembra::DeleteLocalData();
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

int zembra_flush(int timeout_ms) {
  return OnMain("zembra_flush", [&] {
    // One deadline serves both loops: of 1000 ms, a start-up that takes 300 leaves 700 for the
    // flush. With 0 or less neither loop runs, and the outcome is checked once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    // Beacons are sent once the start-up has activated the sender.
    while (!library->infra->AsyncInitComplete() && std::chrono::steady_clock::now() < deadline) {
      zembra::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zembra::engine::Task<> flush = zembra::BeaconSender::Flush();
    while (!flush.IsCompleted() && std::chrono::steady_clock::now() < deadline) {
      // This call occupies the main thread, so no one else pumps while it waits; the loop has to
      // do it.
      zembra::Pump();
      flush.Wait(std::chrono::milliseconds(5));
    }
    // A completed flush is not enough: beacons still queued also count as a time-out.
    if (!flush.IsCompleted() || zembra::BeaconSender::QueuedCount() > 0) {
      return Fail(ZEMBRA_ERROR_TIMEOUT, "zembra_flush: " + std::to_string(zembra::BeaconSender::QueuedCount()) +
                                            " beacons still wait to be confirmed");
    }
    return static_cast<int>(ZEMBRA_OK);
  });
}

int zembra_quit(void) {
  return OnMain("zembra_quit", [] {
    library->infra->Quit();
    // The quit runs in the next frame, bounded by the library's quit budget.
    while (zembra::Pump()) {
    }
    // Set only once Pump has returned false, since the quit itself needs frames. From here Serve
    // stops pumping, and calls that did not pass afterQuit, a second zembra_quit included, get
    // ZEMBRA_ERROR_STATE.
    library->quit = true;
    return static_cast<int>(ZEMBRA_OK);
  });
}

void zembra_shutdown(void) {
  if (library == nullptr) return;
  // Without own_thread, a call from another thread returns with nothing released, because
  // ReleaseHere belongs on the thread that made the objects.
  if (!library->ownThread && std::this_thread::get_id() != library->mainThread) return;
  // Must come before `library` is cleared, as zembra_quit finds the library through it.
  if (!library->quit) zembra_quit();
  Library* done = library;
  library = nullptr;
  if (done->ownThread) {
    // The thread runs what is queued, releases the library and ends.
    {
      std::lock_guard lock(done->callsMutex);
      done->stopping = true;
    }
    done->callsWake.notify_one();
    // The thread uses *done until its ReleaseHere has finished, so the delete below has to wait
    // for it.
    done->thread.join();
  } else {
    ReleaseHere(*done);
  }
  delete done;
}

// The pointer is into this thread's own string: copy the text before the next call on the same
// thread, which may clear or replace it.
const char* zembra_last_error(void) { return lastError.c_str(); }

}  // extern "C"
