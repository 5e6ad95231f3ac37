#pragma once
// UTF-8 helpers. Shown texts are measured and cut in characters (Unicode
// scalar values), never bytes, and a cut never splits a character.
//
// The counting and cutting functions expect valid UTF-8 (every std::string
// the model holds came through the JSON reader or `utf8::lossy`); on invalid
// input they still never read out of bounds and never split a lead byte from
// its continuation bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace pebbbblers::utf8 {

// Number of characters.
size_t char_count(std::string_view s);

// The first `n` characters (all of `s` when it has fewer).
std::string_view prefix(std::string_view s, size_t n);
// The last `n` characters (all of `s` when it has fewer).
std::string_view suffix(std::string_view s, size_t n);
// Byte offset of character `n` (s.size() when it has `n` or fewer).
size_t byte_offset(std::string_view s, size_t n);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Leading and/or trailing White_Space removed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid(std::string_view s);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD, one per maximal
// subpart (the Unicode recommendation): "\xF0\x9F\x98" is one U+FFFD, "\xC0\x80" two.
std::string lossy(std::string_view bytes);

// Decodes the character starting at `pos` and moves `pos` past it. Gives
// U+FFFD and moves one maximal subpart on invalid input; `pos` must be less
// than s.size().
char32_t decode_at(std::string_view s, size_t& pos);

// Appends `c` encoded as UTF-8 (a surrogate or a value above U+10FFFF
// appends U+FFFD).
void append(std::string& out, char32_t c);

}  // namespace pebbbblers::utf8
