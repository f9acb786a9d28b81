#include "blank_line.h"

#include <cstdint>

namespace {

bool isWhiteSpaceOrNewline(uint32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one scalar value strictly (no overlong forms, no surrogates, nothing past U+10FFFF).
bool nextScalar(std::string_view s, size_t& i, uint32_t& c) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(i);
  size_t extra;
  uint32_t min;
  if (b < 0x80) {
    c = b;
    ++i;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, c = b & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + extra >= s.size()) return false;
  for (size_t k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

}  // namespace

LineText classifyLine(std::string_view bytes) {
  bool blank = true;
  for (size_t i = 0; i < bytes.size();) {
    uint32_t c = 0;
    if (!nextScalar(bytes, i, c)) return LineText::invalidUTF8;
    blank = blank && isWhiteSpaceOrNewline(c);
  }
  return blank ? LineText::blank : LineText::text;
}
