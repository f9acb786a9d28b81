/*
 * Turns a CGRect into a rounded bounds object and reads a display's pixels-per-point from its
 * current mode. Falls back to 1 when there is no mode or the width is zero.
 */
#include "reply_values.h"

#include <cmath>

#include "CoreGraphics/display_services.h"

JSONValue boundsJSON(const CGRect& r) {
  return {{"x", std::llround(r.origin.x)},
          {"y", std::llround(r.origin.y)},
          {"width", std::llround(r.size.width)},
          {"height", std::llround(r.size.height)}};
}

JSONValue scaleOf(CGDirectDisplayID display) {
  CGDisplayModeRef mode = CGDisplayCopyDisplayMode(display);
  if (!mode) return 1.0;
  size_t width = CGDisplayModeGetWidth(mode);
  double scale = width == 0 ? 1.0 : double(CGDisplayModeGetPixelWidth(mode)) / double(width);
  CGDisplayModeRelease(mode);
  return scale;
}
