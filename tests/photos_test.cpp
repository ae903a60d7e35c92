// Photo fingerprints: the format test, decoding and its limits, the area average, orientation, our BMP
// decoder against libvips, comparison, the bucket keys and the checked read of a photo file. Every
// picture is made by the test, through libvips or byte by byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "platform/identity.h"
#include "scan/photos/bmp.h"
#include "scan/photos/decode.h"
#include "scan/photos/photos.h"
#include "scan/photos/sample.h"
#include "test_support.h"

namespace brenza::scan::photos {
namespace {

using test::TempDir;
using test::write_file;

// ---- pictures -------------------------------------------------------------------------------------------

// RGBA pixels, row-major.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // Byte offset of pixel (x, y) is (y * width + x) * 4, computed in size_t so large pictures do
  // not overflow int. For example, in a picture 16 wide, pixel (3, 2) starts at byte (2 * 16 + 3)
  // * 4 = 140.
  std::uint8_t* at(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// colour is called once per pixel, row by row, left to right. random_pixels relies on that fixed
// order, so one seed always gives one picture.
Pixels make_pixels(int width, int height, const std::function<std::array<std::uint8_t, 4>(int, int)>& colour) {
  Pixels p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto c = colour(x, y);
      std::copy(c.begin(), c.end(), p.at(x, y));
    }
  }
  return p;
}

// Deleter for the unique_ptr: each Image drops its libvips reference when it goes out of scope.
struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// A libvips image of the pixels: 4 bands, or 3 when `opaque`.
Image to_image(const Pixels& p, bool opaque = false) {
  // The pixels are copied into the image, so it does not depend on p staying alive. The copy is
  // then tagged sRGB so that savers and colour conversions treat the bands as colour.
  Image raw(vips_image_new_from_memory_copy(p.rgba.data(), p.rgba.size(), p.width, p.height, 4, VIPS_FORMAT_UCHAR));
  VipsImage* tagged = nullptr;
  EXPECT_EQ(vips_copy(raw.get(), &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
  Image rgba(tagged);
  if (!opaque) return rgba;
  VipsImage* rgb = nullptr;
  // Keeps bands 0 to 2 and drops the alpha band.
  EXPECT_EQ(vips_extract_band(rgba.get(), &rgb, 0, "n", 3, nullptr), 0);
  return Image(rgb);
}

// The bytes a libvips save call wrote (call it first, then this: its arguments are read after the call).
std::string take_buffer(int rc, void* data, std::size_t size) {
  EXPECT_EQ(rc, 0) << vips_error_buffer();
  // The bytes are copied out before g_free releases the buffer that libvips allocated.
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

std::string png_of(const Pixels& p, bool opaque = false) {
  Image image = to_image(p, opaque);
  void* data = nullptr;
  std::size_t size = 0;
  const int rc = vips_pngsave_buffer(image.get(), &data, &size, nullptr);
  return take_buffer(rc, data, size);
}

std::string jpeg_of(const Pixels& p, int quality = 95, int orientation = 0) {
  // JPEG holds no alpha, so the image is always three bands. Orientation 0 writes no orientation
  // tag.
  Image image = to_image(p, true);
  if (orientation != 0) vips_image_set_int(image.get(), VIPS_META_ORIENTATION, orientation);
  void* data = nullptr;
  std::size_t size = 0;
  const int rc = vips_jpegsave_buffer(image.get(), &data, &size, "Q", quality, nullptr);
  return take_buffer(rc, data, size);
}

// A uniform picture of any size, made without holding it in memory.
std::string uniform_jpeg(int width, int height) {
  VipsImage* black = nullptr;
  // vips_black builds its pixels on demand while the save runs, which lets the 8000 × 8000 case
  // exist without an 8000 × 8000 buffer.
  EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
  Image image(black);
  void* data = nullptr;
  std::size_t size = 0;
  const int rc = vips_jpegsave_buffer(image.get(), &data, &size, nullptr);
  return take_buffer(rc, data, size);
}

// libvips's own decode of a PNG, as RGBA.
Pixels decode_png(const std::string& png) {
  VipsImage* loaded = nullptr;
  EXPECT_EQ(vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &loaded, nullptr), 0);
  Image image(loaded);
  // A three-band PNG gets an opaque alpha band of 255, so its bytes line up with the RGBA rows of
  // the other decoders.
  if (vips_image_get_bands(image.get()) == 3) {
    VipsImage* with_alpha = nullptr;
    EXPECT_EQ(vips_bandjoin_const1(image.get(), &with_alpha, 255, nullptr), 0);
    image.reset(with_alpha);
  }
  Pixels p{vips_image_get_width(image.get()), vips_image_get_height(image.get()), {}};
  std::size_t size = 0;
  void* data = vips_image_write_to_memory(image.get(), &size);
  p.rgba.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  g_free(data);
  return p;
}

Pixels random_pixels(int width, int height, unsigned seed, bool with_alpha) {
  std::mt19937 random(seed);
  // Four draws per pixel, in row order. When with_alpha is false, the fourth draw is skipped and
  // alpha is 255.
  return make_pixels(width, height, [&](int, int) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                       static_cast<std::uint8_t>(random()),
                                       with_alpha ? static_cast<std::uint8_t>(random()) : std::uint8_t{255}};
  });
}

// A smooth picture with some shapes: what a photo's sample looks like.
Pixels scene(int width, int height) {
  return make_pixels(width, height, [&](int x, int y) {
    const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
    // The disc has radius 0.2 (0.04 is its square), centred at (0.3, 0.6). The top-right corner is
    // blue and the rest is a gradient. For example, at u = v = 0.5 the squared distance is 0.05,
    // so the point is outside the disc and red is 40 + 75 = 115.
    const bool disc = (u - 0.3) * (u - 0.3) + (v - 0.6) * (v - 0.6) < 0.04;
    const auto r = static_cast<std::uint8_t>(disc ? 230 : 40 + 150 * u);
    const auto g = static_cast<std::uint8_t>(disc ? 60 : 60 + 120 * v);
    const auto b = static_cast<std::uint8_t>(u > 0.7 && v < 0.3 ? 220 : 90);
    return std::array<std::uint8_t, 4>{r, g, b, 255};
  });
}

// The CRC-32 of PNG chunks.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    // Bitwise reflected CRC-32 with polynomial 0xEDB88320. 0u - (crc & 1) is all ones when the low
    // bit is set and zero otherwise, so the polynomial is applied only then.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The whole text of a refusal for size or frame count: the read error followed by the limits
// reason.
const std::string kLimitsError = std::string(kCannotReadImage) + std::string(kImageLimits);

// ---- BMP writing ------------------------------------------------------------------------------------------

void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct BmpVariant {
  const char* name;
  std::uint16_t bits;
  // Compression 3 takes its colour layout from the mask words written after or inside the header.
  std::uint32_t compression;  // 0, 1 (RLE8), 2 (RLE4), 3 (bit fields)
  bool top_down;
  // A 12-byte header uses 16-bit sizes and 3-byte palette entries. A 124-byte header carries the
  // four masks inside itself.
  std::uint32_t info_size;  // 12, 40 or 124
};

// Palette index of a pixel: the pictures of palette variants use only palette colours.
std::array<std::uint8_t, 4> palette_colour(unsigned index) {
  // Products wrap modulo 256 through the casts. For example, index 2 gives (74, 233, 202, 255).
  return {static_cast<std::uint8_t>(index * 37), static_cast<std::uint8_t>(255 - index * 11),
          static_cast<std::uint8_t>(index * 101), 255};
}

unsigned palette_index(int x, int y, unsigned colours) {
  // Runs of equal pixels (for the run-length variants) mixed with single ones.
  return static_cast<unsigned>((x / 5 + y * 3 + (x % 7 == 0 ? x : 0)) % static_cast<int>(colours));
}

// Encodes one row of palette indexes as RLE8 or RLE4: runs where pixels repeat, absolute mode elsewhere.
void encode_rle_row(std::string& out, const std::vector<unsigned>& row, bool four) {
  std::size_t x = 0;
  while (x < row.size()) {
    std::size_t run = 1;
    while (x + run < row.size() && row[x + run] == row[x] && run < 255) ++run;
    // Runs of three or more, and the last one or two pixels of a row, go out as runs. A literal
    // group needs at least three pixels, because 0 followed by 0, 1 or 2 is an escape code.
    if (run >= 3 || row.size() - x < 3) {
      out += static_cast<char>(run);
      out += static_cast<char>(four ? (row[x] << 4 | row[x]) : row[x]);
      x += run;
      continue;
    }
    std::size_t n = 0;  // literal pixels until the next run of three
    // The literal stops just before three equal pixels, so those can be sent as a run.
    while (x + n < row.size() && n < 255 &&
           !(x + n + 2 < row.size() && row[x + n] == row[x + n + 1] && row[x + n] == row[x + n + 2])) {
      ++n;
    }
    // Only reached with at least three pixels left, so n becomes 3.
    if (n < 3) n = std::min<std::size_t>(3, row.size() - x);
    out += '\0';
    out += static_cast<char>(n);
    std::string literal;
    for (std::size_t i = 0; i < n; ++i) {
      if (!four) {
        literal += static_cast<char>(row[x + i]);
      } else if (i % 2 == 0) {
        literal += static_cast<char>(row[x + i] << 4);
      } else {
        // An odd pixel fills the low nibble of the byte started by the pixel before it.
        literal.back() = static_cast<char>(literal.back() | static_cast<char>(row[x + i]));
      }
    }
    // A literal group is padded to an even byte count, as the format aligns it to 16 bits.
    if (literal.size() % 2) literal += '\0';
    out += literal;
    x += n;
  }
}

// The BMP file of a picture in the given variant, and the picture it holds (palette variants use their
// own colours; 32-bit plain files hold garbage in the unused fourth byte, which must not show).
std::pair<std::string, Pixels> write_bmp(const BmpVariant& v, int width, int height, const Pixels* given = nullptr) {
  const unsigned colours = v.bits <= 8 ? 1u << v.bits : 0;
  // Palette variants draw from palette_index, so every pixel is a palette colour. Other variants
  // use the given picture, or seeded noise whose alpha varies only for 32-bit bit fields, the one
  // variant here with an alpha mask.
  Pixels picture = colours  ? make_pixels(width, height, [&](int x, int y) { return palette_colour(palette_index(x, y, colours)); })
                   : given ? *given
                           : random_pixels(width, height, 7, v.compression == 3 && v.bits == 32);
  std::string palette;
  for (unsigned i = 0; i < colours; ++i) {
    const auto c = palette_colour(i);
    // Palette entries are stored blue, green, red. A reserved fourth byte follows, except under
    // the 12-byte header.
    palette += static_cast<char>(c[2]);
    palette += static_cast<char>(c[1]);
    palette += static_cast<char>(c[0]);
    if (v.info_size != 12) palette += '\0';
  }
  std::string masks;
  if (v.compression == 3) {
    const bool b16 = v.bits == 16;
    // The masks are 5-6-5 for 16 bits, and 8-8-8-8 with alpha in the top byte for 32 bits.
    const std::uint32_t m[4] = {b16 ? 0xF800u : 0x00FF0000u, b16 ? 0x07E0u : 0x0000FF00u, b16 ? 0x001Fu : 0x000000FFu,
                                b16 ? 0u : 0xFF000000u};
    // A 40-byte header is followed by three masks. A 124-byte header takes all four inside it (see
    // below).
    for (unsigned i = 0; i < (v.info_size == 40 ? 3u : 4u); ++i) put32(masks, m[i]);
    if (b16) {  // 5-6-5: the picture keeps only what the masks can hold, scaled back as a decoder does
      for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        auto scale = [](unsigned value, unsigned bits) {
          const unsigned max = (1u << bits) - 1, kept = value >> (8 - bits);
          // Keeps the top bits and scales them back to 0–255, rounding. For example, 200 with 5
          // bits keeps 25, and (25 * 255 + 15) / 31 = 206.
          return static_cast<std::uint8_t>((kept * 255 + max / 2) / max);
        };
        picture.rgba[i] = scale(picture.rgba[i], 5);
        picture.rgba[i + 1] = scale(picture.rgba[i + 1], 6);
        picture.rgba[i + 2] = scale(picture.rgba[i + 2], 5);
      }
    }
  }
  std::string data;
  for (int r = 0; r < height; ++r) {
    // Rows are stored bottom-up unless top_down: file row r holds picture row height - 1 - r.
    const int y = v.top_down ? r : height - 1 - r;
    if (v.compression == 1 || v.compression == 2) {
      std::vector<unsigned> row;
      for (int x = 0; x < width; ++x) row.push_back(palette_index(x, y, colours));
      encode_rle_row(data, row, v.compression == 2);
      // The end-of-line escape 0, 0 closes each run-length row.
      data += std::string("\0\0", 2);
      continue;
    }
    std::string line;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      switch (v.bits) {
        case 1:
          // One byte per eight pixels, with the leftmost pixel in the highest bit.
          if (x % 8 == 0) line += '\0';
          line.back() = static_cast<char>(line.back() | (palette_index(x, y, colours) << (7 - x % 8)));
          break;
        case 4:
          if (x % 2 == 0) line += static_cast<char>(palette_index(x, y, colours) << 4);
          else line.back() = static_cast<char>(line.back() | static_cast<char>(palette_index(x, y, colours)));
          break;
        case 8: line += static_cast<char>(palette_index(x, y, colours)); break;
        // The picture was already scaled to 5-6-5, so shifting right recovers exactly the kept
        // bits.
        case 16: put16(line, (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3); break;
        case 24: line += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])}; break;
        case 32:
          line += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]),
                   static_cast<char>(v.compression == 3 ? p[3] : 0x5A)};
          break;
      }
    }
    while (line.size() % 4) line += '\0';
    // Each row has been padded to a multiple of four bytes.
    data += line;
  }
  // The end-of-bitmap escape 0, 1 closes the run-length data.
  if (v.compression == 1 || v.compression == 2) data += std::string("\0\1", 2);

  std::string info;
  put32(info, v.info_size);
  if (v.info_size == 12) {
    put16(info, static_cast<std::uint32_t>(width));
    put16(info, static_cast<std::uint32_t>(height));
    put16(info, 1);
    put16(info, v.bits);
  } else {
    put32(info, static_cast<std::uint32_t>(width));
    // A negative height marks a top-down file.
    put32(info, static_cast<std::uint32_t>(v.top_down ? -height : height));
    put16(info, 1);
    put16(info, v.bits);
    put32(info, v.compression);
    put32(info, static_cast<std::uint32_t>(data.size()));
    // The two resolution fields; 2835 pixels per metre is the same for both axes.
    put32(info, 2835);
    put32(info, 2835);
    // A colours-used count of 0 means the full palette for the bit depth.
    put32(info, 0);  // every palette entry
    put32(info, 0);
    if (v.info_size == 124) {
      info += masks;
      masks.clear();
      // The rest of the 124-byte header is zero-filled after the masks placed inside it.
      info.resize(124, '\0');
    }
  }
  // Order: header, then any masks outside it, then the palette. Pixel data starts after the
  // 14-byte file header and this block.
  const std::string head = info + masks + palette;
  std::string file = "BM";
  put32(file, static_cast<std::uint32_t>(14 + head.size() + data.size()));
  put32(file, 0);
  put32(file, static_cast<std::uint32_t>(14 + head.size()));
  return {file + head + data, picture};
}

