/*
 * Builds a JPEG in three calls. A destination is created over a caller's data object and takes one
 * image with an optional quality. Finalize then compresses the image's BGRA pixels into that same
 * shared vector, where the caller reads them.
 */
#include "ImageIO/image_io.h"

#include "simulation/capture_faults.h"
#include "simulation/jpeg_codec.h"

class CGImageDestination {
public:
  // Shared with the caller, so the encoded bytes end up in the caller's own object.
  CFMutableDataRef data;
  CGImageRef image;
  double quality = 1.0;  // best, unless the properties ask for less
  bool finalized = false;
};

CFMutableDataRef CFDataCreateMutable(const void*, long capacity) {
  auto data = std::make_shared<std::vector<uint8_t>>();
  // Only capacity is reserved and the vector stays empty; a capacity of zero or less reserves
  // nothing.
  if (capacity > 0) data->reserve(static_cast<size_t>(capacity));
  return data;
}

CGImageDestinationRef CGImageDestinationCreateWithData(const CFMutableDataRef& data, std::string_view type,
                                                       size_t count, const CFDictionary*) {
  if (!data || type != UTTypeJPEG.identifier || count != 1) return nullptr;
  auto destination = std::make_shared<CGImageDestination>();
  destination->data = data;
  return destination;
}

void CGImageDestinationAddImage(const CGImageDestinationRef& destination, const CGImageRef& image,
                                const CFDictionary* properties) {
  // Only the first image is kept, and later adds are ignored.
  if (!destination || !image || destination->image) return;
  destination->image = image;
  if (properties) {
    auto it = properties->find(kCGImageDestinationLossyCompressionQuality);
    if (it != properties->end()) {
      // Quality may be given as a double or an integer; any other kind leaves it at 1.0.
      if (auto* d = std::get_if<double>(&it->second)) destination->quality = *d;
      if (auto* i = std::get_if<int64_t>(&it->second)) destination->quality = static_cast<double>(*i);
    }
  }
}

bool CGImageDestinationFinalize(const CGImageDestinationRef& destination) {
  if (!destination || !destination->image || destination->finalized) return false;
  // Marked before the fault check and compression, so a destination is finalized at most once,
  // even when this call fails.
  destination->finalized = true;
  if (encoderSettings().finalizeFails) return false;
  const CVPixelBufferRef& px = destination->image->pixels;
  return compressBGRAToJPEG(px->bytes.data(), px->width, px->height, px->bytesPerRow, destination->quality,
                            *destination->data);
}
