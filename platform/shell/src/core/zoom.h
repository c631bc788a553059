// The zoom levels of a page that the keys and the wheel step through: the usual ones of a
// desktop browser, from 50 % to 300 %. Nothing of it is kept across starts.
#pragma once

namespace kaldo::shell {

inline constexpr double zoom_reset_level = 1.0;
inline constexpr double zoom_min_level = 0.5;
inline constexpr double zoom_max_level = 3.0;

// The level one step above (`steps` > 0) or below (`steps` < 0) `level`, clamped to the
// range: a level between two steps goes to the nearer one in that direction.
[[nodiscard]] double zoom_step(double level, int steps) noexcept;

}  // namespace kaldo::shell