// ---- tests ----------------------------------------------------------------------------------------------

class Photos : public ::testing::Test {
 protected:
  // The image library is started once, before any test of the suite runs.
  static void SetUpTestSuite() { ASSERT_TRUE(start_image_library().ok()); }
};

// The edge cases of the fingerprint, each picture made here.
TEST_F(Photos, EdgeCases) {
  std::string bmp_reserved = write_bmp({"", 24, 0, false, 40}, 16, 16).first;
  // Byte 6 lies in the file header's reserved words. A nonzero value there makes the bytes count
  // as no image at all.
  bmp_reserved[6] = 1;
  // A PNG that claims 9000 × 9000 and holds no pixels: only a size check before decoding refuses it
  // for its size rather than for its missing data.
  std::string png_9000 = png_of(make_pixels(16, 16, [](int, int) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; }));
  // Bytes 16–19 and 20–23 are the IHDR width and height: they follow the 8-byte signature and the
  // chunk's length and type. Both get the same four big-endian bytes.
  for (int i = 0; i < 4; ++i) png_9000[16 + i] = png_9000[20 + i] = "\x00\x00\x23\x28"[i];
  // 33 bytes keep the signature and the 25-byte IHDR chunk (length, type, 13 data bytes, CRC).
  png_9000.resize(33);
  // Builds a chunk: big-endian length, type and data, then the CRC over type and data. A valid CRC
  // keeps the decoder from refusing the file for its checksum before it reaches the size.
  auto chunk = [](std::string type, const std::string& data) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(data.size() >> (24 - 8 * i));
    type += data;
    const std::uint32_t crc = crc32(type);
    out += type;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(crc >> (24 - 8 * i));
    return out;
  };
  // The new IHDR gets a fresh CRC because its size bytes changed. Twelve junk IDAT bytes and an
  // empty IEND follow.
  png_9000 = png_9000.substr(0, 8) + chunk("IHDR", png_9000.substr(16, 13)) + chunk("IDAT", std::string(12, 'x')) +
             chunk("IEND", "");
  // A BMP that claims 9000 × 9000, likewise without pixels.
  std::string bmp_9000 = write_bmp({"", 24, 0, false, 40}, 16, 16).first;
  // 54 bytes keep the 14-byte file header and the 40-byte info header, and no pixels.
  bmp_9000.resize(54);
  // Width is at 18 and height at 22, little-endian, hence the reversed byte order from the PNG
  // case.
  for (int i = 0; i < 4; ++i) bmp_9000[18 + i] = bmp_9000[22 + i] = "\x28\x23\x00\x00"[i];

  struct Case {
    const char* name;
    std::string bytes;
    std::string error;     // the whole text, or empty for success
    bool prefix = false;   // error is only the start of the text
    std::uint32_t width = 0, height = 0;
  };
  // Both orientations of 15 × 4000 are refused, while 16 × 16 and 8000 × 8000 pass. The cut JPEG
  // is matched by prefix because the decoder's reason follows the fixed text.
  const Case cases[] = {
      {"png of 7 bytes", std::string("\x89PNG\r\n\x1a", 7), std::string(kNotAnImage)},
      {"3-byte jpeg header", "\xFF\xD8\xFF", std::string(kCannotReadImage), true},
      {"BM with reserved words", bmp_reserved, std::string(kNotAnImage)},
      {"riff without webp", "RIFF\0\0\0\0WAVEfmt ", std::string(kNotAnImage)},
      {"15 x 4000", png_of(scene(15, 4000)), kLimitsError},
      {"4000 x 15", jpeg_of(scene(4000, 15)), kLimitsError},
      {"9000 x 9000 png header", png_9000, kLimitsError},
      {"9000 x 9000 bmp header", bmp_9000, kLimitsError},
      {"16 x 16", png_of(scene(16, 16)), "", false, 16, 16},
      {"8000 x 8000", uniform_jpeg(8000, 8000), "", false, 8000, 8000},
      {"16 x 16 bmp", write_bmp({"", 24, 0, false, 40}, 16, 16).first, "", false, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fingerprint = compute_photo_fingerprint(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(fingerprint.ok()) << fingerprint.error().display();
      EXPECT_EQ(fingerprint->width, c.width);
      EXPECT_EQ(fingerprint->height, c.height);
      // size is the byte length of the input.
      EXPECT_EQ(fingerprint->size, c.bytes.size());
      continue;
    }
    ASSERT_FALSE(fingerprint.ok());
    const std::string text = fingerprint.error().display();
    if (c.prefix) {
      EXPECT_TRUE(text.starts_with(c.error) && text.size() > c.error.size()) << text;
    } else {
      EXPECT_EQ(text, c.error);
    }
  }
}

