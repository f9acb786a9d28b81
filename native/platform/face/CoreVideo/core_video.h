// CoreVideo pixel buffers of the capture stand-in: packed rows of one plane, reference counted.
// Buffers a stream delivers are read-only for their receivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using OSType = uint32_t;
using CVReturn = int32_t;

constexpr CVReturn kCVReturnSuccess = 0;
constexpr CVReturn kCVReturnInvalidArgument = -6661;
constexpr CVReturn kCVReturnAllocationFailed = -6662;
// 'BGRA': blue, green, red, alpha bytes in memory order.
constexpr OSType kCVPixelFormatType_32BGRA = 0x42475241;
constexpr uint64_t kCVPixelBufferLock_ReadOnly = 1;

struct CVPixelBuffer {
  size_t width = 0;
  size_t height = 0;
  size_t bytesPerRow = 0;
  OSType pixelFormat = 0;
  std::vector<uint8_t> bytes;
};
using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;
using CVImageBufferRef = CVPixelBufferRef;

// Only kCVPixelFormatType_32BGRA is supported; rows carry no padding.
CVReturn CVPixelBufferCreate(const void* allocator, size_t width, size_t height, OSType format, const void* attributes,
                             CVPixelBufferRef* pixelBufferOut);
size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer);
size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer);
size_t CVPixelBufferGetBytesPerRow(const CVPixelBufferRef& buffer);
OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer);
CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, uint64_t flags);
CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, uint64_t flags);
void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& buffer);
