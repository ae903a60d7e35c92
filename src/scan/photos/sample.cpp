// Area averaging to 16 × 16, orientation of the sample, and the values a fingerprint takes from it.
#include "scan/photos/sample.h"

#include <cstdlib>

namespace brenza::scan::photos {

// Coordinates are counted in sixteenths of a source pixel: source pixel i covers [16 i, 16 i + 16) and
// output cell j covers [j × length, (j + 1) × length), so every boundary is a whole number and the
// weights are exact. A cell's weights add up to `length`; a source pixel is at most one cell wide
// (length >= 16), so it touches one or two cells.
std::vector<AreaAverager::Span> AreaAverager::spans(std::uint32_t length) {
  std::vector<Span> out(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint64_t start = 16ull * i;
    const auto cell = static_cast<std::uint32_t>(start / length);
    const std::uint64_t boundary = std::uint64_t{cell + 1} * length;
    Span span;
    span.cell = static_cast<std::uint8_t>(cell);
    if (start + 16 <= boundary) {
      span.first = 16;
    } else {
      span.first = static_cast<std::uint16_t>(boundary - start);
      span.second = static_cast<std::uint16_t>(16 - span.first);
    }
    out[i] = span;
  }
  return out;
}

AreaAverager::AreaAverager(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), columns_(spans(width)), rows_(spans(height)) {}

void AreaAverager::add_row(std::uint32_t y, const std::uint8_t* pixels, unsigned channels) {
  if (y >= height_) return;
  // The row's weighted sums per output column, then spread over the one or two output rows it touches.
  std::array<std::array<std::uint64_t, 4>, kSampleSide> line{};
  const bool alpha = channels == 4;
  for (std::uint32_t x = 0; x < width_; ++x, pixels += channels) {
    const Span span = columns_[x];
    const std::uint32_t a = alpha ? pixels[3] : 255;
    const std::uint32_t r = a * pixels[0], g = a * pixels[1], b = a * pixels[2];
    auto& cell = line[span.cell];
    cell[0] += r * span.first;
    cell[1] += g * span.first;
    cell[2] += b * span.first;
    cell[3] += a * span.first;
    if (span.second != 0) {
      auto& next = line[span.cell + 1u];
      next[0] += r * span.second;
      next[1] += g * span.second;
      next[2] += b * span.second;
      next[3] += a * span.second;
    }
  }
  const Span span = rows_[y];
  auto spread = [&](unsigned row, std::uint64_t weight) {
    for (unsigned j = 0; j < kSampleSide; ++j) {
      for (unsigned c = 0; c < 4; ++c) sums_[row * kSampleSide + j][c] += line[j][c] * weight;
    }
  };
  spread(span.cell, span.first);
  if (span.second != 0) spread(span.cell + 1u, span.second);
}

Sample AreaAverager::result() const {
  Sample out{};
  const std::uint64_t area = std::uint64_t{width_} * height_;  // total weight of every cell
  for (unsigned i = 0; i < kSampleSide * kSampleSide; ++i) {
    const auto& s = sums_[i];
    const std::uint64_t alpha_sum = s[3];
    for (unsigned c = 0; c < 3; ++c) {
      // Colour = sum(alpha × colour) / sum(alpha), rounded to the nearest; 0 under full transparency.
      out[i * 4 + c] = alpha_sum == 0 ? 0 : static_cast<std::uint8_t>((s[c] + alpha_sum / 2) / alpha_sum);
    }
    out[i * 4 + 3] = static_cast<std::uint8_t>((alpha_sum + area / 2) / area);
  }
  return out;
}

Sample orient_sample(const Sample& stored, int orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  constexpr unsigned n = kSampleSide - 1;
  Sample out{};
  for (unsigned y = 0; y <= n; ++y) {
    for (unsigned x = 0; x <= n; ++x) {
      // (sx, sy): the stored pixel shown at (x, y).
      unsigned sx = x, sy = y;
      switch (orientation) {
        case 2: sx = n - x; break;                  // mirrored left to right
        case 3: sx = n - x; sy = n - y; break;      // turned half a turn
        case 4: sy = n - y; break;                  // mirrored top to bottom
        case 5: sx = y; sy = x; break;              // mirrored along the main diagonal
        case 6: sx = y; sy = n - x; break;          // to be turned a quarter clockwise
        case 7: sx = n - y; sy = n - x; break;      // mirrored along the other diagonal
        case 8: sx = n - y; sy = x; break;          // to be turned a quarter counter-clockwise
      }
      for (unsigned c = 0; c < 4; ++c) out[(y * kSampleSide + x) * 4 + c] = stored[(sy * kSampleSide + sx) * 4 + c];
    }
  }
  return out;
}

void fill_from_sample(PhotoFingerprint& fingerprint, const Sample& sample) {
  constexpr unsigned count = kSampleSide * kSampleSide;
  std::array<int, count> luma{};
  std::uint32_t red = 0, green = 0, blue = 0;
  int luma_sum = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint32_t a = sample[i * 4 + 3];
    // Over mid-grey: an opaque pixel keeps its colour, a transparent one becomes 128.
    auto over_grey = [a](std::uint32_t c) {
      return static_cast<int>((a * c + 128u * (255u - a)) / 255u);
    };
    const int r = over_grey(sample[i * 4]), g = over_grey(sample[i * 4 + 1]), b = over_grey(sample[i * 4 + 2]);
    red += static_cast<std::uint32_t>(r);
    green += static_cast<std::uint32_t>(g);
    blue += static_cast<std::uint32_t>(b);
    luma[i] = (54 * r + 183 * g + 19 * b) >> 8;
    luma_sum += luma[i];
  }
  const int mean = luma_sum / static_cast<int>(count);
  int spread = 0;
  for (const int y : luma) spread += std::abs(y - mean);
  const int detail = std::max(spread / static_cast<int>(count), 8);

  std::uint64_t hash = 0;
  for (unsigned by = 0; by < kSampleSide / 2; ++by) {
    for (unsigned bx = 0; bx < kSampleSide / 2; ++bx) {
      const unsigned top = 2 * by * kSampleSide + 2 * bx;
      const int block = luma[top] + luma[top + 1] + luma[top + kSampleSide] + luma[top + kSampleSide + 1];
      hash = (hash << 1) | (block > 4 * mean ? 1u : 0u);
    }
  }
  fingerprint.hash = hash;
  for (unsigned i = 0; i < count; ++i) {
    const int q = (luma[i] - mean) * 32 / detail;  // C++ division rounds toward zero
    fingerprint.thumb[i] = static_cast<std::int8_t>(std::clamp(q, -96, 96));
  }
  fingerprint.mean_red = red / count;
  fingerprint.mean_green = green / count;
  fingerprint.mean_blue = blue / count;
}

}  // namespace brenza::scan::photos