TEST_F(Photos, MoreThanOneFrameIsRefused) {
  Pixels frames = scene(32, 64);  // two frames of 32 × 32
  Image image = to_image(frames, true);
  // A page height of 32 and two pages make the WebP saver write an animation of two 32 × 32
  // frames.
  vips_image_set_int(image.get(), VIPS_META_PAGE_HEIGHT, 32);
  vips_image_set_int(image.get(), VIPS_META_N_PAGES, 2);
  void* data = nullptr;
  std::size_t size = 0;
  const int rc = vips_webpsave_buffer(image.get(), &data, &size, nullptr);
  const std::string webp = take_buffer(rc, data, size);
  auto fingerprint = compute_photo_fingerprint(webp);
  ASSERT_FALSE(fingerprint.ok());
  EXPECT_EQ(fingerprint.error().display(), kLimitsError);
}

TEST_F(Photos, FormatsAreNamedByTheirLeadingBytes) {
  const Pixels picture = scene(64, 48);
  Image image = to_image(picture, true);
  void* data = nullptr;
  std::size_t size = 0;
  const int rc = vips_webpsave_buffer(image.get(), &data, &size, "lossless", TRUE, nullptr);
  const std::string webp = take_buffer(rc, data, size);
  const std::pair<std::string, std::string_view> files[] = {
      {png_of(picture), "PNG"}, {jpeg_of(picture), "JPEG"}, {webp, "WebP"},
      {write_bmp({"", 24, 0, false, 40}, 64, 48).first, "BMP"}};
  for (const auto& [bytes, format] : files) {
    auto fingerprint = compute_photo_fingerprint(bytes);
    ASSERT_TRUE(fingerprint.ok()) << format << ": " << fingerprint.error().display();
    EXPECT_EQ(fingerprint->format, format);
    EXPECT_EQ(fingerprint->width, 64u);
    EXPECT_EQ(fingerprint->height, 48u);
    // The serialized text keeps the field order size, width, height, format.
    EXPECT_EQ(serialize_photo_info(photo_info(*fingerprint)).dump(),
              "{\"size\":" + std::to_string(bytes.size()) + ",\"width\":64,\"height\":48,\"format\":\"" +
                  std::string(format) + "\"}");
  }
}

