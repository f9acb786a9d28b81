/*
 * Sorts a line into invalid UTF-8, blank or text by decoding it one scalar at a time and testing
 * each scalar against a fixed set of Unicode white-space code points.
 */
#include "blank_line.h"

#include <cstdint>

#include "utf8.h"

namespace {

bool isWhiteSpaceOrNewline(uint32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

LineText classifyLine(std::string_view bytes) {
  bool blank = true;
  for (size_t i = 0; i < bytes.size();) {
    uint32_t c = 0;
    // The first bad sequence decides, even after text was already seen.
    if (!nextScalar(bytes, i, c)) return LineText::invalidUTF8;
    blank = blank && isWhiteSpaceOrNewline(c);
  }
  return blank ? LineText::blank : LineText::text;
}
