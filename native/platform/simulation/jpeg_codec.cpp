/*
 * Compresses a BGRA frame to JPEG with libjpeg-turbo and counts the CPU time as JPEG work in the
 * capture stats.
 */
#include "simulation/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "simulation/capture_stats.h"

bool compressBGRAToJPEG(const uint8_t* pixels, size_t width, size_t height, size_t bytesPerRow, double quality,
                        std::vector<uint8_t>& out) {
  if (!pixels || width == 0 || height == 0 || width > kJPEGMaxSide || height > kJPEGMaxSide) return false;
  // The timing starts after the argument checks, so a refused call adds neither time nor a count.
  const CaptureStatsScope timing(CaptureStatsScope::JPEG);
  // One compressor and one worst-case output buffer per thread, kept between frames.
  thread_local std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  thread_local std::vector<uint8_t> scratch;
  if (!handle) return false;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // libjpeg-turbo's quality runs from 1 to 100.
  const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  // The buffer only grows, to the worst case for the largest frame seen on this thread.
  // TJFLAG_NOREALLOC makes libjpeg-turbo write into it instead of allocating, and size comes back
  // as the bytes written.
  scratch.resize(std::max<size_t>(scratch.size(), tjBufSize(w, h, TJSAMP_420)));
  unsigned char* dest = scratch.data();
  unsigned long size = scratch.size();
  if (tjCompress2(handle.get(), pixels, w, static_cast<int>(bytesPerRow), h, TJPF_BGRA, &dest, &size, TJSAMP_420, q,
                  TJFLAG_NOREALLOC) != 0)
    return false;
  out.assign(scratch.begin(), scratch.begin() + static_cast<long>(size));
  return true;
}
