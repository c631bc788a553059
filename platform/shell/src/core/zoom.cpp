// The zoom steps (see zoom.h).
#include "core/zoom.h"

#include <array>

namespace kaldo::shell {
namespace {

constexpr std::array levels = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels the engine hands back may differ from ours by rounding.
constexpr double tolerance = 0.005;

}  // namespace

// Each round moves exactly one level, so 1.1 with `steps` at 2 goes to 1.25, then 1.5.
double zoom_step(double level, int steps) noexcept {
    for (; steps > 0; --steps) {
        double next = levels.back();
        for (const double candidate : levels) {
            // The margin keeps a step from standing still: 1.0999 handed back for 1.1 goes on to
            // 1.25 and not to 1.1 again.
            if (candidate > level + tolerance) {
                next = candidate;
                break;
            }
        }
        level = next;
    }
    for (; steps < 0; ++steps) {
        double next = levels.front();
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
            if (*it < level - tolerance) {
                next = *it;
                break;
            }
        }
        level = next;
    }
    // With `steps` at 0 neither loop runs, and this alone brings an outside level back in.
    if (level < zoom_min_level) return zoom_min_level;
    if (level > zoom_max_level) return zoom_max_level;
    return level;
}

}  // namespace kaldo::shell