TEST_F(Photos, UniformAndTransparentPicturesHaveNoDetail) {
  const Pixels clear = random_pixels(40, 30, 3, true);
  Pixels transparent = clear;
  // Only alpha is cleared and the random colours stay. Colours with no alpha weight must not move
  // the result off the neutral 128 grey.
  for (std::size_t i = 3; i < transparent.rgba.size(); i += 4) transparent.rgba[i] = 0;
  const Pixels orange = make_pixels(50, 20, [](int, int) { return std::array<std::uint8_t, 4>{250, 120, 10, 255}; });
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t red, green, blue;
  };
  const Case cases[] = {{"transparent png", png_of(transparent), 128, 128, 128},
                        {"uniform png", png_of(orange, true), 250, 120, 10},
                        {"uniform bmp", write_bmp({"", 24, 0, false, 40}, 50, 20, &orange).first, 250, 120, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fingerprint = compute_photo_fingerprint(c.bytes);
    ASSERT_TRUE(fingerprint.ok()) << fingerprint.error().display();
    EXPECT_EQ(fingerprint->hash, 0u);
    for (const std::int8_t q : fingerprint->thumb) ASSERT_EQ(q, 0);
    EXPECT_EQ(fingerprint->mean_red, c.red);
    EXPECT_EQ(fingerprint->mean_green, c.green);
    EXPECT_EQ(fingerprint->mean_blue, c.blue);
  }
}

TEST_F(Photos, JpegAndPngOfOnePictureScoreFullMarks) {
  const Pixels picture = scene(640, 480);
  auto png = compute_photo_fingerprint(png_of(picture, true));
  // Quality 100 keeps the JPEG close enough to the PNG that every level gives full marks.
  auto jpeg = compute_photo_fingerprint(jpeg_of(picture, 100));
  ASSERT_TRUE(png.ok() && jpeg.ok());
  EXPECT_NE(png->hash, 0u);
  for (Similarity level : {Similarity::veryStrict, Similarity::strict, Similarity::balanced, Similarity::flexible}) {
    const PhotoMatch match = compare_photo_fingerprints(*jpeg, *png, level);
    EXPECT_TRUE(match.matched);
    EXPECT_EQ(match.score, 100);
  }
}

TEST_F(Photos, ExifRotatedJpegIsSampledAsDisplayed) {
  // Stored 480 × 320 and tagged "turn a quarter clockwise to display": shown as 320 × 480.
  const Pixels stored = scene(480, 320);
  Image image = to_image(stored, true);
  VipsImage* turned = nullptr;
  // Turning the stored picture a quarter gives the displayed one. The alpha band is added so its
  // bytes fit Pixels.
  ASSERT_EQ(vips_rot(image.get(), &turned, VIPS_ANGLE_D90, nullptr), 0);
  Image shown(turned);
  Pixels displayed{320, 480, {}};
  VipsImage* rgba = nullptr;
  ASSERT_EQ(vips_bandjoin_const1(shown.get(), &rgba, 255, nullptr), 0);
  Image shown_rgba(rgba);
  std::size_t size = 0;
  void* data = vips_image_write_to_memory(shown_rgba.get(), &size);
  displayed.rgba.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  g_free(data);

  auto rotated = compute_photo_fingerprint(jpeg_of(stored, 100, 6));
  auto upright = compute_photo_fingerprint(png_of(displayed, true));
  auto unturned = compute_photo_fingerprint(png_of(stored, true));
  ASSERT_TRUE(rotated.ok() && upright.ok() && unturned.ok());
  EXPECT_EQ(rotated->width, 320u);
  EXPECT_EQ(rotated->height, 480u);
  EXPECT_EQ(photo_info(*rotated), (PhotoInfo{"JPEG", rotated->size, 320, 480}));
  EXPECT_EQ(compare_photo_fingerprints(*rotated, *upright, Similarity::veryStrict).score, 100);
  // The untagged PNG of the stored pixels hashes differently, which shows the tag is applied
  // before hashing.
  EXPECT_NE(rotated->hash, unturned->hash);
}

TEST_F(Photos, OrientationTurnsTheSampleAsLibvipsTurnsThePicture) {
  const Pixels picture = random_pixels(16, 16, 11, true);
  Sample stored{};
  // A 16 × 16 RGBA picture has exactly as many bytes as a Sample, so it can stand in for one.
  std::copy(picture.rgba.begin(), picture.rgba.end(), stored.begin());
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    Image image = to_image(picture);
    vips_image_set_int(image.get(), VIPS_META_ORIENTATION, orientation);
    VipsImage* turned = nullptr;
    ASSERT_EQ(vips_autorot(image.get(), &turned, nullptr), 0);
    Image shown(turned);
    std::size_t size = 0;
    void* data = vips_image_write_to_memory(shown.get(), &size);
    ASSERT_EQ(size, stored.size());
    const Sample expected = [&] {
      Sample s{};
      std::copy_n(static_cast<std::uint8_t*>(data), s.size(), s.begin());
      return s;
    }();
    g_free(data);
    EXPECT_EQ(orient_sample(stored, orientation), expected);
    // Orientations 5 to 8 swap width and height.
    EXPECT_EQ(orientation_swaps(orientation), orientation >= 5);
  }
}

// The mean of the source area each output pixel covers, computed directly: coverage of every source
// pixel by every output cell, colours weighted by alpha.
Sample direct_area_average(const Pixels& p) {
  Sample out{};
  // Each of the 16 × 16 cells is width / 16 by height / 16 source pixels. A source pixel is
  // weighted by the length of its overlap with the cell on each axis. For example, at width 37 a
  // cell is 2.3125 wide, so cell 0 takes pixels 0 and 1 whole and 0.3125 of pixel 2.
  const double cw = p.width / 16.0, ch = p.height / 16.0;
  auto overlap = [](double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); };
  for (int j = 0; j < 16; ++j) {
    for (int i = 0; i < 16; ++i) {
      double sums[4] = {0, 0, 0, 0}, area = 0;
      for (int y = 0; y < p.height; ++y) {
        const double wy = overlap(y, y + 1, j * ch, (j + 1) * ch);
        if (wy == 0) continue;
        for (int x = 0; x < p.width; ++x) {
          const double w = wy * overlap(x, x + 1, i * cw, (i + 1) * cw);
          if (w == 0) continue;
          const std::uint8_t* px = const_cast<Pixels&>(p).at(x, y);
          for (int c = 0; c < 3; ++c) sums[c] += w * px[3] * px[c];
          sums[3] += w * px[3];
          area += w;
        }
      }
      std::uint8_t* o = out.data() + (j * 16 + i) * 4;
      // Colour is the alpha-weighted mean, and 0 where the whole cell is transparent. Alpha is the
      // plain mean over the covered area.
      for (int c = 0; c < 3; ++c) o[c] = sums[3] == 0 ? 0 : static_cast<std::uint8_t>(std::lround(sums[c] / sums[3]));
      o[3] = static_cast<std::uint8_t>(std::lround(sums[3] / area));
    }
  }
  return out;
}

