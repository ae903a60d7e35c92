// Comparison of two photo fingerprints at a similarity level, and the bucket index of their hashes.
#include <bit>
#include <cmath>
#include <cstdlib>

#include "scan/photos/photos.h"

namespace brenza::scan::photos {

namespace {

// One row per level, in the order veryStrict, strict, balanced, flexible; thresholds_of indexes by
// the level's underlying value, so this order must follow the enumeration.
constexpr std::array<SimilarityThresholds, 4> kThresholds = {{
    {3, 0.05, 22, 9},
    {5, 0.10, 31, 13},
    {7, 0.18, 43, 19},
    {12, 0.28, 56, 26},
}};

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

const SimilarityThresholds& thresholds_of(Similarity level) {
  // at() throws std::out_of_range for a value outside 0..3 instead of reading past the table.
  return kThresholds.at(static_cast<std::size_t>(level));
}

PhotoMatch compare_photo_fingerprints(const PhotoFingerprint& a, const PhotoFingerprint& b, Similarity level) {
  const SimilarityThresholds& limits = thresholds_of(level);
  const auto hamming = static_cast<std::uint32_t>(std::popcount(a.hash ^ b.hash));
  if (hamming > limits.max_hamming) return {};

  // Cross-multiplying compares the width-to-height ratios without dividing by a height: 1600 ×
  // 1200 against 800 × 600 gives p = q = 960000 and a difference of 0; swapping a and b only swaps
  // p and q.
  const double p = static_cast<double>(a.width) * static_cast<double>(b.height);
  const double q = static_cast<double>(a.height) * static_cast<double>(b.width);
  const double larger = std::max(p, q);
  // Two empty sizes never occur in a fingerprint; treat them as equal shapes rather than divide by zero.
  const double aspect = larger > 0 ? std::abs(p - q) / larger : 0.0;
  if (aspect > limits.max_aspect_difference) return {};

  const std::uint32_t colour = std::max({distance(a.mean_red, b.mean_red), distance(a.mean_green, b.mean_green),
                                         distance(a.mean_blue, b.mean_blue)});
  if (colour > limits.max_colour_difference) return {};

  std::uint32_t thumb = 0;
  for (std::size_t i = 0; i < a.thumb.size(); ++i) {
    thumb += static_cast<std::uint32_t>(std::abs(int{a.thumb[i]} - int{b.thumb[i]}));
  }
  if (thumb / 256 > limits.max_thumb_distance) return {};

  // Example: hamming 3, thumbnail sum 2560 and colour 20 give 3 + 5 + 3 = 11, score 89. At
  // flexible the limits cap the penalty at 12 + 13 + 9 = 34, hence the lowest score of 66.
  const std::uint32_t penalty = hamming + thumb / 512 + colour * 171 / 1024;
  return {true, static_cast<std::uint8_t>(penalty >= 100 ? 0 : 100 - penalty)};
}

std::array<BucketKey, 8> bucket_keys(std::uint64_t hash) {
  std::array<BucketKey, 8> keys{};
  for (unsigned i = 0; i < 8; ++i) keys[i] = {static_cast<std::uint8_t>(i), hash_byte(hash, i)};
  return keys;
}

std::vector<BucketKey> probe_keys(std::uint64_t hash, Similarity level) {
  const bool flexible = level == Similarity::flexible;
  std::vector<BucketKey> keys;
  keys.reserve(flexible ? 72 : 8);
  for (const BucketKey key : bucket_keys(hash)) {
    keys.push_back(key);
    // Flexible allows 12 differing bits; if every byte differed in two or more there would be at
    // least 16, so some byte is within one bit and one of its nine probes hits. At the other
    // levels at most 7 bits differ, so some byte is identical.
    if (!flexible) continue;
    for (unsigned bit = 0; bit < 8; ++bit) {
      keys.push_back({key.position, static_cast<std::uint8_t>(key.value ^ (1u << bit))});
    }
  }
  return keys;
}

void index_photo_hash(PhotoBuckets& buckets, const PhotoFingerprint& fingerprint, std::uint64_t number) {
  for (const BucketKey key : bucket_keys(fingerprint.hash)) buckets[key].push_back(number);
}

PhotoInfo photo_info(const PhotoFingerprint& fingerprint) {
  return {fingerprint.format, fingerprint.size, fingerprint.width, fingerprint.height};
}

OrderedJson serialize_photo_info(const PhotoInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["size"] = info.size;
  j["width"] = info.width;
  j["height"] = info.height;
  j["format"] = std::string(info.format);
  return j;
}

}  // namespace brenza::scan::photos
