/*
 * Checks classifyLine against a table of byte strings covering the empty line, ASCII and Unicode
 * white space, a zero-width space, a NUL byte, an emoji and five kinds of malformed UTF-8.
 */
#include "blank_line.h"

#include <gtest/gtest.h>

// The empty string counts as blank, because no scalar is ever read that could clear the flag.
TEST(BlankLine, UnicodeWhiteSpaceAndStrictUTF8) {
  struct Case {
    std::string bytes;
    LineText expected;
  } cases[] = {
      {"", LineText::blank},
      {"\n", LineText::blank},
      {"\r\n", LineText::blank},
      {" \t\v\f\n", LineText::blank},
      {"\xE3\x80\x80\xE3\x80\x80\n", LineText::blank},  // U+3000
      {"\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF", LineText::blank},
      {"\xE2\x80\x8B", LineText::text},  // U+200B is not white space
      {"x\n", LineText::text},
      {std::string("\0", 1), LineText::text},
      {"\xFF", LineText::invalidUTF8},
      {"\xC0\x80", LineText::invalidUTF8},          // overlong
      {"\xED\xA0\x80", LineText::invalidUTF8},      // surrogate
      {"\xF4\x90\x80\x80", LineText::invalidUTF8},  // past U+10FFFF
      {"\xE3\x80", LineText::invalidUTF8},          // cut short
      {"\xF0\x9F\x98\x80", LineText::text},
  };
  // PrintToString shows the bytes escaped, so a failing case names its input.
  for (const auto& c : cases) EXPECT_EQ(classifyLine(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}
