// The BMP decoder on arbitrary bytes: the header reader, then the pixel decoder into the area average,
// as a photo scan decodes a file. Each row must come once, inside the picture.
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.h"
#include "scan/photos/bmp.h"
#include "scan/photos/decode.h"
#include "scan/photos/photos.h"
#include "scan/photos/sample.h"

using namespace brenza::scan::photos;

namespace {
// Pictures the scan accepts may hold 64 million pixels; the fuzzer keeps to smaller ones so that each run
// stays short. The limit is the scan's own beyond this.
constexpr std::uint64_t kFuzzPixels = 1u << 16;
volatile std::uint64_t sink;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto header = read_bmp_header(bytes);
  if (!header) return 0;
  FUZZ_CHECK(header->width > 0 && header->height > 0);
  if (std::uint64_t{header->width} * header->height > kFuzzPixels) return 0;

  std::vector<std::uint8_t> seen(header->height, 0);
  const bool sampled = header->width >= kMinSide && header->height >= kMinSide;
  AreaAverager averager(sampled ? header->width : kMinSide, sampled ? header->height : kMinSide);
  std::uint64_t checksum = 0;
  auto decoded = decode_bmp(bytes, *header, [&](std::uint32_t y, const std::uint8_t* rgba) {
    FUZZ_CHECK(y < header->height);
    FUZZ_CHECK(seen[y] == 0);
    seen[y] = 1;
    // Every pixel of the row is readable.
    for (std::uint32_t x = 0; x < header->width * 4; ++x) checksum += rgba[x];
    if (sampled) averager.add_row(y, rgba, 4);
  });
  if (decoded && sampled) {
    // Whole pictures are taken by the scan: the same path end to end.
    const Sample sample = averager.result();
    PhotoFingerprint fingerprint;
    fill_from_sample(fingerprint, sample);
    if (detect_photo_format(bytes) == "BMP") {
      auto whole = decode_photo_sample(bytes);
      FUZZ_CHECK(whole.ok());
      FUZZ_CHECK(whole->sample == sample);
    }
  }
  if (decoded) {
    for (const auto row : seen) FUZZ_CHECK(row == 1);
  }
  sink = checksum;
  return 0;
}
