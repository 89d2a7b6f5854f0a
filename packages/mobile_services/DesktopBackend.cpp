#include "packages/mobile_services/DesktopBackend.h"

#include <SDL.h>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "packages/mobile_services/AlertDialog.h"
#include "packages/mobile_services/LeaderboardScreen.h"
#include "packages/mobile_services/MobileServices.h"
#include "packages/mobile_services/RatingDialog.h"

namespace zembra::mobile_services {

namespace {

// No window to show anything in: headless runs and programs without an engine.
bool Headless() { return !engine::Engine::HasCurrent() || engine::Application::isHeadless(); }

}  // namespace

void DesktopBackend::Login(std::function<void(bool success)> done) {
  // Like a platform's, the outcome arrives later, so the game has subscribed by then.
  engine::MainThread::Post([done = std::move(done)] { done(!MobileServices::settings().loginFails); });
}

LocalLeaderboard& DesktopBackend::Board(const std::string& leaderboardId) {
  const auto file = engine::Application::persistentDataPath() / LocalLeaderboard::FileNameFor(leaderboardId);
  auto& board = boards_[file];
  if (!board) board = std::make_unique<LocalLeaderboard>(file, MobileServices::settings().leaderboardSize);
  return *board;
}

void DesktopBackend::SubmitScore(const std::string& leaderboardId, std::int64_t score) {
  Board(leaderboardId).Submit(score, MobileServices::NowMs());
}

void DesktopBackend::ShowLeaderboard(const std::string& leaderboardId) {
  LeaderboardScreen::Open(Board(leaderboardId));
}

void DesktopBackend::ShowRatingDialog(const RatingDialogContent& content, RatingCallback answer) {
  RatingDialog::Open(content, std::move(answer));
}

void DesktopBackend::OpenUrl(const std::string& url) {
  if (Headless()) {
    engine::Log::Info("Open " + url);
    return;
  }
  if (SDL_OpenURL(url.c_str()) != 0) engine::Log::Warning("Could not open " + url + ": " + SDL_GetError());
}

void DesktopBackend::ShareText(const std::string& /*text*/, const std::string& /*subject*/) {
  // A desktop has no share sheet (and the game's sharing service does not
  // come here off mobile platforms): the same line it logs, and nothing else.
  engine::Log::Info(Sharing::kNotSupportedMessage);
}

void DesktopBackend::Alert(const std::string& title, const std::string& message) {
  if (Headless()) {
    engine::Log::Info("Alert: " + title + ": " + message);
    return;
  }
  // Over the game's window when there is one; the call waits for the player's OK.
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), message.c_str(),
                               SDL_GL_GetCurrentWindow()) != 0) {
    // Without it the player would see nothing at all: the alert is drawn in the game instead.
    engine::Log::Warning("Alert: " + title + ": " + message + " (no message box: " + SDL_GetError() +
                         "; shown in the game)");
    AlertDialog::Open(title, message);
  }
}

}  // namespace zembra::mobile_services
