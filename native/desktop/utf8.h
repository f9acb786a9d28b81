// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, nothing cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Decodes the scalar value that starts at bytes[i] into c and moves i past it; false, with i
// unchanged, when the bytes there are not one.
bool nextScalar(std::string_view bytes, size_t& i, uint32_t& c);

bool isValidUTF8(std::string_view bytes);

// Length in UTF-16 code units of valid UTF-8 (what a platform string's length counts).
size_t utf16Length(std::string_view bytes);
