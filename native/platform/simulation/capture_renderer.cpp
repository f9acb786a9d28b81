#include "simulation/capture_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr long kBytesPerPixel = 4;  // BGRA
constexpr uint8_t kOpaque = 255;
constexpr double kMenuBarHeight = 24;                    // points, on the main display
constexpr double kTitleBarHeight = 22, kWindowEdge = 1;  // points
constexpr double kCursorWidth = 12, kCursorHeight = 18;  // points
constexpr double kMarkerSeconds = 4;                     // one crossing of the display

struct Color {
  uint8_t b, g, r;
};

// Maps global points into the buffer's pixels.
struct Canvas {
  CVPixelBuffer& px;
  double scale, offsetX, offsetY, originX, originY;

  // Fills [x0, x1) x [y0, y1) given in pixels, clipped to the buffer.
  void fill(double x0, double y0, double x1, double y1, Color c) const {
    const long w = static_cast<long>(px.width), h = static_cast<long>(px.height);
    const long left = std::clamp(std::lround(x0), 0L, w), right = std::clamp(std::lround(x1), 0L, w);
    const long top = std::clamp(std::lround(y0), 0L, h), bottom = std::clamp(std::lround(y1), 0L, h);
    if (left >= right || top >= bottom) return;
    uint8_t* first = px.bytes.data() + top * px.bytesPerRow + left * kBytesPerPixel;
    for (long x = 0; x < right - left; ++x) {
      uint8_t* p = first + x * kBytesPerPixel;
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = kOpaque;
    }
    const size_t span = static_cast<size_t>(right - left) * kBytesPerPixel;
    for (long y = top + 1; y < bottom; ++y)
      std::memcpy(px.bytes.data() + y * px.bytesPerRow + left * kBytesPerPixel, first, span);
  }
  // The same for a rectangle in global points.
  void fillPoints(const CGRect& r, Color c) const {
    fill(x(r.origin.x), y(r.origin.y), x(r.origin.x + r.size.width), y(r.origin.y + r.size.height), c);
  }
  double x(double gx) const { return (gx - originX) * scale + offsetX; }
  double y(double gy) const { return (gy - originY) * scale + offsetY; }
};

// A colour of its own for each seed: each channel base plus up to 95, from a multiplicative hash
// (Knuth's golden-ratio constant) so that neighbouring seeds look different.
Color shade(uint32_t seed, int base) {
  constexpr uint32_t kGoldenRatio32 = 2654435761u;
  constexpr uint32_t kSpread = 96;
  seed = seed * kGoldenRatio32;
  return Color{static_cast<uint8_t>(base + (seed >> 8) % kSpread), static_cast<uint8_t>(base + (seed >> 16) % kSpread),
               static_cast<uint8_t>(base + (seed >> 24) % kSpread)};
}

Color darker(Color c) {
  return Color{static_cast<uint8_t>(c.b / 2), static_cast<uint8_t>(c.g / 2), static_cast<uint8_t>(c.r / 2)};
}

void drawDesktop(const Canvas& canvas, const CaptureScene& scene) {
  const Color top = shade(scene.displayID, 40);
  const double y0 = canvas.y(scene.display.origin.y), y1 = canvas.y(scene.display.origin.y + scene.display.size.height);
  const double x0 = canvas.x(scene.display.origin.x), x1 = canvas.x(scene.display.origin.x + scene.display.size.width);
  // Sixteen bands, each a little lighter than the one above.
  const int bands = 16, lighterBy = 6;
  for (int i = 0; i < bands; ++i) {
    const auto k = static_cast<uint8_t>(i * lighterBy);
    canvas.fill(x0, y0 + (y1 - y0) * i / bands, x1, y0 + (y1 - y0) * (i + 1) / bands,
                Color{static_cast<uint8_t>(top.b + k), static_cast<uint8_t>(top.g + k / 2), top.r});
  }
  if (scene.mainDisplay) {
    CGRect bar = scene.display;
    bar.size.height = kMenuBarHeight;
    canvas.fillPoints(bar, Color{236, 236, 236});
  }
}

void drawWindow(const Canvas& canvas, const CaptureWindow& window) {
  // Seeded by owner and number (31: a small odd multiplier), so a window keeps its colour.
  const Color body = shade(static_cast<uint32_t>(window.pid) * 31 + static_cast<uint32_t>(window.number), 120);
  canvas.fillPoints(window.frame, darker(body));
  // The darker frame shows as the title bar and a one-point edge around the body.
  CGRect inner = window.frame;
  inner.origin.x += kWindowEdge, inner.origin.y += kTitleBarHeight;
  inner.size.width -= 2 * kWindowEdge, inner.size.height -= kTitleBarHeight + kWindowEdge;
  if (inner.size.width > 0 && inner.size.height > 0) canvas.fillPoints(inner, body);
}

// A square an eighth of the display high (at least 8 points) that bounces across the display near
// its bottom, one crossing every kMarkerSeconds.
void drawMarker(const Canvas& canvas, const CaptureScene& scene) {
  const double side = std::max(8.0, scene.display.size.height / 8);
  const double phase = std::fmod(scene.seconds / kMarkerSeconds, 2.0);
  const double travel = std::max(0.0, scene.display.size.width - side);
  const double left = scene.display.origin.x + travel * (phase < 1 ? phase : 2 - phase);
  const double top = scene.display.origin.y + scene.display.size.height - 2 * side;
  canvas.fillPoints(CGRectMake(left, top, side, side), Color{0, 140, 255});
}

// A white arrow head with a black edge, kCursorWidth x kCursorHeight points.
void drawCursor(const Canvas& canvas, CGPoint at) {
  const double h = kCursorHeight * canvas.scale, step = std::max(1.0, canvas.scale);
  const double x0 = canvas.x(at.x), y0 = canvas.y(at.y);
  for (double dy = 0; dy < h; dy += step) {
    const double w = (dy / h) * kCursorWidth * canvas.scale;
    canvas.fill(x0, y0 + dy, x0 + w + step, y0 + dy + step, Color{0, 0, 0});
    if (w > 2 * step) canvas.fill(x0 + step, y0 + dy, x0 + w, y0 + dy + step, Color{255, 255, 255});
  }
}

}  // namespace

void renderCaptureScene(const CaptureScene& scene, CVPixelBuffer& out) {
  if (out.pixelFormat != kCVPixelFormatType_32BGRA || out.width == 0 || out.height == 0) return;
  const double dw = std::max(1.0, scene.display.size.width), dh = std::max(1.0, scene.display.size.height);
  const double scale = std::min(out.width / dw, out.height / dh);
  const Canvas canvas{out,
                      scale,
                      (out.width - dw * scale) / 2,
                      (out.height - dh * scale) / 2,
                      scene.display.origin.x,
                      scene.display.origin.y};
  canvas.fill(0, 0, static_cast<double>(out.width), static_cast<double>(out.height), Color{0, 0, 0});
  drawDesktop(canvas, scene);
  for (const CaptureWindow& window : scene.windows) drawWindow(canvas, window);
  drawMarker(canvas, scene);
  if (scene.showsCursor && CGRectContainsPoint(scene.display, scene.cursor)) drawCursor(canvas, scene.cursor);
}
