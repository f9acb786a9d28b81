/*
 * Allocates packed 32BGRA pixel buffers and reads back their fields. Every getter returns 0 or
 * null for a null reference. Lock and unlock only check for null; they keep no lock state.
 */
#include "CoreVideo/core_video.h"

#include <new>

CVReturn CVPixelBufferCreate(const void*, size_t width, size_t height, OSType format, const void*,
                             CVPixelBufferRef* pixelBufferOut) {
  // The allocator and attributes are ignored.
  if (!pixelBufferOut || width == 0 || height == 0 || format != kCVPixelFormatType_32BGRA)
    return kCVReturnInvalidArgument;
  auto buffer = std::make_shared<CVPixelBuffer>();
  buffer->width = width;
  buffer->height = height;
  constexpr size_t kBytesPerPixel = 4;  // BGRA
  // For example, width 640 gives 2560 bytes per row, so a 640×480 buffer holds 1228800 bytes.
  buffer->bytesPerRow = width * kBytesPerPixel;
  buffer->pixelFormat = format;
  try {
    buffer->bytes.resize(buffer->bytesPerRow * height);
  } catch (const std::bad_alloc&) {
    // On allocation failure an error code is returned and *pixelBufferOut is left untouched.
    return kCVReturnAllocationFailed;
  }
  *pixelBufferOut = std::move(buffer);
  return kCVReturnSuccess;
}

size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer) { return buffer ? buffer->width : 0; }
size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer) { return buffer ? buffer->height : 0; }
size_t CVPixelBufferGetBytesPerRow(const CVPixelBufferRef& buffer) { return buffer ? buffer->bytesPerRow : 0; }
OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer) { return buffer ? buffer->pixelFormat : 0; }
CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, uint64_t) {
  return buffer ? kCVReturnSuccess : kCVReturnInvalidArgument;
}
CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, uint64_t) {
  return buffer ? kCVReturnSuccess : kCVReturnInvalidArgument;
}
void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& buffer) {
  // A buffer with no bytes yields null rather than a pointer into an empty vector.
  return buffer && !buffer->bytes.empty() ? buffer->bytes.data() : nullptr;
}
