#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds, 64-bit
// result) with both keys 0. Canned-line seeds and picks depend on it being
// bit-exact with the published algorithm, so a session shows the same line on
// every machine.
//
// The digest is taken over the concatenation of everything written, however
// it is split into writes. The typed writers fix how values become bytes;
// the seeds are made like this:
//
//   // seed = digest of: session id bytes, one 0xFF byte, 8 bytes LE of now
//   SipHasher13 h;
//   h.write_str(session_id);   // the UTF-8 bytes, then 0xFF
//   h.write_u64(now_ms);       // 8 bytes, little-endian
//   uint64_t seed = h.finish();
//
//   // pick = digest of: seed as 8 LE bytes, then step as 8 LE bytes
//   uint64_t h2 = siphash13_u64_pair(seed, step);
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pebbbblers {

class SipHasher13 {
 public:
  SipHasher13() = default;
  SipHasher13(uint64_t k0, uint64_t k1);

  // Raw bytes, no terminator or length.
  void write(const void* data, size_t len);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  void write_u8(uint8_t v) { write(&v, 1); }
  // 8 bytes, little-endian, on every machine.
  void write_u64(uint64_t v);
  // The bytes of the text, then one 0xFF byte, so "ab"+"c" and "a"+"bc" differ.
  void write_str(std::string_view text);
  // A length prefix as 8 little-endian bytes, written before a list's
  // items so that lists of different lengths never run together.
  void write_len(size_t n) { write_u64(static_cast<uint64_t>(n)); }

  // The digest of everything written so far; the hasher stays usable.
  uint64_t finish() const;

 private:
  void compress(uint64_t m);

  uint64_t v0_ = 0x736f6d6570736575ULL;
  uint64_t v1_ = 0x646f72616e646f6dULL;
  uint64_t v2_ = 0x6c7967656e657261ULL;
  uint64_t v3_ = 0x7465646279746573ULL;
  uint64_t tail_ = 0;    // pending bytes, little-endian
  size_t ntail_ = 0;     // how many bytes of tail_ are pending
  uint64_t length_ = 0;  // total bytes written
};

// Digest of a byte string, keys 0.
uint64_t siphash13(std::string_view bytes);
// Digest of two u64 written as 16 little-endian bytes, keys 0.
uint64_t siphash13_u64_pair(uint64_t a, uint64_t b);

}  // namespace pebbbblers
