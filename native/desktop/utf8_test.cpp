#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

TEST(UTF8, StrictValidityAndUTF16Length) {
  struct Case {
    std::string bytes;
    bool valid;
    size_t utf16;  // only for valid bytes
  } cases[] = {
      {"", true, 0},
      {std::string("a\0b", 3), true, 3},
      {"/Applications/工作屏.app", true, 21},
      {"\xF0\x9F\x98\x80", true, 2},  // U+1F600: a surrogate pair
      {"\xF4\x8F\xBF\xBF", true, 2},  // U+10FFFF
      {"\xFF", false, 0},
      {"a\x80", false, 0},             // stray continuation byte
      {"\xC0\xAF", false, 0},          // overlong "/"
      {"\xED\xB0\x80", false, 0},      // surrogate
      {"\xF4\x90\x80\x80", false, 0},  // past U+10FFFF
      {"\xE5\xB7", false, 0},          // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    if (c.valid) {
      EXPECT_EQ(utf16Length(c.bytes), c.utf16) << testing::PrintToString(c.bytes);
    }
  }
}
