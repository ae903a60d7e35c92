// The consent record on arbitrary bytes: only the very terms text counts as consent.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "license.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool holds = brenza::license::record_holds_terms(bytes);
  FUZZ_CHECK(holds == (bytes == brenza::terms_text));
  return 0;
}
