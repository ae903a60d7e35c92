// Decoding a photo held in memory down to its 16 × 16 sample: the format test on the leading bytes,
// libvips for JPEG, PNG and WebP, our own decoder for BMP, the size and frame-count limits checked on
// the header before any pixel is decoded.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.h"
#include "scan/photos/sample.h"

namespace brenza::scan::photos {

// "PNG", "JPEG", "BMP" or "WebP" from the leading bytes, or empty when they match none.
std::string_view detect_photo_format(std::string_view bytes);

struct DecodedSample {
  std::string_view format;
  std::uint32_t width = 0;  // as displayed
  std::uint32_t height = 0;
  Sample sample{};  // as displayed
};

// Errors carry the whole text shown to the user (kNotAnImage, or kCannotReadImage and the reason).
Result<DecodedSample> decode_photo_sample(std::string_view bytes);

// The largest JPEG shrink-on-load factor (1, 2, 4 or 8) that leaves at least 16 source pixels for each
// sample pixel in both directions, so that the area average still sees the whole picture's detail.
unsigned jpeg_shrink_for(std::uint32_t width, std::uint32_t height);

}  // namespace brenza::scan::photos
