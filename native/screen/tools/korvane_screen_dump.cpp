// korvane-screen-dump: reads a korvane-screen packet stream on standard input and prints one line per
// packet; with a file name, saves the third frame (or the last, if fewer came) decoded as a BMP.
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/packet_reader.h"

int main(int argc, char** argv) {
  const char* picture = argc > 1 ? argv[1] : nullptr;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> chosen;
  int frames = 0;
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    for (const Packet& p : takePackets(bytes)) {
      if (p.type == 'E') {
        std::printf("<< E %s\n", p.raw.c_str());
      } else {
        std::printf("<< F %dx%d captured at %.1f ms, JPEG of %zu bytes\n", p.width, p.height, p.time, p.jpeg.size());
        if (++frames <= 3) chosen = p.jpeg;
      }
      std::fflush(stdout);
    }
  }
  if (!bytes.empty()) std::printf("!! %zu bytes of a partial packet at the end\n", bytes.size());
  if (!picture || chosen.empty()) return 0;
  int w = 0, h = 0;
  std::vector<uint8_t> pixels = decodeJPEG(chosen, w, h);
  if (pixels.empty() || tjSaveImage(picture, pixels.data(), w, 0, h, TJPF_BGRA, 0) != 0) {
    std::printf("!! could not decode and save a frame\n");
    return 1;
  }
  std::printf("saved a decoded %dx%d frame as %s\n", w, h, picture);
  return 0;
}
