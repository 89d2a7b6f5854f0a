#pragma once
// Easing curves: how a tween's progress (0 at its start, 1 at its end) maps
// to the share of the way from the start value to the end value.
namespace zembra::engine {

// The default for every tween is OutQuad: fast at first, settling gently.
enum class Ease { Linear, InQuad, OutQuad, InOutQuad, InCubic, OutCubic, InOutCubic, OutBack };

inline constexpr Ease kDefaultEase = Ease::OutQuad;

// The eased share for progress t; t is clamped to [0, 1]. Every curve gives
// 0 at 0 and 1 at 1; OutBack overshoots past 1 on the way.
float EaseValue(Ease ease, float t);

}  // namespace zembra::engine