TEST_F(Photos, AreaAverageIsTheMeanOfTheCoveredArea) {
  const std::pair<int, int> sizes[] = {{16, 16}, {37, 23}, {17, 300}, {100, 50}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Pixels picture = random_pixels(w, h, static_cast<unsigned>(w * h), true);
    AreaAverager averager(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    // Rows are fed last first, so the averager must place each row by its y rather than by its
    // arrival.
    for (int y = h - 1; y >= 0; --y) averager.add_row(static_cast<std::uint32_t>(y), picture.rgba.data() + y * w * 4, 4);
    const Sample got = averager.result(), want = direct_area_average(picture);
    // Allows one step of rounding difference from the direct sums.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1) << "byte " << i;
    if (w == 16 && h == 16) {  // one source pixel per cell: the picture itself where it is not transparent
      for (std::size_t i = 0; i < got.size(); i += 4) {
        if (picture.rgba[i + 3] != 0) {
          ASSERT_EQ(std::vector(got.begin() + i, got.begin() + i + 4),
                    std::vector(picture.rgba.begin() + i, picture.rgba.begin() + i + 4));
        }
      }
    }
    // The same picture through the PNG decoder.
    auto decoded = decode_photo_sample(png_of(picture));
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    // The PNG decoding path must give exactly the bytes the averager gave.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(decoded->sample[i], got[i]) << "byte " << i;
  }
}

TEST_F(Photos, LargeJpegIsShrunkOnLoadNoFurtherThanSixteenSourcePixelsPerSample) {
  // The shrink is the largest of 8, 4 and 2 that leaves at least 256 pixels (16 per sample cell)
  // across the narrower side, rounding up, and otherwise 1. For example, 2040 / 8 = 255 falls
  // short, so 4 is chosen. 511 / 2 rounds up to 256, but 510 / 2 = 255 does not.
  EXPECT_EQ(jpeg_shrink_for(4000, 3000), 8u);
  EXPECT_EQ(jpeg_shrink_for(2048, 2048), 8u);
  EXPECT_EQ(jpeg_shrink_for(2040, 2048), 4u);  // 255 pixels across at 1/8
  EXPECT_EQ(jpeg_shrink_for(600, 4000), 2u);
  EXPECT_EQ(jpeg_shrink_for(511, 4000), 2u);  // 256 across at 1/2
  EXPECT_EQ(jpeg_shrink_for(510, 4000), 1u);
  EXPECT_EQ(jpeg_shrink_for(16, 16), 1u);
  // A shrunk decode samples the same picture as a full one.
  const Pixels picture = scene(2048, 1536);
  const std::string jpeg = jpeg_of(picture, 100);
  auto shrunk = compute_photo_fingerprint(jpeg);
  auto full = compute_photo_fingerprint(png_of(picture, true));
  ASSERT_TRUE(shrunk.ok() && full.ok());
  EXPECT_EQ(compare_photo_fingerprints(*shrunk, *full, Similarity::veryStrict).score, 100);
}

// The colour forms a PNG or JPEG may take all reach the sample as the same 8-bit sRGB picture.
TEST_F(Photos, ColourFormsGiveTheSameSample) {
  const Pixels picture = make_pixels(96, 64, [](int x, int y) {
    const auto v = static_cast<std::uint8_t>((x * 5 + y * 3) % 256);
    return std::array<std::uint8_t, 4>{v, v, v, 255};
  });
  auto reference = decode_photo_sample(png_of(picture, true));
  ASSERT_TRUE(reference.ok());

  auto save_png = [](VipsImage* image) {
    void* data = nullptr;
    std::size_t size = 0;
    const int rc = vips_pngsave_buffer(image, &data, &size, nullptr);
    return take_buffer(rc, data, size);
  };
  Image rgb = to_image(picture, true);
  VipsImage* out = nullptr;
  ASSERT_EQ(vips_extract_band(rgb.get(), &out, 0, nullptr), 0);
  Image grey(out);
  // Tagging one band as B_W makes the PNG saver write a greyscale file.
  ASSERT_EQ(vips_copy(grey.get(), &out, "interpretation", VIPS_INTERPRETATION_B_W, nullptr), 0);
  grey.reset(out);
  // RGB16 makes the saver write 16 bits per channel.
  ASSERT_EQ(vips_colourspace(rgb.get(), &out, VIPS_INTERPRETATION_RGB16, nullptr), 0);
  Image deep(out);

  const std::pair<const char*, std::string> forms[] = {{"grey", save_png(grey.get())},
                                                       {"16 bits per channel", save_png(deep.get())}};
  for (const auto& [name, bytes] : forms) {
    SCOPED_TRACE(name);
    auto decoded = decode_photo_sample(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(decoded->sample, reference->sample);
  }

  // A WebP large enough to be scaled on load samples the same picture.
  const Pixels large = scene(1200, 900);
  Image large_image = to_image(large, true);
  void* data = nullptr;
  std::size_t size = 0;
  const int rc = vips_webpsave_buffer(large_image.get(), &data, &size, "lossless", TRUE, nullptr);
  auto webp = compute_photo_fingerprint(take_buffer(rc, data, size));
  auto png = compute_photo_fingerprint(png_of(large, true));
  ASSERT_TRUE(webp.ok() && png.ok()) << webp.error().display();
  EXPECT_EQ(webp->width, 1200u);
  EXPECT_EQ(compare_photo_fingerprints(*webp, *png, Similarity::veryStrict).score, 100);

  // A CMYK JPEG, with its colour profile and without, is turned back into the same sRGB picture.
  const Pixels photo = scene(400, 300);
  Image photo_image = to_image(photo, true);
  // Exports through a CMYK profile, so the JPEG below holds four ink bands.
  ASSERT_EQ(vips_icc_export(photo_image.get(), &out, "output_profile", "cmyk", nullptr), 0) << vips_error_buffer();
  Image cmyk(out);
  auto save_jpeg = [](VipsImage* image, bool with_profile) {
    void* jpeg = nullptr;
    std::size_t length = 0;
    const int saved = vips_jpegsave_buffer(image, &jpeg, &length, "Q", 100, "strip",
                                           with_profile ? FALSE : TRUE, nullptr);
    return take_buffer(saved, jpeg, length);
  };
  auto srgb = compute_photo_fingerprint(png_of(photo, true));
  ASSERT_TRUE(srgb.ok());
  for (const bool with_profile : {true, false}) {
    SCOPED_TRACE(with_profile ? "cmyk with profile" : "cmyk without profile");
    auto from_cmyk = compute_photo_fingerprint(save_jpeg(cmyk.get(), with_profile));
    ASSERT_TRUE(from_cmyk.ok()) << from_cmyk.error().display();
    // The round trip through CMYK is not exact, so only a match at veryStrict is required. On
    // failure, the message prints the hash bit difference and the three means.
    EXPECT_TRUE(compare_photo_fingerprints(*from_cmyk, *srgb, Similarity::veryStrict).matched)
        << std::popcount(from_cmyk->hash ^ srgb->hash) << " " << from_cmyk->mean_red << "/" << srgb->mean_red << " "
        << from_cmyk->mean_green << "/" << srgb->mean_green << " " << from_cmyk->mean_blue << "/" << srgb->mean_blue;
  }
}

TEST_F(Photos, BitmapVariantsDecodeAsLibvipsDecodesTheSamePixels) {
  const BmpVariant variants[] = {
      {"1 bit", 1, 0, false, 40},         {"1 bit top-down", 1, 0, true, 40},
      {"4 bits", 4, 0, false, 40},        {"4 bits run-length", 4, 2, false, 40},
      {"8 bits", 8, 0, false, 40},        {"8 bits top-down", 8, 0, true, 40},
      {"8 bits run-length", 8, 1, false, 40}, {"8 bits, oldest header", 8, 0, false, 12},
      {"16 bits 5-6-5", 16, 3, false, 40}, {"24 bits", 24, 0, false, 40},
      {"24 bits top-down", 24, 0, true, 124}, {"32 bits, fourth byte unused", 32, 0, false, 40},
      {"32 bits with alpha", 32, 3, true, 124},
  };
  for (const BmpVariant& v : variants) {
    SCOPED_TRACE(v.name);
    const auto [bmp, picture] = write_bmp(v, 45, 29);
    auto header = read_bmp_header(bmp);
    ASSERT_TRUE(header.ok()) << header.error().display();
    // The buffer is prefilled with 0xEE, so any row the decoder never delivers shows up as a
    // difference.
    Pixels decoded{45, 29, std::vector<std::uint8_t>(picture.rgba.size(), 0xEE)};
    ASSERT_TRUE(decode_bmp(bmp, *header, [&](std::uint32_t y, const std::uint8_t* rgba) {
                  std::copy_n(rgba, 45 * 4, decoded.at(0, static_cast<int>(y)));
                }).ok());
    // The PNG keeps alpha only for the 32-bit bit-field variant, the one whose picture has real
    // alpha.
    const std::string png = png_of(picture, !(v.bits == 32 && v.compression == 3));
    EXPECT_EQ(decoded.rgba, decode_png(png).rgba);
    auto from_bmp = compute_photo_fingerprint(bmp);
    auto from_png = compute_photo_fingerprint(png);
    ASSERT_TRUE(from_bmp.ok() && from_png.ok()) << from_bmp.error().display();
    // Equal pixels must also give equal fingerprints through both decoding paths.
    EXPECT_EQ(from_bmp->hash, from_png->hash);
    EXPECT_EQ(from_bmp->thumb, from_png->thumb);
    EXPECT_EQ(from_bmp->mean_red, from_png->mean_red);
    EXPECT_EQ(from_bmp->width, 45u);
    EXPECT_EQ(from_bmp->height, 29u);
  }
}

TEST_F(Photos, RunLengthSkipsAreTransparent) {
  // 16 × 16 at 8 bits: the bottom row is a run of index 1; then, from the start of the next row, a move
  // of 4 right and 2 up, a run of 3 pixels, and the end of the picture. Everything skipped stays
  // transparent.
  const std::uint8_t rle[] = {16, 1, 0, 0, 0, 2, 4, 2, 3, 1, 0, 1};
  std::string info;
  put32(info, 40), put32(info, 16), put32(info, 16), put16(info, 1), put16(info, 8), put32(info, 1);
  // The header declares 2 palette colours, so the palette holds black and one colour stored as 10
  // 20 30 in blue, green, red order.
  put32(info, sizeof rle), put32(info, 0), put32(info, 0), put32(info, 2), put32(info, 0);
  std::string palette = std::string("\0\0\0\0", 4) + std::string("\x10\x20\x30\0", 4);
  std::string file = "BM";
  put32(file, static_cast<std::uint32_t>(14 + info.size() + palette.size() + sizeof rle));
  put32(file, 0);
  put32(file, static_cast<std::uint32_t>(14 + info.size() + palette.size()));
  file += info + palette + std::string(reinterpret_cast<const char*>(rle), sizeof rle);
  auto header = read_bmp_header(file);
  ASSERT_TRUE(header.ok()) << header.error().display();
  std::vector<int> seen(16, 0);
  Pixels got{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xEE)};
  ASSERT_TRUE(decode_bmp(file, *header, [&](std::uint32_t y, const std::uint8_t* rgba) {
                ++seen[y];
                std::copy_n(rgba, 16 * 4, got.at(0, static_cast<int>(y)));
              }).ok());
  // Every row, skipped or not, is delivered exactly once.
  EXPECT_EQ(seen, std::vector<int>(16, 1));
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Bottom-up storage puts the first row at y = 15. The delta starts from row 14 and moves up
      // two rows, so the run lands at y = 12, x = 4 to 6.
      const bool painted = y == 15 || (y == 12 && x >= 4 && x < 7);
      const std::array<std::uint8_t, 4> want = painted ? std::array<std::uint8_t, 4>{0x30, 0x20, 0x10, 255}
                                                       : std::array<std::uint8_t, 4>{0, 0, 0, 0};
      ASSERT_EQ(std::vector(got.at(x, y), got.at(x, y) + 4), std::vector(want.begin(), want.end())) << x << "," << y;
    }
  }
}

