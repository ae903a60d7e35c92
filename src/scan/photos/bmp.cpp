// Windows bitmap decoding. Every offset and length read from the file is checked against the file's
// size before it is used; arithmetic on them is 64-bit.
#include "scan/photos/bmp.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>
#include <vector>

namespace brenza::scan::photos {

namespace {

// The values of the header's compression field that the decoder tells apart. Any other value fails
// the supported check in read_bmp_header.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

Error fault(const char* text) { return Error::message(text); }
Error truncated() { return fault("datos BMP incompletos"); }

// Reads a little-endian 16-bit value. The caller must have checked that both bytes lie within `b`.
// u32 below joins two of these, low half first.
std::uint32_t u16(std::string_view b, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(b[at])} | std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 8;
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// One channel of a bit-field pixel, scaled to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint32_t max = 0;
  // The shift is the mask's trailing zero bits and max is the mask moved down by it. For example,
  // 0x7C00 gives shift 10 and max 31. A zero mask leaves max at 0, so the channel reports
  // `absent`.
  explicit Channel(std::uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = static_cast<unsigned>(std::countr_zero(mask));
    max = mask >> shift;
  }
  std::uint8_t operator()(std::uint32_t pixel, std::uint8_t absent) const {
    if (max == 0) return absent;
    const std::uint64_t v = (pixel & mask) >> shift;
    // Scales to 0..255 rounding to nearest. For example, a 5-bit value of 16 gives (16*255+15)/31
    // = 132.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Palette {
  std::vector<std::uint8_t> rgba;  // 4 bytes per entry
  void put(std::uint8_t* out, std::uint32_t index) const {
    // The index is widened to size_t before it is multiplied, so a large index cannot wrap the
    // bound check.
    if (std::size_t{index} * 4 + 4 > rgba.size()) {  // an index past the palette shows as black
      out[0] = out[1] = out[2] = 0;
      out[3] = 255;
      return;
    }
    std::copy_n(rgba.data() + std::size_t{index} * 4, 4, out);
  }
};

// Palette entries are stored blue, green, red (plus a fourth byte in 4-byte entries) and are
// turned into RGBA with alpha 255. Indexing needs no checks because read_bmp_header already
// bounded the whole palette against the file size.
Palette read_palette(std::string_view bytes, const BmpHeader& h) {
  Palette p;
  p.rgba.resize(std::size_t{h.palette_size} * 4);
  for (std::uint32_t i = 0; i < h.palette_size; ++i) {
    const std::size_t at = h.palette_offset + std::size_t{i} * h.palette_entry;
    p.rgba[i * 4 + 0] = static_cast<std::uint8_t>(bytes[at + 2]);
    p.rgba[i * 4 + 1] = static_cast<std::uint8_t>(bytes[at + 1]);
    p.rgba[i * 4 + 2] = static_cast<std::uint8_t>(bytes[at]);
    p.rgba[i * 4 + 3] = 255;
  }
  return p;
}

Result<void> decode_plain(std::string_view bytes, const BmpHeader& h, const Palette& palette,
                          const std::function<void(std::uint32_t, const std::uint8_t*)>& row) {
  // `used` is the bytes a row's pixels fill and `stride` is that row rounded up to 4 bytes. For
  // example, width 3 at 24 bits gives used 9 and stride 12.
  const std::uint64_t used = (std::uint64_t{h.width} * h.bits + 7) / 8;
  const std::uint64_t stride = (std::uint64_t{h.width} * h.bits + 31) / 32 * 4;
  // The last row need not carry its padding.
  if (h.pixel_offset + stride * (h.height - 1) + used > bytes.size()) return truncated();

  std::uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
  // Uncompressed 16- and 32-bit pixels ignore any masks in the header and use fixed 5-5-5 and
  // 8-8-8 layouts.
  if (h.compression == kRgb && h.bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
  } else if (h.compression == kRgb && h.bits == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;  // the fourth byte is unused
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

  std::vector<std::uint8_t> out(std::size_t{h.width} * 4);
  for (std::uint32_t r = 0; r < h.height; ++r) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(bytes.data() + h.pixel_offset + stride * r);
    std::uint8_t* dst = out.data();
    for (std::uint32_t x = 0; x < h.width; ++x, dst += 4) {
      switch (h.bits) {
        // For 1-bit pixels the most significant bit is the leftmost pixel. For 4-bit pixels the
        // high nibble comes first.
        case 1: palette.put(dst, (src[x / 8] >> (7 - x % 8)) & 1u); break;
        case 4: palette.put(dst, (src[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFu); break;
        case 8: palette.put(dst, src[x]); break;
        case 24:
          dst[0] = src[3 * x + 2], dst[1] = src[3 * x + 1], dst[2] = src[3 * x], dst[3] = 255;
          break;
        default: {  // 16 and 32 bits through their masks
          const std::uint32_t v = h.bits == 16 ? u16(bytes, h.pixel_offset + stride * r + 2 * x)
                                               : u32(bytes, h.pixel_offset + stride * r + 4 * std::uint64_t{x});
          // A channel without a mask gives 0 for colour and 255 for alpha, so pictures with no
          // alpha mask come out opaque.
          dst[0] = red(v, 0), dst[1] = green(v, 0), dst[2] = blue(v, 0), dst[3] = alpha(v, 255);
        }
      }
    }
    // Rows are numbered from the top. In a bottom-up file, file row 0 becomes y = height-1.
    row(h.top_down ? r : h.height - 1 - r, out.data());
  }
  return {};
}

// Run-length encoded rows, always stored bottom-up.
Result<void> decode_rle(std::string_view bytes, const BmpHeader& h, const Palette& palette,
                        const std::function<void(std::uint32_t, const std::uint8_t*)>& row) {
  const bool four = h.compression == kRle4;
  std::vector<std::uint8_t> line(std::size_t{h.width} * 4, 0);
  std::uint32_t r = 0;  // file row, from the bottom
  std::uint64_t x = 0;
  // Emits the current line only while rows remain. It then clears the line to zeros, which are
  // transparent black, so pixels the stream skips stay transparent.
  auto flush = [&] {
    if (r < h.height) row(h.height - 1 - r, line.data());
    std::fill(line.begin(), line.end(), 0);
    ++r;
  };
  // Pixels past the width are dropped, but x still advances.
  auto put = [&](std::uint32_t index) {
    if (x < h.width) palette.put(line.data() + x * 4, index);
    ++x;
  };
  std::uint64_t at = h.pixel_offset;
  auto byte = [&](std::uint64_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  while (r < h.height) {
    if (at + 2 > bytes.size()) return truncated();
    const std::uint32_t count = byte(at), value = byte(at + 1);
    at += 2;
    if (count > 0) {  // a run of one index, or of two alternating ones
      // In RLE4 the run alternates the high and low nibble. For example, count 5 with value 0x12
      // gives 1,2,1,2,1.
      for (std::uint32_t i = 0; i < count; ++i) put(four ? (i % 2 == 0 ? value >> 4 : value & 0xFu) : value);
      continue;
    }
    if (value == 0) {  // end of line
      flush();
      x = 0;
    } else if (value == 1) {  // end of the picture
      break;
    } else if (value == 2) {  // move right and up
      if (at + 2 > bytes.size()) return truncated();
      const std::uint32_t dx = byte(at), dy = byte(at + 1);
      at += 2;
      // A delta emits dy rows and moves x right by dx. x is not reset, so the column carries over
      // to the row it lands in.
      for (std::uint32_t i = 0; i < dy && r < h.height; ++i) flush();
      x += dx;
    } else {  // `value` indexes given one by one, padded to a whole number of 16-bit words
      // In RLE4 two indexes share a byte, so 5 indexes take 3 bytes. The following step pads those
      // 3 to 4.
      const std::uint64_t length = four ? (value + 1) / 2 : value;
      if (at + length > bytes.size()) return truncated();
      for (std::uint32_t i = 0; i < value; ++i) {
        put(four ? (i % 2 == 0 ? byte(at + i / 2) >> 4 : byte(at + i / 2) & 0xFu) : byte(at + i));
      }
      at += length + (length % 2);
    }
  }
  while (r < h.height) flush();  // rows the picture ended before are transparent
  return {};
}

}  // namespace

Result<BmpHeader> read_bmp_header(std::string_view bytes) {
  // 26 bytes cover the 14-byte file header and the smallest, 12-byte, information header. The
  // information header's size is at offset 14.
  if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') return truncated();
  BmpHeader h;
  h.pixel_offset = u32(bytes, 10);
  const std::uint32_t info = u32(bytes, 14);
  std::uint32_t colours_used = 0;
  // Sizes here are unsigned 16-bit values, so such a file is always bottom-up.
  if (info == 12) {  // the oldest header: 16-bit sizes, 3-byte palette entries
    h.width = u16(bytes, 18);
    h.height = u16(bytes, 20);
    h.bits = static_cast<std::uint16_t>(u16(bytes, 24));
    h.palette_entry = 3;
    h.palette_offset = 26;
  } else if (info == 40 || info == 52 || info == 56 || info == 108 || info == 124) {
    // The whole information header must be present before any of its fields is read.
    if (bytes.size() < 14 + std::uint64_t{info}) return truncated();
    const auto width = static_cast<std::int32_t>(u32(bytes, 18));
    const auto height = static_cast<std::int32_t>(u32(bytes, 22));
    // A negative height marks a top-down file. The most negative value is refused because negating
    // it would overflow.
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) {
      return fault("tamaño BMP no válido");
    }
    h.width = static_cast<std::uint32_t>(width);
    h.top_down = height < 0;
    h.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    h.bits = static_cast<std::uint16_t>(u16(bytes, 28));
    h.compression = u32(bytes, 30);
    colours_used = u32(bytes, 46);
    h.palette_offset = 14 + std::uint64_t{info};
    // With a 40-byte header the masks follow it, so the palette starts after them. Larger headers
    // hold the masks inside, with an alpha mask only from 56 bytes up.
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
      const unsigned count = h.compression == kAlphaBitFields ? 4 : 3;
      if (info == 40) {  // the masks follow the header
        if (bytes.size() < 54 + 4 * count) return truncated();
        for (unsigned i = 0; i < count; ++i) h.masks[i] = u32(bytes, 54 + 4 * i);
        h.palette_offset += 4 * count;
      } else {
        for (unsigned i = 0; i < 3; ++i) h.masks[i] = u32(bytes, 54 + 4 * i);
        if (info >= 56) h.masks[3] = u32(bytes, 66);
      }
    }
  } else {
    return fault("cabecera BMP no admitida");
  }
  // This catches a zero width or height from the 12-byte header, which the branch above does not
  // test.
  if (h.width == 0 || h.height == 0) return fault("tamaño BMP no válido");

  const bool plain = h.compression == kRgb;
  const bool fields = h.compression == kBitFields || h.compression == kAlphaBitFields;
  const bool supported = (plain && (h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 ||
                                    h.bits == 32)) ||
                         (fields && (h.bits == 16 || h.bits == 32)) || (h.compression == kRle8 && h.bits == 8) ||
                         (h.compression == kRle4 && h.bits == 4);
  if (!supported) return fault("formato BMP no admitido");
  if (fields && (h.masks[0] == 0 || h.masks[1] == 0 || h.masks[2] == 0)) return fault("máscaras BMP no válidas");
  // Only the run-length encoded kinds are refused here, since they are stored bottom-up.
  if (h.top_down && !plain && !fields) return fault("un BMP comprimido no puede guardarse de arriba abajo");

  if (h.bits <= 8) {
    const std::uint32_t full = 1u << h.bits;
    // A count of zero or above 2^bits means a full palette. For example, 8 bits with a count of
    // 300 gives 256 entries.
    h.palette_size = colours_used == 0 || colours_used > full ? full : colours_used;
    if (h.palette_offset + std::uint64_t{h.palette_size} * h.palette_entry > bytes.size()) return truncated();
  }
  return h;
}

Result<void> decode_bmp(std::string_view bytes, const BmpHeader& header,
                        const std::function<void(std::uint32_t, const std::uint8_t*)>& row) {
  // The start of the pixel data must lie inside the file before either decoder reads from it.
  if (header.pixel_offset >= bytes.size()) return truncated();
  // Only pictures of 8 bits or fewer use a palette. The others pass an empty one that no pixel
  // reads.
  const Palette palette = header.bits <= 8 ? read_palette(bytes, header) : Palette{};
  if (header.compression == kRle8 || header.compression == kRle4) return decode_rle(bytes, header, palette, row);
  return decode_plain(bytes, header, palette, row);
}

}  // namespace brenza::scan::photos
