#pragma once
// The few widgets the package's own screens are made of (the leaderboard and
// the rating dialog): a canvas drawn over the game, a dimming backdrop that
// takes every click, panels, labels and buttons.
#include <cstddef>
#include <functional>
#include <string>

#include "zembralib/engine/core/Math.h"

namespace zembra::engine {
class Button;
class Canvas;
class GameObject;
class Image;
class Text;
class Transform;
}  // namespace zembra::engine

namespace zembra::mobile_services::widgets {

// Over every canvas of the game.
constexpr int kOverlaySortingOrder = 1000;

// A root object with a canvas over the game and a dark backdrop covering the
// whole screen (so nothing below takes a click). Returns the backdrop.
engine::Image& MakeOverlay(const std::string& name);
// A rounded panel centred at `offset` from the middle of parent.
engine::Image& MakePanel(engine::Transform& parent, const std::string& name, engine::Vec2 offset, engine::Vec2 size,
                         engine::Color color);
engine::Text& MakeLabel(engine::Transform& parent, const std::string& name, const std::string& text,
                        engine::Vec2 offset, engine::Vec2 size, float fontSize, engine::Color color);
// The text broken into lines at the last space before `lineChars` characters
// (a longer word keeps a line of its own).
std::string WrapText(const std::string& text, std::size_t lineChars);
// A rounded button with a centred caption.
engine::Button& MakeButton(engine::Transform& parent, const std::string& name, const std::string& caption,
                           engine::Vec2 offset, engine::Vec2 size, engine::Color color,
                           std::function<void()> onClick);

}  // namespace zembra::mobile_services::widgets
