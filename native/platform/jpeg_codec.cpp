/*
 * Compresses a BGRA pixel buffer to JPEG with libjpeg-turbo at 4:2:0 subsampling, mapping a 0–1
 * quality onto 1–100 and writing straight into the caller's vector.
 */
#include "platform/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

bool compressBGRAToJPEG(const uint8_t* pixels, size_t width, size_t height, size_t bytesPerRow,
                        double quality, std::vector<uint8_t>& out) {
  if (!pixels || width == 0 || height == 0 || width > 65535 || height > 65535) return false;
  tjhandle handle = tjInitCompress();
  if (!handle) return false;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // 0.85 gives 85; 0 or less gives 1 and anything above 1 gives 100.
  const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  // tjBufSize gives the worst-case size, so compressing with NOREALLOC fits in this buffer.
  out.resize(tjBufSize(w, h, TJSAMP_420));
  unsigned char* dest = out.data();
  unsigned long size = out.size();
  // NOREALLOC keeps the output in our vector, so the bytes are not copied once more.
  const int rc = tjCompress2(handle, pixels, w, static_cast<int>(bytesPerRow), h, TJPF_BGRA, &dest,
                             &size, TJSAMP_420, q, TJFLAG_NOREALLOC);
  tjDestroy(handle);
  if (rc != 0) return false;
  // size now holds the bytes actually written.
  out.resize(size);
  return true;
}
