/*
 * Strict UTF-8 checking and UTF-16 length counting. nextScalar decodes one scalar value, and
 * isValidUTF8 steps it across the whole string. utf16Length only counts lead bytes, so it needs
 * input that is already valid.
 */
#include "utf8.h"

bool nextScalar(std::string_view s, size_t& i, uint32_t& c) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  // Precondition: i < s.size(), since this byte is read unchecked.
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
  // Every continuation byte must lie inside the string. For "\xE5\xB7", i = 0 and extra = 2, and 2
  // >= 2, so the form is cut short.
  if (i + extra >= s.size()) return false;
  for (size_t k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms decode below `min`; for example, "\xC0\xAF" gives 0x2F < 0x80. Surrogates and
  // values past U+10FFFF are also refused.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

bool isValidUTF8(std::string_view bytes) {
  uint32_t c = 0;
  for (size_t i = 0; i < bytes.size();) {
    if (!nextScalar(bytes, i, c)) return false;
  }
  return true;
}

size_t utf16Length(std::string_view bytes) {
  size_t units = 0;
  for (unsigned char c : bytes) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte forms lie past U+FFFF: a surrogate pair
  }
  return units;
}
