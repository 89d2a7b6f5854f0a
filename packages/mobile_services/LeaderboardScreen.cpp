/*
 * Turns a leaderboard into an overlay in one pass: Open copies the entries into rowTexts,
 * highlightedRow and footerText, then lays the labels out from top to bottom with a running y. The
 * board is read only during Open, so scores submitted later don't change an open screen. Update
 * and the backdrop's button both lead to Close, and OnDestroy clears the handle that Current
 * reads.
 */
#include "packages/mobile_services/LeaderboardScreen.h"

#include <ctime>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/input/Input.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/Text.h"
#include "packages/mobile_services/LocalLeaderboard.h"
#include "packages/mobile_services/OverlayWidgets.h"

namespace zembra::mobile_services {

using engine::Color;
using engine::Vec2;

namespace {

constexpr float kPanelWidth = 470.0f;
constexpr float kRowHeight = 46.0f;
const Color kText{1.0f, 1.0f, 1.0f, 0.92f};
const Color kDim{1.0f, 1.0f, 1.0f, 0.6f};
const Color kHighlight{1.0f, 0.78f, 0.25f, 0.95f};

}  // namespace

std::string LeaderboardScreen::FormatDate(std::int64_t unixMs) {
  // Whole seconds only: 1999 ms becomes 1 s, which cannot change the date for times from 1970 on.
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

LeaderboardScreen* LeaderboardScreen::Current() {
  // The handle can still find a screen closed earlier in this frame; it no longer counts as open.
  LeaderboardScreen* screen = current_.get();
  return screen && !screen->gameObject().IsDestroyed() ? screen : nullptr;
}

LeaderboardScreen& LeaderboardScreen::Open(const LocalLeaderboard& board) {
  if (LeaderboardScreen* open = Current()) open->Close();

  engine::Image& backdrop = widgets::MakeOverlay("LeaderboardScreen");
  engine::GameObject& root = backdrop.transform().parent()->gameObject();
  auto& screen = root.AddComponent<LeaderboardScreen>();
  current_ = screen.handle<LeaderboardScreen>();
  // A click anywhere closes: the backdrop is the only element that takes clicks.
  backdrop.gameObject().AddComponent<engine::Button>().AddListener([&screen] { screen.Close(); });

  const auto& entries = board.entries();
  screen.highlightedRow = board.ownRow();
  for (std::size_t i = 0; i < entries.size(); ++i)
    screen.rowTexts.push_back(std::to_string(i + 1) + "  " + std::to_string(entries[i].score) + "  " +
                              FormatDate(entries[i].dateMs));
  // Filled only when there was a round and it has no row; a round on the board is highlighted
  // instead.
  if (board.own() && !screen.highlightedRow)
    screen.footerText = "Your last round: " + std::to_string(board.own()->score);

  // An empty board still takes one row, for its message. Five rows without a footer give 190 + 46
  // * 5 = 420, and a footer makes it 470.
  const std::size_t rows = std::max<std::size_t>(entries.size(), 1);
  const float panelHeight = 190.0f + kRowHeight * static_cast<float>(rows) + (screen.footerText.empty() ? 0.0f : 50.0f);
  engine::Transform& at = backdrop.transform();
  widgets::MakePanel(at, "Panel", {0.0f, 0.0f}, {kPanelWidth, panelHeight}, Color{0.10f, 0.11f, 0.20f, 0.96f});
  // y is measured upwards from the panel's centre. At height 420 the title sits at 158, the
  // subtitle at 114 and the first row at 114 - 30 - 23 = 61, then 15, -31 and so on.
  float y = panelHeight * 0.5f - 52.0f;
  widgets::MakeLabel(at, "Title", "Leaderboard", {0.0f, y}, {kPanelWidth, 60.0f}, 44.0f, kText);
  y -= 44.0f;
  widgets::MakeLabel(at, "Subtitle", "Best scores", {0.0f, y}, {kPanelWidth, 36.0f}, 24.0f, kDim);
  y -= 30.0f + kRowHeight * 0.5f;
  if (entries.empty()) {
    widgets::MakeLabel(at, "Empty", "No scores yet: play a round!", {0.0f, y}, {kPanelWidth, kRowHeight}, 26.0f, kDim);
  }
  for (std::size_t i = 0; i < entries.size(); ++i, y -= kRowHeight) {
    // Without a highlighted row the optional is empty and equals no index.
    const bool own = screen.highlightedRow == i;
    if (own) widgets::MakePanel(at, "OwnRow", {0.0f, y}, {kPanelWidth - 30.0f, kRowHeight - 4.0f}, kHighlight);
    const Color color = own ? Color{0.12f, 0.08f, 0.02f, 1.0f} : kText;
    const float font = 28.0f;
    engine::Text& rank = widgets::MakeLabel(at, "Rank", std::to_string(i + 1) + ".", {-150.0f, y}, {80.0f, kRowHeight},
                                            font, color);
    rank.alignment = engine::Text::Right;
    engine::Text& score =
        widgets::MakeLabel(at, "Score", std::to_string(entries[i].score), {-40.0f, y}, {110.0f, kRowHeight}, font, color);
    score.alignment = engine::Text::Right;
    engine::Text& date =
        widgets::MakeLabel(at, "Date", FormatDate(entries[i].dateMs), {110.0f, y}, {180.0f, kRowHeight}, 24.0f, color);
    date.alignment = engine::Text::Right;
  }
  if (entries.empty()) y -= kRowHeight;
  if (!screen.footerText.empty()) {
    y -= 6.0f;
    widgets::MakeLabel(at, "Footer", screen.footerText, {0.0f, y}, {kPanelWidth, 40.0f}, 26.0f, kHighlight);
    y -= 44.0f;
  }
  // Placed from the bottom edge, not from y: -176 at height 420.
  widgets::MakeLabel(at, "Hint", "Click or press Esc to close", {0.0f, -panelHeight * 0.5f + 34.0f},
                     {kPanelWidth, 36.0f}, 22.0f, kDim);
  return screen;
}

void LeaderboardScreen::Close() {
  if (!gameObject().IsDestroyed()) engine::Destroy(gameObject());
}

void LeaderboardScreen::Update() {
  // The keys are taken even when the screen closes, so the game neither
  // quits (Escape) nor starts a round (Space) under it.
  const bool escape = engine::Input::UseKeyDown(engine::Key::Escape);
  engine::Input::UseKeyDown(engine::Key::Space);
  if (escape) Close();
}

void LeaderboardScreen::OnDestroy() {
  // When Open replaced this screen, current_ already names the new one and must stay.
  if (current_.get() == this) current_.reset();
}

}  // namespace zembra::mobile_services
