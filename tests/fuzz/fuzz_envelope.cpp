// The hook socket's line: the version probe, then the envelope.
#include "core/envelope.hpp"
#include "fuzz_support.hpp"

using namespace pebbbblers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)decode_version_probe(text);
  auto envelope = decode_envelope(text);
  if (envelope) (void)envelope->event.dump();
  return 0;
}
