// Photo decoding through libvips (JPEG, PNG, WebP) and our BMP decoder, into the area average.
#include "scan/photos/decode.h"

#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "scan/photos/bmp.h"
#include "scan/photos/container.h"
#include "scan/photos/photos.h"

namespace brenza::scan::photos {

namespace {

constexpr const char* kCannotStartImageLibrary = "no se pudo iniciar la biblioteca de imágenes";

// Every sample pixel keeps at least this many source pixels per direction when a loader scales.
constexpr std::uint32_t kMinLoadedSide = kSampleSide * 16;

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

Error cannot_read(std::string_view reason) {
  return Error::message(std::string(kCannotReadImage) + std::string(reason));
}

// libvips writes its decoders' messages into one error buffer for the whole process, where they pile up
// (a JPEG that decoded with a warning leaves one behind) and where decodes on other threads add theirs.
// Nothing is read from it: a failure is explained from the file's own structure (`decode_failure_reason`).
// Its log warnings (a PNG chunk that fails its check, a JPEG that ends early) are dropped rather than
// written to the error stream.
void drop_warning(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool within_limits(std::uint64_t width, std::uint64_t height) {
  return width >= kMinSide && height >= kMinSide && width * height <= kMaxPixels;
}

// Loads the header (and, lazily, the pixels) of a JPEG, PNG or WebP held in memory, reading sequentially
// and failing on truncated or damaged data. `shrink` scales JPEG on load; `scale` scales WebP.
Image load(std::string_view bytes, std::string_view format, int shrink, double scale) {
  VipsImage* out = nullptr;
  void* data = const_cast<char*>(bytes.data());
  int rc = -1;
  if (format == "JPEG") {
    rc = vips_jpegload_buffer(data, bytes.size(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                              VIPS_FAIL_ON_ERROR, "shrink", shrink, nullptr);
  } else if (format == "PNG") {
    rc = vips_pngload_buffer(data, bytes.size(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                             VIPS_FAIL_ON_ERROR, nullptr);
  } else {
    rc = vips_webpload_buffer(data, bytes.size(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                              VIPS_FAIL_ON_ERROR, "scale", scale, nullptr);
  }
  return Image(rc == 0 ? out : nullptr);
}

// The picture in sRGB, 8 bits, with 3 (opaque) or 4 (alpha) bands. An embedded colour profile is
// honoured; one that cannot be used is ignored and the picture taken as tagged.
Image to_srgb(Image image) {
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0) {
    VipsImage* out = nullptr;
    if (vips_icc_transform(image.get(), &out, "srgb", "embedded", TRUE, "depth", 8, nullptr) == 0) {
      image.reset(out);
    } else {
      vips_error_clear();
    }
  }
  if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB ||
      vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    VipsImage* out = nullptr;
    if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return nullptr;
    image.reset(out);
  }
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    VipsImage* out = nullptr;
    if (vips_cast_uchar(image.get(), &out, nullptr) != 0) return nullptr;
    image.reset(out);
  }
  if (vips_image_get_bands(image.get()) > 4) {
    VipsImage* out = nullptr;
    if (vips_extract_band(image.get(), &out, 0, "n", 4, nullptr) != 0) return nullptr;
    image.reset(out);
  }
  return image;
}

// Pulls the picture from libvips strip by strip, top to bottom, on the calling thread, into the area
// average. Reading in order suits the sequential loaders; only one strip is held at a time.
bool feed_rows(VipsImage* image, AreaAverager& averager, unsigned bands) {
  constexpr int kStrip = 32;
  VipsRegion* region = vips_region_new(image);
  if (region == nullptr) return false;
  const int width = vips_image_get_width(image), height = vips_image_get_height(image);
  bool ok = true;
  for (int top = 0; ok && top < height; top += kStrip) {
    VipsRect strip{0, top, width, std::min(kStrip, height - top)};
    if (vips_region_prepare(region, &strip) != 0) {
      ok = false;
      break;
    }
    const auto skip = static_cast<std::size_t>(region->bpl);
    const auto* base = reinterpret_cast<const std::uint8_t*>(region->data);
    for (int y = strip.top; y < strip.top + strip.height; ++y) {
      const std::uint8_t* row = base + static_cast<std::size_t>(y - region->valid.top) * skip +
                                static_cast<std::size_t>(strip.left - region->valid.left) * bands;
      averager.add_row(static_cast<std::uint32_t>(y), row, bands);
    }
  }
  g_object_unref(region);
  return ok;
}

Result<DecodedSample> decode_with_vips(std::string_view bytes, std::string_view format) {
  const auto failed = [&] { return cannot_read(decode_failure_reason(bytes, format)); };
  Image header = load(bytes, format, 1, 1.0);
  if (!header) return failed();
  const auto width = static_cast<std::uint32_t>(vips_image_get_width(header.get()));
  const auto height = static_cast<std::uint32_t>(vips_image_get_height(header.get()));
  if (!within_limits(width, height) || vips_image_get_n_pages(header.get()) != 1) return cannot_read(kImageLimits);
  const int orientation = vips_image_get_orientation(header.get());

  Image image;
  if (format == "JPEG" && jpeg_shrink_for(width, height) > 1) {
    image = load(bytes, format, static_cast<int>(jpeg_shrink_for(width, height)), 1.0);
  } else if (format == "WebP" && std::min(width, height) > kMinLoadedSide) {
    const double scale = std::max(static_cast<double>(kMinLoadedSide) / width,
                                  static_cast<double>(kMinLoadedSide) / height);
    image = load(bytes, format, 1, std::min(1.0, scale * 1.01));
  } else {
    image = std::move(header);
  }
  if (!image) return failed();
  image = to_srgb(std::move(image));
  if (!image) return cannot_read("variante " + std::string(format) + " no admitida");

  const auto bands = static_cast<unsigned>(vips_image_get_bands(image.get()));
  if (bands != 3 && bands != 4) return Error::message(std::string(kNoSample));
  const auto loaded_width = static_cast<std::uint32_t>(vips_image_get_width(image.get()));
  const auto loaded_height = static_cast<std::uint32_t>(vips_image_get_height(image.get()));
  if (loaded_width < kSampleSide || loaded_height < kSampleSide) return Error::message(std::string(kNoSample));
  AreaAverager averager(loaded_width, loaded_height);
  if (!feed_rows(image.get(), averager, bands)) return failed();

  DecodedSample out;
  out.format = format;
  out.width = orientation_swaps(orientation) ? height : width;
  out.height = orientation_swaps(orientation) ? width : height;
  out.sample = orient_sample(averager.result(), orientation);
  return out;
}

Result<DecodedSample> decode_bitmap(std::string_view bytes) {
  auto header = read_bmp_header(bytes);
  if (!header) return cannot_read(header.error().display());
  if (!within_limits(header->width, header->height)) return cannot_read(kImageLimits);
  AreaAverager averager(header->width, header->height);
  auto decoded = decode_bmp(bytes, *header, [&](std::uint32_t y, const std::uint8_t* rgba) {
    averager.add_row(y, rgba, 4);
  });
  if (!decoded) return cannot_read(decoded.error().display());
  DecodedSample out;
  out.format = "BMP";
  out.width = header->width;
  out.height = header->height;
  out.sample = averager.result();
  return out;
}

}  // namespace

Result<void> start_image_library() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    if (VIPS_INIT("brenza") != 0) {
#pragma GCC diagnostic pop
      failure = kCannotStartImageLibrary;
      return;
    }
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), drop_warning,
                      nullptr);
    // Files are read once each: a cache of operations would only keep their pictures alive.
    vips_cache_set_max(0);
    // Only the loaders we call by name, never libvips's less trusted ones.
    vips_block_untrusted_set(TRUE);
  });
  if (!failure.empty()) return Error::message(failure);
  return {};
}

std::string_view detect_photo_format(std::string_view b) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(b[i]); };
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return "JPEG";
  if (b.size() >= 10 && b[0] == 'B' && b[1] == 'M' && at(6) == 0 && at(7) == 0 && at(8) == 0 && at(9) == 0) {
    return "BMP";
  }
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "WebP";
  return {};
}

unsigned jpeg_shrink_for(std::uint32_t width, std::uint32_t height) {
  for (unsigned shrink : {8u, 4u, 2u}) {
    const std::uint32_t w = (width + shrink - 1) / shrink, h = (height + shrink - 1) / shrink;
    if (w >= kMinLoadedSide && h >= kMinLoadedSide) return shrink;
  }
  return 1;
}

Result<DecodedSample> decode_photo_sample(std::string_view bytes) {
  const std::string_view format = detect_photo_format(bytes);
  if (format.empty()) return Error::message(std::string(kNotAnImage));
  if (format == "BMP") return decode_bitmap(bytes);
  if (auto started = start_image_library(); !started) return cannot_read(started.error().display());
  return decode_with_vips(bytes, format);
}

}  // namespace brenza::scan::photos
