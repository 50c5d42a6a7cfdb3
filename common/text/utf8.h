#pragma once
// UTF-8 checks and lossy decoding.

#include <string>
#include <string_view>

namespace text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view s);

// `s` with every maximal invalid subpart replaced by one U+FFFD (the Unicode "substitution of
// maximal subparts" practice), so valid input comes back unchanged.
std::string decode_lossy(std::string_view s);

}  // namespace text
