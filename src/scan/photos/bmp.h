// A small decoder of Windows bitmaps (BMP): 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed, with
// bit-field masks, or run-length encoded (RLE4, RLE8), stored bottom-up or top-down. The header is read
// on its own first, so a picture's size can be refused before any pixel is decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/result.h"

namespace brenza::scan::photos {

struct BmpHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 0;         // bits per pixel
  std::uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha
  bool top_down = false;
  std::uint64_t pixel_offset = 0;  // where the pixel data starts in the file
  std::uint64_t palette_offset = 0;
  std::uint32_t palette_entry = 4;  // bytes per palette entry (3 in the oldest header)
  std::uint32_t palette_size = 0;   // entries
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

// Reads and checks the file and information headers. Errors carry a short description of the fault.
Result<BmpHeader> read_bmp_header(std::string_view bytes);

// Decodes the pixels, calling `row(y, rgba)` once for every row (y counted from the top, rows in file
// order, so bottom-up files give the bottom row first) with `width` RGBA pixels (straight alpha).
// Pixels that a run-length encoded file skips are transparent.
Result<void> decode_bmp(std::string_view bytes, const BmpHeader& header,
                        const std::function<void(std::uint32_t y, const std::uint8_t* rgba)>& row);

}  // namespace brenza::scan::photos
