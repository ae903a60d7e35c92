// The 16 × 16 sample of a picture: the area average that produces it, the EXIF orientation applied to it,
// and the fingerprint values computed from it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scan/photos/photos.h"

namespace brenza::scan::photos {

inline constexpr unsigned kSampleSide = 16;
// 16 × 16 pixels of R, G, B, A (straight alpha), row-major.
using Sample = std::array<std::uint8_t, kSampleSide * kSampleSide * 4>;

// Reduces a picture of `width` × `height` pixels (each at least 16) to 16 × 16 by area averaging: each
// output pixel is the mean of the source area it covers, source pixels on a cell's edge counting with the
// part of them that lies inside it. Colours are averaged weighted by their alpha (a transparent pixel's
// hidden colour counts for nothing); alpha is averaged plainly. Rows may come in any order, each once.
class AreaAverager {
 public:
  AreaAverager(std::uint32_t width, std::uint32_t height);

  // One source row of `width` pixels with `channels` bytes each: 3 (RGB, opaque) or 4 (RGBA).
  void add_row(std::uint32_t y, const std::uint8_t* pixels, unsigned channels);
  Sample result() const;

 private:
  struct Span {
    std::uint8_t cell = 0;    // first output cell the source pixel falls in
    std::uint16_t first = 0;  // its weight there, in sixteenths of a pixel
    std::uint16_t second = 0; // its weight in the next cell (0 when it lies in one cell)
  };
  static std::vector<Span> spans(std::uint32_t length);

  std::uint32_t width_, height_;
  std::vector<Span> columns_, rows_;
  // Per output cell: sums of alpha × colour for R, G, B, and of alpha, weighted by coverage.
  std::array<std::array<std::uint64_t, 4>, kSampleSide * kSampleSide> sums_{};
};

// The sample of the stored picture turned as the EXIF orientation (1..8) says it is displayed; other
// values leave it as it is.
Sample orient_sample(const Sample& stored, int orientation);

// True for the orientations that swap width and height (5 to 8).
inline bool orientation_swaps(int orientation) { return orientation >= 5 && orientation <= 8; }

// Fills hash, thumb and the mean colours of `fingerprint` from a sample.
void fill_from_sample(PhotoFingerprint& fingerprint, const Sample& sample);

}  // namespace brenza::scan::photos
