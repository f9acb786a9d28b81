// ImageIO and CoreGraphics images of the capture stand-in: an image destination that writes JPEG
// (libjpeg-turbo) into a growable data object.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "CoreFoundation/cf_values.h"
#include "CoreVideo/core_video.h"

// An image over a pixel buffer's bytes, which it keeps alive.
struct CGImage {
  CVPixelBufferRef pixels;
};
using CGImageRef = std::shared_ptr<CGImage>;

using CFMutableDataRef = std::shared_ptr<std::vector<uint8_t>>;
CFMutableDataRef CFDataCreateMutable(const void* allocator, long capacity);

// Constants are plain literals: capture threads may still read them while exit runs destructors.
struct UTType {
  std::string_view identifier;
};
inline constexpr UTType UTTypeJPEG{"public.jpeg"};

inline constexpr const char* kCGImageDestinationLossyCompressionQuality = "kCGImageDestinationLossyCompressionQuality";

class CGImageDestination;
using CGImageDestinationRef = std::shared_ptr<CGImageDestination>;

// Null for a type other than "public.jpeg", a count other than 1, or no data object.
CGImageDestinationRef CGImageDestinationCreateWithData(const CFMutableDataRef& data, std::string_view type,
                                                       size_t count, const CFDictionary* options);
void CGImageDestinationAddImage(const CGImageDestinationRef& destination, const CGImageRef& image,
                                const CFDictionary* properties);
// Writes the JPEG into the data object; false when no image was added or compression failed.
bool CGImageDestinationFinalize(const CGImageDestinationRef& destination);
