/*
 * Serves window-list queries and point hit tests from the simulated world's window records. Each
 * call holds the world's mutex, so the windows cannot change during a walk. The list keeps the
 * world's order and filters it by the listed flag and the option bits. The hit test walks the same
 * order over on-screen windows only, whether listed or not.
 */
#include "CoreGraphics/window_list.h"

#include "simulation/world.h"

using platform::world;

std::optional<std::vector<nlohmann::json>> CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                                      CGWindowID relativeTo) {
  std::lock_guard lock(world().mutex());
  if (world().faults.windowListFails) return std::nullopt;
  std::vector<nlohmann::json> out;
  for (const auto& w : world().windows) {
    if (!w.listed) continue;
    // With IncludingWindow set and OnScreenOnly clear, only the window numbered relativeTo comes
    // back, on screen or not. If both bits are set, this branch is skipped and the normal filters
    // apply.
    if ((option & kCGWindowListOptionIncludingWindow) && !(option & kCGWindowListOptionOnScreenOnly)) {
      if (w.number == int64_t(relativeTo)) out.push_back(w.info);
      continue;
    }
    if ((option & kCGWindowListOptionOnScreenOnly) && !w.onScreen) continue;
    if ((option & kCGWindowListExcludeDesktopElements) && w.desktopElement) continue;
    out.push_back(w.info);
  }
  return out;
}

bool CGRectMakeWithDictionaryRepresentation(const nlohmann::json& dict, CGRect* rect) {
  if (!dict.is_object()) return false;
  // All four keys are checked before any is read, so rect is left untouched when the result is
  // false. A null rect only validates the dictionary.
  for (const char* key : {"X", "Y", "Width", "Height"}) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_number()) return false;
  }
  if (rect)
    *rect = CGRectMake(dict["X"].get<double>(), dict["Y"].get<double>(), dict["Width"].get<double>(),
                       dict["Height"].get<double>());
  return true;
}

int64_t NSWindow::windowNumberAtPoint(CGPoint point, int64_t below) {
  std::lock_guard lock(world().mutex());
  auto& w = world();
  const platform::SimDisplay* main = w.find(w.mainDisplay);
  // Flips AppKit y into the world's top-down frame: with a main display 800 high, (50, 750)
  // becomes (50, 50). Without a main display the height counts as 0.
  CGPoint global{point.x, (main ? main->bounds.size.height : 0) - point.y};
  bool searching = below != 0;
  for (const auto& win : w.windows) {
    if (!win.onScreen) continue;
    if (searching) {
      // Skips every window up to and including the one numbered below, so the hit test starts just
      // behind it. If that window is absent or off screen, nothing is tested and the result is 0.
      searching = win.number != below;
      continue;
    }
    if (CGRectContainsPoint(win.frame, global)) return win.number;
  }
  return 0;
}