// A JPEG with one byte of its first segment of `marker` replaced: `offset` counts from the marker's 0xFF.
std::string with_jpeg_byte(std::string jpeg, char marker, std::size_t offset, char value) {
  // The first FF followed by the marker byte. For the SOF0 marker, offset 1 is the marker byte
  // itself, and offset 4 is the sample precision byte after the two length bytes.
  const std::size_t at = jpeg.find(std::string("\xFF") + marker);
  EXPECT_NE(at, std::string::npos);
  jpeg[at + offset] = value;
  return jpeg;
}

// A JPEG with a stray restart marker inside its coded data: it decodes, and the decoder warns about it.
std::string jpeg_with_stray_marker(const std::string& jpeg) {
  return jpeg.substr(0, jpeg.size() / 2) + std::string("\xFF\xD3", 2) + jpeg.substr(jpeg.size() / 2);
}

std::string read_error(std::string_view reason) { return std::string(kCannotReadImage) + std::string(reason); }

TEST_F(Photos, DamagedFilesGiveTheReadErrorAndNoCrash) {
  const std::string jpeg = jpeg_of(scene(300, 200));
  const std::string png = png_of(scene(300, 200));
  const std::string bmp = write_bmp({"", 24, 0, false, 40}, 64, 64).first;
  std::string bad_crc = png;
  // Flipping bits in one byte of the first chunks makes the stored checksum disagree.
  bad_crc[40] = static_cast<char>(bad_crc[40] ^ 0x55);
  std::string rle_cut = write_bmp({"", 8, 1, false, 40}, 64, 64).first;
  // Dropping the last 40 bytes removes the end-of-bitmap code and part of the runs.
  rle_cut.resize(rle_cut.size() - 40);
  std::string bad_huffman = jpeg;
  const std::size_t dht = bad_huffman.find("\xFF\xC4");
  ASSERT_NE(dht, std::string::npos);
  // In the DHT segment, after FF C4, two length bytes and the class/id byte, come the 16 code
  // counts.
  for (std::size_t i = 0; i < 16; ++i) bad_huffman[dht + 5 + i] = '\xFF';  // 4,080 codes where 256 is the most
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case damaged[] = {
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2), read_error("datos JPEG incompletos")},
      {"jpeg with a false code table", bad_huffman, read_error("datos JPEG dañados")},
      {"lossless jpeg", with_jpeg_byte(jpeg, '\xC0', 1, '\xC3'), read_error("variante JPEG no admitida")},
      {"12-bit jpeg", with_jpeg_byte(jpeg, '\xC0', 4, 12), read_error("variante JPEG no admitida")},
      {"png cut short", png.substr(0, png.size() - 30), read_error("datos PNG incompletos")},
      {"png with a bad checksum", bad_crc, read_error("datos PNG dañados")},
      {"bmp cut short", bmp.substr(0, bmp.size() - 200), read_error("datos BMP incompletos")},
      {"run-length bmp cut short", rle_cut, read_error("datos BMP incompletos")},
      {"webp header only", std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + std::string(20, '\x7F'), read_error("datos WebP incompletos")},
      {"webp with damaged data", std::string("RIFF\x1C\0\0\0WEBPVP8 ", 16) + std::string(20, '\x7F'), read_error("datos WebP dañados")},
  };
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.name);
    auto fingerprint = compute_photo_fingerprint(c.bytes);
    ASSERT_FALSE(fingerprint.ok());
    EXPECT_EQ(fingerprint.error().display(), c.error);
  }
  // Garbage inside the compressed data, or in place of its end: either decoded as far as it goes or
  // refused, never a crash.
  std::mt19937 random(5);
  for (int round = 0; round < 20; ++round) {
    // Round 0 replaces the last third with zeros. Later rounds change 30 bytes beyond the first
    // 600, so the headers stay readable and the damage reaches the coded data.
    std::string noisy = round == 0 ? jpeg.substr(0, jpeg.size() * 2 / 3) + std::string(600, '\0') : jpeg;
    for (int i = 0; i < (round == 0 ? 0 : 30); ++i) noisy[600 + random() % (noisy.size() - 600)] = static_cast<char>(random());
    auto fingerprint = compute_photo_fingerprint(noisy);
    if (!fingerprint.ok()) {
      EXPECT_TRUE(fingerprint.error().display().starts_with(kCannotReadImage));
    }
  }
  // Bitmaps with damaged headers, palettes, masks and runs: every offset and count read from the file
  // must be checked before use.
  for (const BmpVariant& v : {BmpVariant{"", 4, 2, false, 40}, BmpVariant{"", 8, 1, false, 40},
                              BmpVariant{"", 1, 0, true, 40}, BmpVariant{"", 16, 3, false, 40},
                              BmpVariant{"", 32, 3, true, 124}, BmpVariant{"", 8, 0, false, 12}}) {
    const std::string original = write_bmp(v, 40, 20).first;
    for (int round = 0; round < 100; ++round) {
      std::string noisy = original;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; ++i) {
        // Mostly the headers, palette and first rows.
        const std::size_t at = 10 + random() % std::min<std::size_t>(noisy.size() - 10, round % 2 ? 200 : noisy.size());
        noisy[at] = static_cast<char>(random());
      }
      // Every fifth round also cuts the file to a random length of at least 10 bytes.
      if (round % 5 == 0) noisy.resize(10 + random() % (noisy.size() - 10));
      auto fingerprint = compute_photo_fingerprint(noisy);
      if (!fingerprint.ok()) {
        const std::string text = fingerprint.error().display();
        EXPECT_TRUE(text.starts_with(kCannotReadImage) || text == kNotAnImage) << text;
      }
    }
  }
}

