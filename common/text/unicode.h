#pragma once
// Unicode helpers on UTF-8 text. Inputs are valid UTF-8.

#include <string>
#include <string_view>

namespace unicode {

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `s` without White_Space at both ends / at the end.
std::string_view trim_ws(std::string_view s);
std::string_view trim_ws_end(std::string_view s);

// Full Unicode lower-casing, character by character with the special-casing expansions
// (U+0130 becomes "i̇") and the final-sigma rule; U+212A KELVIN SIGN becomes "k".
std::string to_lower(std::string_view s);

// The search form of `s`: canonical decomposition with the combining marks U+0300..U+036F dropped,
// then `to_lower`. Decomposes the precomposed Latin letters (U+00C0..U+017F) and Cyrillic Ё and Й,
// which covers the accents of the product's languages.
std::string fold_for_search(std::string_view s);

}  // namespace unicode
