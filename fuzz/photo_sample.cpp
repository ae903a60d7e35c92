// From decoded pixels to the fingerprint: the area average to 16 × 16, the orientation of the sample and
// the fingerprint values, on pictures described by the input.
//   bytes 0 and 1: width and height, 16 + the low 7 bits (16 to 143 pixels; the decoders give at least 16)
//   byte 2: bit 0 alpha (RGBA, else RGB), bits 1-4 the EXIF orientation (0 to 15), bit 5 rows bottom-up
//   then the pixels, repeated as far as the picture needs (all zero when none are given).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "check.h"
#include "scan/photos/photos.h"
#include "scan/photos/sample.h"

using namespace brenza::scan::photos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t width = 16u + (data[0] & 0x7Fu), height = 16u + (data[1] & 0x7Fu);
  const unsigned channels = (data[2] & 1u) != 0 ? 4 : 3;
  const int orientation = (data[2] >> 1) & 0xF;
  const bool bottom_up = (data[2] & 0x20u) != 0;
  const std::uint8_t* pixels = data + 3;
  const std::size_t given = size - 3;

  std::vector<std::uint8_t> picture(std::size_t{width} * height * channels, 0);
  for (std::size_t i = 0; given != 0 && i < picture.size(); ++i) picture[i] = pixels[i % given];

  AreaAverager averager(width, height);
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint32_t y = bottom_up ? height - 1 - r : r;
    averager.add_row(y, picture.data() + std::size_t{y} * width * channels, channels);
  }
  const Sample stored = averager.result();

  // Each sample value lies within the values it averages.
  std::uint8_t low[4] = {255, 255, 255, 255}, high[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < picture.size(); i += channels) {
    for (unsigned c = 0; c < channels; ++c) {
      low[c] = std::min(low[c], picture[i + c]);
      high[c] = std::max(high[c], picture[i + c]);
    }
  }
  if (channels == 3) low[3] = high[3] = 255;
  for (std::size_t i = 0; i < stored.size(); i += 4) {
    FUZZ_CHECK(stored[i + 3] >= low[3] && stored[i + 3] <= high[3]);
    if (channels == 3) {
      for (unsigned c = 0; c < 3; ++c) FUZZ_CHECK(stored[i + c] >= low[c] && stored[i + c] <= high[c]);
    }
  }

  const Sample shown = orient_sample(stored, orientation);
  // Turning keeps every pixel: the same values, rearranged.
  std::vector<std::uint32_t> before(stored.begin(), stored.end()), after(shown.begin(), shown.end());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  FUZZ_CHECK(before == after);

  PhotoFingerprint fingerprint;
  fill_from_sample(fingerprint, shown);
  for (const auto q : fingerprint.thumb) FUZZ_CHECK(q >= -96 && q <= 96);
  FUZZ_CHECK(fingerprint.mean_red <= 255 && fingerprint.mean_green <= 255 && fingerprint.mean_blue <= 255);
  return 0;
}
