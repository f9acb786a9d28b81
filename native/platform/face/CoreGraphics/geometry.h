// CoreGraphics geometry: points, sizes, rectangles in global display coordinates (points, origin at
// the top-left corner of the main display, y growing downward).
#pragma once

#include <cstdint>

using CGFloat = double;
struct CGPoint {
  CGFloat x = 0, y = 0;
};
struct CGSize {
  CGFloat width = 0, height = 0;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return CGRect{{x, y}, {w, h}}; }
inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }
inline CGSize CGSizeMake(CGFloat w, CGFloat h) { return CGSize{w, h}; }
// The left and top edges are inside, the right and bottom edges outside.
inline bool CGRectContainsPoint(const CGRect& r, const CGPoint& p) {
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y && p.y < r.origin.y + r.size.height;
}

using CGDirectDisplayID = uint32_t;
using CGError = int32_t;
inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorFailure = 1000;
inline constexpr CGError kCGErrorIllegalArgument = 1001;
inline constexpr CGError kCGErrorInvalidConnection = 1002;
inline constexpr CGError kCGErrorInvalidContext = 1003;
inline constexpr CGError kCGErrorCannotComplete = 1004;
inline constexpr CGError kCGErrorNotImplemented = 1006;
inline constexpr CGError kCGErrorRangeCheck = 1007;
inline constexpr CGError kCGErrorTypeCheck = 1008;
inline constexpr CGError kCGErrorInvalidOperation = 1010;
inline constexpr CGError kCGErrorNoneAvailable = 1011;
