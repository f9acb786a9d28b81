/*
 * Tests NSJSONSerialization's reader and writer through their public calls: top-level rules, value
 * kinds, UTF-8 and NUL handling, the nesting limit on both sides, slash escaping, and values the
 * writer refuses. The table-driven cases check the returned value and also whether an error was
 * set, so a success must leave the error null and a failure must fill it.
 */
#include "Foundation/json.h"

#include <gtest/gtest.h>

namespace {

TEST(JSONReader, TopLevelMustBeObjectOrArrayUnlessFragmentsAllowed) {
  // Whitespace around a value is accepted. Trailing text, a second value, comments, trailing
  // commas and single-quoted keys are refused, and with options 0 so is a scalar top level such as
  // 5 or null.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{\"a\":1}\n", true}, {" [1,2] ", true},        {"[]", true},       {"5", false},
      {"\"s\"", false},      {"null", false},          {"true", false},    {"", false},
      {"{", false},          {"{} {}", false},         {"{/*c*/}", false}, {"[1,]", false},
      {"{'a':1}", false},    {"\xEF\xBB\xBF{}", true},
  };
  for (const auto& c : cases) {
    // Starts null on each pass, so a set error can only come from this call.
    NSErrorRef error;
    auto value = NSJSONSerialization::JSONObjectWithData(c.text, 0, &error);
    EXPECT_EQ(value.has_value(), c.ok) << c.text;
    EXPECT_EQ(error != nullptr, !c.ok) << c.text;
    if (error) {
      EXPECT_EQ(error->domain, NSCocoaErrorDomain);
    }
  }
  // The same text that failed in the table is accepted once NSJSONReadingFragmentsAllowed is
  // given; a null error pointer is allowed here.
  auto fragment = NSJSONSerialization::JSONObjectWithData("5", NSJSONReadingFragmentsAllowed, nullptr);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(*fragment, 5);
}

TEST(JSONReader, BooleansAreNotNumbersAndNullIsAValue) {
  auto v = NSJSONSerialization::JSONObjectWithData(R"({"t":true,"n":1,"z":null})", 0, nullptr);
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["t"].is_boolean());
  EXPECT_FALSE((*v)["t"].is_number());
  EXPECT_TRUE((*v)["n"].is_number());
  // contains shows that a key whose value is null is kept in the object rather than dropped.
  EXPECT_TRUE(v->contains("z"));
  EXPECT_TRUE((*v)["z"].is_null());
}

TEST(JSONReader, RefusesInvalidUTF8InStrings) {
  EXPECT_FALSE(NSJSONSerialization::JSONObjectWithData("[\"\xFF\"]", 0, nullptr));
}

// Builds text nested exactly `levels` deep, with arrays at even depths and single-key objects at
// odd ones; nested(3) gives [{"k":[0]}]. The closing loop walks i back down, so each closer
// matches its opener.
std::string nested(size_t levels, const std::string& inner = "0") {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += inner;
  for (size_t i = levels; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

TEST(JSONReader, RefusesNULBytesAndNestingPastTheLimit) {
  using namespace std::string_literals;
  // One string value holding 600 "[", then an escaped quote, then 600 "{". The escaped quote must
  // not end the string, or the braces after it would count as nesting.
  std::string deepInString = "[\"" + std::string(600, '[') + "\\\"" + std::string(600, '{') + "\"]";
  // The "s" literals keep the embedded NUL bytes in the std::string, so a NUL before, inside or
  // after a complete value reaches the reader and must be refused.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{\"cmd\":\"ping\",\"id\":1}\0 not JSON"s, false},
      {"{\"a\":1}\0"s, false},
      {"\0{}"s, false},
      {"[\"a\0b\"]"s, false},
      {nested(kJSONMaxDepth), true},
      {nested(kJSONMaxDepth + 1), false},
      {nested(100000), false},
      {nested(kJSONMaxDepth, "\"]]]}}}\""), true},  // brackets inside strings do not count
      {deepInString, true},                         // nor do they after an escaped quote
  };
  for (const auto& c : cases) {
    NSErrorRef error;
    auto value = NSJSONSerialization::JSONObjectWithData(c.text, 0, &error);
    // Only the first 40 bytes are printed, since nested(100000) is far too long for a message.
    EXPECT_EQ(value.has_value(), c.ok) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
    EXPECT_EQ(error != nullptr, !c.ok);
  }
}

TEST(JSONWriter, RefusesValuesNestedPastTheLimitWithoutRecursing) {
  auto build = [](size_t levels) {
    JSONValue root = JSONValue::array();
    JSONValue* leaf = &root;
    // Each emplace_back nests a fresh array in the last one, so build(n) is n arrays deep and
    // build(1) is a single empty array.
    for (size_t i = 1; i < levels; ++i) leaf = &leaf->emplace_back(JSONValue::array());
    return root;
  };
  EXPECT_TRUE(NSJSONSerialization::dataWithJSONObject(build(kJSONMaxDepth), 0, nullptr));
  NSErrorRef error;
  EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(build(kJSONMaxDepth + 1), 0, &error));
  EXPECT_TRUE(error);
  // 200000 levels must be refused, by isValidJSONObject too, without overflowing the stack.
  EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(build(200000), 0, nullptr));
  EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(build(200000)));
}

TEST(JSONWriter, EscapesSlashesUnlessAskedNotTo) {
  JSONValue v = {{"path", "/a/b"}, {"name", "工作屏"}};
  // No sorted-keys option is passed, yet "name" comes before "path", because nlohmann's default
  // object keeps its keys ordered. Non-ASCII text is written as raw UTF-8, not escaped.
  EXPECT_EQ(*NSJSONSerialization::dataWithJSONObject(v, 0, nullptr), R"({"name":"工作屏","path":"\/a\/b"})");
  EXPECT_EQ(*NSJSONSerialization::dataWithJSONObject(v, NSJSONWritingWithoutEscapingSlashes, nullptr),
            R"({"name":"工作屏","path":"/a/b"})");
}

TEST(JSONWriter, RefusesWhatCannotBeWritten) {
  NSErrorRef error;
  // A lone string is a fragment, refused at the top level unless NSJSONWritingFragmentsAllowed is
  // given.
  EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(JSONValue("x"), 0, &error));
  EXPECT_TRUE(error);
  EXPECT_TRUE(NSJSONSerialization::dataWithJSONObject(JSONValue("x"), NSJSONWritingFragmentsAllowed, nullptr));
  // NaN, and a string with an invalid byte, are refused even inside an object whose top level is
  // valid.
  EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(JSONValue{{"x", std::nan("")}}, 0, nullptr));
  EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(JSONValue{{"x", std::string("\xFF")}}, 0, nullptr));
  EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(JSONValue(1)));
}

}  // namespace