// libvips keeps its decoders' messages in one buffer for the whole process. A file's error holds its own
// reason only, whatever was decoded before it or is decoded beside it.
TEST_F(Photos, EachFileExplainsItsOwnFailure) {
  const std::string jpeg = jpeg_of(scene(300, 200));
  const std::string png = png_of(scene(300, 200));
  const std::string warned = jpeg_with_stray_marker(jpeg);
  const std::string cut_jpeg = jpeg.substr(0, jpeg.size() / 2);
  std::string bad_png = png;
  bad_png[40] = static_cast<char>(bad_png[40] ^ 0x55);
  const std::string png_error = read_error("datos PNG dañados");
  const std::string jpeg_error = read_error("datos JPEG incompletos");
  // The buffer is cleared, so the check below sees only what the warned decode leaves.
  vips_error_clear();
  EXPECT_TRUE(compute_photo_fingerprint(warned).ok());
  // Confirms that the warned file really leaves text in the shared buffer. Without it, the loop
  // below would prove nothing.
  EXPECT_NE(std::string(vips_error_buffer()), "") << "the decoder no longer warns about the stray marker";
  for (const std::string* before : {&warned, &cut_jpeg}) {
    (void)compute_photo_fingerprint(*before);
    auto failed = compute_photo_fingerprint(bad_png);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), png_error);
  }
  // Two threads decoding at once, one the damaged JPEGs, the other the damaged PNG.
  std::atomic<int> wrong{0};
  auto decode_many = [&](const std::string& bytes, const std::string& expected, const std::string* other) {
    for (int i = 0; i < 150; ++i) {
      auto failed = compute_photo_fingerprint(bytes);
      if (failed.ok() || failed.error().display() != expected) ++wrong;
      // The JPEG thread also decodes the warned file between failures, to keep stray messages in
      // the shared buffer.
      if (other != nullptr) (void)compute_photo_fingerprint(*other);
    }
  };
  std::thread jpegs([&] { decode_many(cut_jpeg, jpeg_error, &warned); });
  std::thread pngs([&] { decode_many(bad_png, png_error, nullptr); });
  jpegs.join();
  pngs.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- comparison and buckets -------------------------------------------------------------------------------

PhotoFingerprint fingerprint_of(std::uint32_t width, std::uint32_t height, std::uint64_t hash = 0x0123456789ABCDEF) {
  PhotoFingerprint f;
  f.format = "JPEG";
  f.width = width;
  f.height = height;
  f.hash = hash;
  f.mean_red = f.mean_green = f.mean_blue = 100;
  // Thumb values cycle through -32 to 31, so the +20 added below still fits in int8.
  for (std::size_t i = 0; i < f.thumb.size(); ++i) f.thumb[i] = static_cast<std::int8_t>(static_cast<int>(i % 64) - 32);
  return f;
}

