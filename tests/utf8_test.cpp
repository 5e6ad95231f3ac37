#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace pebbbblers {
namespace {

TEST(Utf8, CountsAndCutsByCharacter) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(utf8::char_count(s), 5u);
  EXPECT_EQ(utf8::char_count(""), 0u);
  EXPECT_EQ(utf8::prefix(s, 0), "");
  EXPECT_EQ(utf8::prefix(s, 2), "a\xC3\xA9");
  EXPECT_EQ(utf8::prefix(s, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8::prefix(s, 5), s);
  EXPECT_EQ(utf8::prefix(s, 99), s);
  EXPECT_EQ(utf8::suffix(s, 2), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(utf8::suffix(s, 0), "");
  EXPECT_EQ(utf8::suffix(s, 9), s);
  EXPECT_EQ(utf8::byte_offset(s, 3), 6u);
  EXPECT_EQ(utf8::byte_offset(s, 5), s.size());
  // Every prefix is itself valid: no cut splits a character.
  for (size_t n = 0; n <= 5; ++n) EXPECT_TRUE(utf8::is_valid(utf8::prefix(s, n))) << n;
}

TEST(Utf8, TrimsEveryWhiteSpaceCharacter) {
  const char32_t ws[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                         0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : ws) {
    EXPECT_TRUE(utf8::is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
    std::string s;
    utf8::append(s, c);
    s += "x y";
    utf8::append(s, c);
    EXPECT_EQ(utf8::trim(s), "x y") << std::hex << static_cast<uint32_t>(c);
  }
  // Not White_Space: zero-width space, BOM, NUL, U+180E (dropped in Unicode 6.3).
  for (char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0}, char32_t{0x180E}, char32_t{0x1F}}) {
    EXPECT_FALSE(utf8::is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(utf8::trim(" \t\n "), "");
  EXPECT_EQ(utf8::trim(""), "");
  EXPECT_EQ(utf8::trim_start("  a  "), "a  ");
  EXPECT_EQ(utf8::trim_end("  a  "), "  a");
  EXPECT_EQ(utf8::trim("\xE3\x80\x80\xC3\xA9\xE3\x80\x80"), "\xC3\xA9");
  // A stray byte at the end is not white space and stops the trim.
  EXPECT_EQ(utf8::trim_end("a \x80"), "a \x80");
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\x80z", "a" + R + "z"},
      {"\xC0\x80", R + R},                          // overlong lead never starts a sequence
      {"\xF0\x9F\x98", R},                          // truncated 4-byte form: one subpart
      {"\xF0\x9F\x98z", R + "z"},
      {"\xE2\x82", R},
      {"\xED\xA0\x80", R + R + R},                  // surrogate: E D then A0 is out of range
      {"\xE0\x80\x80", R + R + R},                  // overlong 3-byte
      {"\xF4\x90\x80\x80", R + R + R + R},          // above U+10FFFF
      {"\xF5\x80", R + R},
      {"\xFF", R},
      {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + R},
      {"\xF1\x80\x80\xE1\x80\xC0", R + R + R},      // Unicode's example, shortened
      {"Hello\xF0\x90\x80World", "Hello" + R + "World"},  // Rust's documented example
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8::is_valid(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, DecodeAndAppendRoundTrip) {
  for (char32_t c : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                     char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    utf8::append(s, c);
    size_t pos = 0;
    EXPECT_EQ(utf8::decode_at(s, pos), c);
    EXPECT_EQ(pos, s.size());
  }
  std::string s;
  utf8::append(s, 0xD800);
  EXPECT_EQ(s, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace pebbbblers
