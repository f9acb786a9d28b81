// What a request line that is not a JSON object holds, as the serve loop tells it apart.
#pragma once

#include <string_view>

enum class LineText { invalidUTF8, blank, text };

// blank: valid UTF-8 of nothing but white space and line breaks in the Unicode sense (U+0009 to
// U+000D, U+0085 and the characters of categories Zs, Zl and Zp).
LineText classifyLine(std::string_view bytes);
