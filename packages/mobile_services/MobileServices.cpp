/*
 * Holds the services' shared state in one lazily built State and forwards platform calls to the
 * installed backend, a DesktopBackend unless another was set. Initialize stamps the install time
 * and may start a login; its outcome passes through NotifyLogin, which opens score reports and the
 * leaderboard and calls the subscribers. Rating prompts instead rely on a stored record that is
 * loaded, changed and saved as the player is asked and answers. The state has no lock, so keep
 * calls on one thread.
 */
#include "packages/mobile_services/MobileServices.h"

#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Log.h"
#include "packages/mobile_services/DesktopBackend.h"
#include "packages/mobile_services/RatingRules.h"

namespace zembra::mobile_services {

namespace {

// Subscribers of one login event, in subscription order.
class LoginEvent {
 public:
  // Ids count up from 1, so the map's order is the subscription order. Clear leaves the counter
  // alone, so an id from before a Reset cannot remove a newer listener.
  std::uint64_t Add(GameServices::Listener listener) {
    listeners_.emplace(++nextId_, std::move(listener));
    return nextId_;
  }
  void Remove(std::uint64_t id) { listeners_.erase(id); }
  void Invoke() {
    // A listener may unsubscribe while the event runs: call only those still there.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, _] : listeners_) ids.push_back(id);
    for (std::uint64_t id : ids) {
      auto it = listeners_.find(id);
      if (it == listeners_.end()) continue;
      // A copy, because a listener that removes itself erases the stored function while it is
      // still running.
      GameServices::Listener listener = it->second;
      try {
        listener();
      } catch (const std::exception& e) {
        engine::Log::Exception(e);
      }
    }
  }
  void Clear() { listeners_.clear(); }

