// What a capture of a display shows in the stand-in: the desktop (a gradient per display, a menu bar
// on the main display), windows as filled rectangles with a title bar, the cursor, and a marker that
// moves with time, so consecutive frames differ and a person can tell what was captured.
#pragma once

#include <cstdint>
#include <vector>

#include "CoreGraphics/geometry.h"
#include "CoreVideo/core_video.h"

struct CaptureWindow {
  CGRect frame;  // global points
  int64_t number = 0;
  int32_t pid = 0;
};

struct CaptureScene {
  CGDirectDisplayID displayID = 0;
  CGRect display;  // global points
  bool mainDisplay = false;
  std::vector<CaptureWindow> windows;  // back to front
  bool showsCursor = true;
  CGPoint cursor;
  double seconds = 0;  // drives the moving marker
};

// Draws the display scaled to fit the buffer, centred, keeping its aspect. BGRA buffers only.
void renderCaptureScene(const CaptureScene& scene, CVPixelBuffer& out);