TEST(PhotoComparison, LevelsAndScores) {
  const PhotoFingerprint base = fingerprint_of(4000, 3000);
  PhotoFingerprint four_bits = base;
  // This mask sets four bits, so the hashes are 4 apart. That fails veryStrict, and strict scores
  // it 96.
  four_bits.hash ^= 0x8001000000000101;
  PhotoFingerprint colour = base;
  colour.mean_green += 30;
  PhotoFingerprint thumb = base;
  // Every other entry moves by 20. That is 128 × 20 = 2560 in all, an average of 10 over the 256
  // entries.
  for (std::size_t i = 0; i < 256; i += 2) thumb.thumb[i] = static_cast<std::int8_t>(thumb.thumb[i] + 20);  // S = 2560

  struct Case {
    const char* name;
    PhotoFingerprint a, b;
    Similarity level;
    bool matched;
    int score;
  };
  const Case cases[] = {
      {"identical", base, base, Similarity::veryStrict, true, 100},
      {"4 bits at strict", four_bits, base, Similarity::strict, true, 96},
      {"4 bits at veryStrict", four_bits, base, Similarity::veryStrict, false, 0},
      {"turned a quarter", base, fingerprint_of(3000, 4000), Similarity::flexible, false, 0},
      {"1920x1080 against 1920x1200 at strict", fingerprint_of(1920, 1080), fingerprint_of(1920, 1200),
       Similarity::strict, true, 100},
      {"1920x1080 against 1920x1200 at veryStrict", fingerprint_of(1920, 1080), fingerprint_of(1920, 1200),
       Similarity::veryStrict, false, 0},
      {"colour 30 at strict", colour, base, Similarity::strict, true, 100 - 30 * 171 / 1024},
      {"colour 30 at veryStrict", colour, base, Similarity::veryStrict, false, 0},
      {"thumb 10 at strict", thumb, base, Similarity::strict, true, 95},
      {"thumb 10 at veryStrict", thumb, base, Similarity::veryStrict, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in both argument orders, so the comparison must be symmetric.
    for (const auto& [a, b] : {std::pair(c.a, c.b), std::pair(c.b, c.a)}) {
      const PhotoMatch match = compare_photo_fingerprints(a, b, c.level);
      EXPECT_EQ(match.matched, c.matched);
      EXPECT_EQ(match.score, c.score);
    }
  }
  EXPECT_EQ(thresholds_of(Similarity::balanced).max_hamming, 7);
  EXPECT_EQ(thresholds_of(Similarity::flexible).max_thumb_distance, 26);
}

TEST(PhotoComparison, BucketKeysAndProbes) {
  PhotoBuckets buckets;
  index_photo_hash(buckets, fingerprint_of(16, 16, 0x0102030405060708), 0);
  index_photo_hash(buckets, fingerprint_of(16, 16, 0x0102030405060709), 1);
  // Each hash gives one key per byte position, 8 in all. The two hashes differ only in their
  // lowest byte, so they share 7 keys and add one each at position 0: 9 buckets.
  EXPECT_EQ(buckets.size(), 9u);
  // Position 0 holds the lowest byte. A bucket lists the numbers passed when indexing.
  EXPECT_EQ(buckets.at({0, 0x08}), std::vector<std::uint64_t>{0});
  EXPECT_EQ(buckets.at({0, 0x09}), std::vector<std::uint64_t>{1});
  EXPECT_EQ(buckets.at({7, 0x01}), (std::vector<std::uint64_t>{0, 1}));  // position 7: the top block row

  const auto strict = probe_keys(0x0102030405060708, Similarity::balanced);
  // At balanced, the probes are just the hash's own 8 keys.
  ASSERT_EQ(strict.size(), 8u);
  EXPECT_EQ(strict[0], (BucketKey{0, 0x08}));
  const auto flexible = probe_keys(0x0102030405060708, Similarity::flexible);
  // At flexible, each position gets its own byte plus its 8 single-bit flips, 9 keys per position
  // and 72 in all. For example, 0x08 gives 0x09 with bit 0 flipped and 0x88 with bit 7 flipped.
  ASSERT_EQ(flexible.size(), 72u);
  EXPECT_EQ(flexible[0], (BucketKey{0, 0x08}));
  EXPECT_EQ(flexible[1], (BucketKey{0, 0x09}));
  EXPECT_EQ(flexible[8], (BucketKey{0, 0x88}));
  EXPECT_EQ(flexible[9], (BucketKey{1, 0x07}));
}

// ---- reading a file ---------------------------------------------------------------------------------------

platform::Stamp stamp_of(const fs::path& path) {
  // The stamp records the file as it was when enumerated, and later reads are checked against it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto state = platform::read_file_state(fd.get());
  EXPECT_TRUE(state.ok());
  return state->stamp;
}

TEST_F(Photos, FileIsReadWithinItsRecordedSize) {
  TempDir dir;
  const std::string jpeg = jpeg_of(scene(600, 400));
  write_file(dir / "a.jpg", jpeg);
  const platform::Stamp stamp = stamp_of(dir / "a.jpg");

  // Reading the file must give the same fingerprint as the bytes in memory.
  auto whole = fingerprint_photo_file(dir / "a.jpg", stamp);
  auto direct = compute_photo_fingerprint(jpeg);
  ASSERT_TRUE(whole.ok() && direct.ok()) << whole.error().display();
  EXPECT_EQ(whole->hash, direct->hash);
  EXPECT_EQ(whole->size, jpeg.size());

  // In chunks, with the bytes counted.
  auto reader = PhotoFileReader::open(dir / "a.jpg", stamp);
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(reader->probe().index_known);
  std::uint64_t counted = 0;
  for (;;) {
    auto more = reader->read_chunk();
    ASSERT_TRUE(more.ok());
    EXPECT_LE(reader->last_chunk(), kReadChunk);
    counted += reader->last_chunk();
    // read_chunk yields false once nothing is left. The sizes of the chunks read must add up to
    // the file's size.
    if (!*more) break;
  }
  EXPECT_EQ(counted, jpeg.size());
  ASSERT_TRUE(reader->finish().ok());

  // A file that grows once open is read no further than one byte past its recorded size.
  auto growing = PhotoFileReader::open(dir / "a.jpg", stamp);
  ASSERT_TRUE(growing.ok());
  {
    std::ofstream out(dir / "a.jpg", std::ios::binary | std::ios::app);
    // The append happens after open, so the reader's recorded size is the old one.
    out << std::string(1'000'000, 'x');
  }
  // Starting at true enters the loop. It ends at the first error or when reading is done, and here
  // it has to end in an error.
  Result<bool> more = true;
  while (more.ok() && *more) more = growing->read_chunk();
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().display(), platform::kFileChanged);
  EXPECT_LE(growing->bytes_read(), jpeg.size() + 1);

  // A file changed since it was enumerated is not opened.
  auto changed = fingerprint_photo_file(dir / "a.jpg", stamp);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().display(), platform::kFileChanged);

  // A file that shrinks while it is read.
  write_file(dir / "b.png", png_of(scene(400, 300)));
  const platform::Stamp b = stamp_of(dir / "b.png");
  auto shrinking = PhotoFileReader::open(dir / "b.png", b);
  ASSERT_TRUE(shrinking.ok());
  // Cut to 100 bytes after open. Only finish, which reads what is left, can notice it.
  ASSERT_EQ(::truncate((dir / "b.png").c_str(), 100), 0);
  auto shrunk = shrinking->finish();
  ASSERT_FALSE(shrunk.ok());
  EXPECT_EQ(shrunk.error().display(), platform::kFileChanged);
}

}  // namespace
}  // namespace brenza::scan::photos