 private:
  std::map<std::uint64_t, GameServices::Listener> listeners_;
  std::uint64_t nextId_ = 0;
};

struct State {
  bool initialized = false;
  bool loggedIn = false;
  // Outcomes of logins started before a Reset are ignored.
  std::uint64_t generation = 0;
  Settings settings = Settings::FromEnvironment();
  std::unique_ptr<Backend> backend;
  std::function<std::int64_t()> clock;
  LoginEvent succeeded, failed;
};

State& S() {
  static State state;
  return state;
}

// Characters a mailto: query may carry as they are; everything else is %-escaped.
std::string EscapeQueryValue(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // unsigned keeps bytes above 127 from becoming negative indexes into kHex. Each byte is escaped
  // alone: a space (0x20) gives %20, and é in UTF-8 gives %C3%A9.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The pointer leads into the current settings, so use it before SetSettings or Reset replaces
// them. An unknown name gives nullptr.
const std::string* LeaderboardId(const std::string& name) {
  const auto& boards = S().settings.leaderboards;
  auto it = boards.find(name);
  if (it == boards.end()) {
    engine::Log::Warning("Unknown leaderboard \"" + name + "\": no platform leaderboard is set for it");
    return nullptr;
  }
  return &it->second;
}

}  // namespace

// --- runtime ---

bool MobileServices::IsInitialized() { return S().initialized; }

void MobileServices::Initialize() {
  State& s = S();
  if (s.initialized) return;
  s.initialized = true;
  RatingBookkeeping book = RatingBookkeeping::Load();
  // A negative time means none is stored yet; once saved, later starts keep the first one.
  if (book.installTimeMs < 0) {
    book.installTimeMs = NowMs();
    book.Save();
  }
  if (s.settings.autoLogin) {
    // The answer may come after a Reset: a login started at generation 0 finds 1 by then and is
    // dropped.
    const std::uint64_t generation = s.generation;
    backend().Login([generation](bool success) {
      if (S().generation == generation) GameServices::NotifyLogin(success);
    });
  }
}

Settings& MobileServices::settings() { return S().settings; }
void MobileServices::SetSettings(Settings settings) { S().settings = std::move(settings); }

void MobileServices::SetBackend(std::unique_ptr<Backend> backend) { S().backend = std::move(backend); }

Backend& MobileServices::backend() {
  State& s = S();
  if (!s.backend) s.backend = std::make_unique<DesktopBackend>();
  return *s.backend;
}

void MobileServices::SetClock(std::function<std::int64_t()> nowMs) { S().clock = std::move(nowMs); }

std::int64_t MobileServices::NowMs() {
  if (S().clock) return S().clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The stored rating record is not touched, and dropping the backend also drops the desktop boards'
// memory of the latest round.
void MobileServices::Reset() {
  State& s = S();
  s.initialized = false;
  s.loggedIn = false;
  ++s.generation;
  s.settings = Settings::FromEnvironment();
  s.backend.reset();
  s.clock = nullptr;
  s.succeeded.Clear();
  s.failed.Clear();
}

// --- game services ---

std::uint64_t GameServices::AddUserLoginSucceeded(Listener listener) { return S().succeeded.Add(std::move(listener)); }
void GameServices::RemoveUserLoginSucceeded(std::uint64_t id) { S().succeeded.Remove(id); }
std::uint64_t GameServices::AddUserLoginFailed(Listener listener) { return S().failed.Add(std::move(listener)); }
void GameServices::RemoveUserLoginFailed(std::uint64_t id) { S().failed.Remove(id); }

// True only after a successful login, whatever Initialize has done; a later failed login does not
// clear it.
bool GameServices::IsInitialized() { return S().loggedIn; }

void GameServices::NotifyLogin(bool success) {
  State& s = S();
  if (success) {
    // Set before the listeners run, so one of them may report a score at once.
    s.loggedIn = true;
    engine::Log::Debug("Game services: logged in");
    s.succeeded.Invoke();
  } else {
    engine::Log::Debug("Game services: login failed");
    s.failed.Invoke();
  }
}

void GameServices::ReportScore(std::int64_t score, const std::string& leaderboardName) {
  // Reports before the login are dropped, not queued.
  if (!IsInitialized()) return;
  if (const std::string* id = LeaderboardId(leaderboardName)) MobileServices::backend().SubmitScore(*id, score);
}

void GameServices::ShowLeaderboardUI(const std::string& leaderboardName, TimeScope /*scope*/) {
  if (!IsInitialized()) return;
  if (const std::string* id = LeaderboardId(leaderboardName)) MobileServices::backend().ShowLeaderboard(*id);
}

// --- store review ---

bool StoreReview::CanRequestRating() {
  return RatingAllowed(S().settings, RatingBookkeeping::Load(), MobileServices::NowMs());
}

void StoreReview::RequestRating() { RequestRating(RatingDialogContent::Default(), DefaultCallback); }

void StoreReview::RequestRating(const RatingDialogContent& content, RatingCallback callback) {
  RatingBookkeeping book = RatingBookkeeping::Load();
  // Noted before the dialog opens, so the prompt counts even if it is never answered.
  NotePromptShown(book, MobileServices::NowMs());
  book.Save();
  // The dialog answers once, even if a backend calls back twice.
  auto answered = std::make_shared<bool>(false);
  MobileServices::backend().ShowRatingDialog(content, [answered, callback](UserAction action) {
    // Copies of the lambda share the flag, and it is set before the callback runs, so a nested
    // answer is ignored too.
    if (*answered) return;
    *answered = true;
    if (callback) callback(action);
  });
}

void StoreReview::DefaultCallback(UserAction action) {
  const Settings& settings = S().settings;
  switch (action) {
    case UserAction::Refuse:
      DisableRatingRequest();
      break;
    // Nothing more to store: RequestRating has already noted the prompt.
    case UserAction::Postpone:
      break;
    case UserAction::Feedback:
      if (settings.supportEmail.empty()) {
        engine::Log::Warning("No support address is set: the feedback mail cannot be opened");
      } else {
        MobileServices::backend().OpenUrl("mailto:" + settings.supportEmail +
                                          "?subject=" + EscapeQueryValue("Brimple feedback"));
      }
      break;
    case UserAction::Rate:
      if (settings.storePageUrl.empty()) {
        engine::Log::Warning("No store page is set: the store cannot be opened");
      } else {
        MobileServices::backend().OpenUrl(settings.storePageUrl);
      }
      DisableRatingRequest();
      break;
  }
}

// Loads the record afresh so that the prompt noted by RequestRating survives this save.
void StoreReview::DisableRatingRequest() {
  RatingBookkeeping book = RatingBookkeeping::Load();
  book.disabled = true;
  book.Save();
}

bool StoreReview::IsRatingRequestDisabled() { return RatingBookkeeping::Load().disabled; }

// --- sharing and alerts ---

void Sharing::ShareText(const std::string& text, const std::string& subject) {
  MobileServices::backend().ShareText(text, subject);
}

// On the desktop this may block until the player's OK, or return at once with the alert drawn in
// the game.
void NativeUI::Alert(const std::string& title, const std::string& message) {
  MobileServices::backend().Alert(title, message);
}

}  // namespace zembra::mobile_services
