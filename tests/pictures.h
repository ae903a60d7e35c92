// Small pictures made by libvips for the scan tests: one pattern in several colour casts, and a picture of
// another layout.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scan/photos/photos.h"

namespace brenza::test {

// A 160 × 120 PNG. Every channel lies in 40..180 before `cast` is added to all three, so a cast changes the
// mean colour by exactly `cast` and nothing else. `other` draws blocks instead of the gradient and disc.
inline std::string picture_png(int cast, bool other = false) {
  EXPECT_TRUE(scan::photos::start_image_library().ok());
  constexpr int kWidth = 160, kHeight = 120;
  std::vector<std::uint8_t> rgb(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double u = double(x) / kWidth, v = double(y) / kHeight;
      int r, g, b;
      if (other) {
        const bool block = ((x / 20) + (y / 30)) % 2 == 0;
        r = block ? 170 : 50, g = block ? 60 : 160, b = 110;
      } else {
        const bool disc = (u - 0.3) * (u - 0.3) + (v - 0.6) * (v - 0.6) < 0.04;
        r = disc ? 175 : 40 + int(120 * u), g = disc ? 60 : 60 + int(110 * v), b = u > 0.7 && v < 0.3 ? 170 : 90;
      }
      std::uint8_t* at = rgb.data() + (y * kWidth + x) * 3;
      at[0] = std::uint8_t(r + cast), at[1] = std::uint8_t(g + cast), at[2] = std::uint8_t(b + cast);
    }
  }
  VipsImage* raw = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
  VipsImage* tagged = nullptr;
  EXPECT_EQ(vips_copy(raw, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
  g_object_unref(raw);
  void* data = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(vips_pngsave_buffer(tagged, &data, &size, nullptr), 0) << vips_error_buffer();
  g_object_unref(tagged);
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

// The same pattern as a JPEG.
inline std::string picture_jpeg(int cast) {
  const std::string png = picture_png(cast);
  VipsImage* image = nullptr;
  EXPECT_EQ(vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &image, nullptr), 0);
  void* data = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(vips_jpegsave_buffer(image, &data, &size, "Q", 95, nullptr), 0) << vips_error_buffer();
  g_object_unref(image);
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

}  // namespace brenza::test
