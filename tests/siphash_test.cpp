/*
 * Checks SipHasher13 and its shortcuts against a second implementation written here. That
 * reference is first pinned to fixed digests, then serves as the yardstick for one-shot, split and
 * keyed hashing, over counted and pseudo-random messages. The typed writers are checked by
 * spelling out the bytes they should feed.
 */
#include "core/siphash.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace pebbbblers {
namespace {

// A plain reading of the published algorithm with c compression and d
// finalisation rounds, over a whole message at once.
uint64_t reference_siphash(int c, int d, uint64_t k0, uint64_t k1, const std::string& m) {
  // b must lie between 1 and 63, since a shift by 64 is undefined.
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  // Rounds down to whole blocks: 15 bytes give 8. The loop runs up to and including this offset,
  // so there is a last block even for an empty message.
  const size_t full = m.size() / 8 * 8;
  for (size_t i = 0; i <= full; i += 8) {
    uint64_t w = 0;
    if (i < full) {
      // Going through unsigned char stops a byte such as 0xFF from being sign-extended over the
      // higher bytes of the word.
      for (int b = 0; b < 8; ++b) w |= uint64_t{static_cast<unsigned char>(m[i + b])} << (8 * b);
    } else {
      for (size_t b = 0; b < m.size() - full; ++b)
        w |= uint64_t{static_cast<unsigned char>(m[i + b])} << (8 * b);
      // The tail has at most seven bytes, so the top byte is free for the length modulo 256.
      w |= uint64_t{m.size() & 0xff} << 56;
    }
    v3 ^= w;
    for (int r = 0; r < c; ++r) round();
    v0 ^= w;
  }
  v2 ^= 0xff;
  for (int r = 0; r < d; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string counting(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// The key bytes 00 to 0f as two words, lowest byte first.
constexpr uint64_t kK0 = 0x0706050403020100ULL, kK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, ReferenceMatchesPublishedVectors) {
  // SipHash-2-4, key 00..0f, message 00..(n-1): the reference's table and the paper's example.
  EXPECT_EQ(reference_siphash(2, 4, kK0, kK1, counting(0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(reference_siphash(2, 4, kK0, kK1, counting(1)), 0x74f839c593dc67fdULL);
  EXPECT_EQ(reference_siphash(2, 4, kK0, kK1, counting(2)), 0x0d6c8009d9a94f5aULL);
  EXPECT_EQ(reference_siphash(2, 4, kK0, kK1, counting(3)), 0x85676696d7fb7e2dULL);
  EXPECT_EQ(reference_siphash(2, 4, kK0, kK1, counting(15)), 0xa129ca6149be45e5ULL);
  // SipHash-1-3, same key, empty message.
  EXPECT_EQ(reference_siphash(1, 3, kK0, kK1, counting(0)), 0xabac0158050fc4dcULL);
}

TEST(SipHash, MatchesReferenceForEveryLengthAndSplit) {
  // Lengths 0 to 63 cover each tail size from 0 to 7 with up to seven whole blocks before it.
  // Steps of 3 in cut put the split at varying offsets within a block.
  for (size_t n = 0; n < 64; ++n) {
    const std::string m = counting(n);
    SipHasher13 keyed(kK0, kK1);
    keyed.write(m);
    EXPECT_EQ(keyed.finish(), reference_siphash(1, 3, kK0, kK1, m)) << n;
    EXPECT_EQ(siphash13(m), reference_siphash(1, 3, 0, 0, m)) << n;
    // Split writes give the digest of the concatenation.
    for (size_t cut = 0; cut <= n; cut += 3) {
      SipHasher13 h;
      h.write(m.substr(0, cut));
      h.write_u8(0);
      h.write(m.substr(cut));
      EXPECT_EQ(h.finish(), siphash13(m.substr(0, cut) + std::string(1, '\0') + m.substr(cut)));
    }
  }
  // The fixed seed gives the same 200 messages, of 0 to 299 bytes, on each run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string m(rng() % 300, '\0');
    for (auto& ch : m) ch = static_cast<char>(rng());
    EXPECT_EQ(siphash13(m), reference_siphash(1, 3, 0, 0, m));
  }
}

TEST(SipHash, KeysZeroKnownValues) {
  EXPECT_EQ(siphash13(""), reference_siphash(1, 3, 0, 0, ""));
  // A literal digest also catches a change made to both implementations alike.
  EXPECT_EQ(siphash13(""), 0xd1fba762150c532cULL);
}

TEST(SipHash, TypedWritersFeedRustHasherBytes) {
  SipHasher13 h;
  // write_str adds an 0xFF byte after the text and write_u64 sends the lowest byte first, so 3 + 1
  // + 8 makes the 12 bytes below.
  h.write_str("abc");
  h.write_u64(0x0102030405060708ULL);
  EXPECT_EQ(h.finish(), siphash13(std::string("abc\xFF\x08\x07\x06\x05\x04\x03\x02\x01", 12)));
  // The literal contains zero bytes, so the length 16 must be given or the string would stop at
  // the first one.
  EXPECT_EQ(siphash13_u64_pair(1, 2),
            siphash13(std::string("\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0", 16)));
  SipHasher13 len;
  len.write_len(3);
  EXPECT_EQ(len.finish(), siphash13(std::string("\x03\0\0\0\0\0\0\0", 8)));
  // finish() leaves the hasher usable.
  SipHasher13 twice;
  twice.write("ab");
  (void)twice.finish();
  twice.write("c");
  EXPECT_EQ(twice.finish(), siphash13("abc"));
}

}  // namespace
}  // namespace pebbbblers
