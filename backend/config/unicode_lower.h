#pragma once
// Lower-casing by the Unicode simple (one code point to one code point) mapping, the same
// for every locale.

#include <string>
#include <string_view>

namespace tavrin::config {

// The code point's simple lower-case mapping, or the code point itself.
char32_t ToLowerSimple(char32_t c);

// UTF-8 in, UTF-8 out, code point by code point. Bytes that are not valid UTF-8 pass unchanged.
std::string ToLowerSimple(std::string_view utf8);

}  // namespace tavrin::config
