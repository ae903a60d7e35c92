// Photo fingerprints and photo similarity: what a similar-photo scan needs of an image.
//
// A photo is reduced to a `PhotoFingerprint`: its format, size and displayed width and height, a 64-bit
// block hash, a 16 × 16 quantised luma thumbnail and its mean colour. Two fingerprints are compared at a
// similarity level (`compare_photo_fingerprints`), which gives a match flag and a score from 66 to 100.
// Candidates are found through `PhotoBuckets`: every photo sits in eight buckets, one per byte of its hash.
//
// Reading a file: `PhotoFileReader` opens a file with the checked opener, reads it in chunks (so the
// caller can check for pause and cancel between chunks and count the bytes), refuses a file that grew or
// shrank since it was enumerated, and fingerprints the bytes. `fingerprint_photo_file` does all of it in
// one call. Nothing here ever writes to a file. A scan reads a photo this way:
//
//   auto reader = PhotoFileReader::open(path, stamp);   // a failure is recorded against the file
//   for (bool more = true; more;) {
//     /* pause and cancel check */
//     auto chunk = reader->read_chunk();                 // a failure is recorded against the file
//     /* count reader->last_chunk() bytes read */
//     more = *chunk;
//   }
//   auto fingerprint = reader->finish();                 // re-checked, closed, then fingerprinted
//   // reader->probe(): identity, link count and attributes for the kept record
//
// The image library (libvips) is started once per process by `start_image_library`; every call here
// does that itself, so callers need not.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command.h"
#include "platform/identity.h"
#include "platform/result.h"
#include "scan/options.h"

namespace brenza::scan::photos {

namespace fs = std::filesystem;

// ---- texts ----------------------------------------------------------------------------------------------

inline constexpr std::string_view kNotAnImage = "La extensión no coincide con una imagen compatible.";
// Followed by the reason, in a few words.
inline constexpr std::string_view kCannotReadImage = "El sistema no pudo leer la imagen: ";
inline constexpr std::string_view kImageLimits =
    "Se requieren imágenes de un fotograma, de 16 × 16 píxeles como mínimo y hasta 64 megapíxeles.";
inline constexpr std::string_view kNoSample = "La imagen no produjo una muestra válida.";

// ---- limits ---------------------------------------------------------------------------------------------

inline constexpr std::uint32_t kMinSide = 16;
inline constexpr std::uint64_t kMaxPixels = 64'000'000;
inline constexpr std::size_t kReadChunk = 131'072;

// Starts libvips once per process (later calls return the first call's result): no operation cache, and
// only the loaders this program trusts. Other modules that decode images call it too.
Result<void> start_image_library();

// ---- fingerprints ---------------------------------------------------------------------------------------

struct PhotoFingerprint {
  std::string_view format;  // "PNG", "JPEG", "BMP" or "WebP" (static text)
  std::uint64_t size = 0;   // bytes of the content that was fingerprinted
  std::uint32_t width = 0;  // as displayed, after the EXIF orientation
  std::uint32_t height = 0;
  std::uint64_t hash = 0;  // one bit per 2 × 2 block of the 16 × 16 luma sample, top-left block the highest
  std::array<std::int8_t, 256> thumb{};  // quantised luma, row-major, each in -96..96
  std::uint32_t mean_red = 0;
  std::uint32_t mean_green = 0;
  std::uint32_t mean_blue = 0;
};

// What a result file of a photo scan carries to the page.
struct PhotoInfo {
  std::string_view format;
  std::uint64_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhotoInfo&) const = default;
};

PhotoInfo photo_info(const PhotoFingerprint& fingerprint);
// {"size":…,"width":…,"height":…,"format":"…"}, members in that order.
OrderedJson serialize_photo_info(const PhotoInfo& info);

// The fingerprint of an image held in memory (the whole content of one file). Errors carry one of the
// texts above: kNotAnImage, kCannotReadImage + the decoder's message (kImageLimits for a picture that is
// too small, too large or has more than one frame), or kNoSample.
Result<PhotoFingerprint> compute_photo_fingerprint(std::string_view bytes);

// ---- reading a file -------------------------------------------------------------------------------------

// One photo file being read: open, then `read_chunk` until it returns false, then `finish`.
class PhotoFileReader {
 public:
  // Opens the file with the checked opener and compares it with the enumerated stamp.
  static Result<PhotoFileReader> open(const fs::path& path, const platform::Stamp& stamp);

  // Reads up to kReadChunk bytes. Returns true while more may follow, false once the whole recorded size
  // has been read. A file longer or shorter than its recorded size fails with "el archivo cambió desde la
  // enumeración"; it is never read past its recorded size + 1 byte.
  Result<bool> read_chunk();
  // Bytes read by the last `read_chunk`, and in all.
  std::uint64_t last_chunk() const { return last_chunk_; }
  std::uint64_t bytes_read() const { return bytes_.size(); }

  // Re-checks that the file did not change while it was read, closes it and fingerprints its bytes.
  Result<PhotoFingerprint> finish();

  // Identity, link count and attributes of the open file (still valid after `finish` closes it).
  const platform::IdentityProbe& probe() const { return probe_; }

 private:
  PhotoFileReader(platform::IdentityProbe probe, std::uint64_t expected);
  platform::IdentityProbe probe_;
  std::uint64_t expected_ = 0;
  std::string bytes_;
  std::uint64_t last_chunk_ = 0;
  bool done_ = false;
};

// Opens, reads and fingerprints one file in one call (no pause or cancel between chunks).
Result<PhotoFingerprint> fingerprint_photo_file(const fs::path& path, const platform::Stamp& stamp);

// ---- similarity -----------------------------------------------------------------------------------------

struct SimilarityThresholds {
  std::uint8_t max_hamming;  // differing hash bits
  double max_aspect_difference;
  std::uint8_t max_colour_difference;  // largest difference of the mean channels
  std::uint8_t max_thumb_distance;     // mean absolute thumbnail difference
};

// The row of a level: veryStrict 3/0.05/22/9, strict 5/0.10/31/13, balanced 7/0.18/43/19, flexible 12/0.28/56/26.
const SimilarityThresholds& thresholds_of(Similarity level);

struct PhotoMatch {
  bool matched = false;
  std::uint8_t score = 0;  // 66..100 when matched, 0 otherwise
};

// Compares the photo being placed (`a`) with a kept one (`b`); the order does not change the result.
PhotoMatch compare_photo_fingerprints(const PhotoFingerprint& a, const PhotoFingerprint& b, Similarity level);

// ---- candidate index ------------------------------------------------------------------------------------

// A bucket: byte position 0..7 of the hash (0 the least significant byte, the bottom block row) and the
// byte's value.
struct BucketKey {
  std::uint8_t position = 0;
  std::uint8_t value = 0;
  bool operator==(const BucketKey&) const = default;
};

// The byte of `hash` at `position`.
inline std::uint8_t hash_byte(std::uint64_t hash, unsigned position) {
  return static_cast<std::uint8_t>(hash >> (8 * position));
}

// The bucket keys a photo with `hash` is filed under: one per byte position, in position order.
std::array<BucketKey, 8> bucket_keys(std::uint64_t hash);

// The bucket keys to probe for a photo with `hash`, in search order: for each byte position from 0, the
// byte itself and, at `flexible` only, the byte with bit 0, 1, … 7 flipped (9 probes per position).
std::vector<BucketKey> probe_keys(std::uint64_t hash, Similarity level);

struct BucketKeyHash {
  std::size_t operator()(const BucketKey& key) const noexcept {
    return (static_cast<std::size_t>(key.position) << 8) | key.value;
  }
};

// Photo numbers (positions in the scan's list of kept photos) by bucket, each bucket in the order the
// photos were filed.
using PhotoBuckets = std::unordered_map<BucketKey, std::vector<std::uint64_t>, BucketKeyHash>;

// Files photo `number` under the eight buckets of its hash.
void index_photo_hash(PhotoBuckets& buckets, const PhotoFingerprint& fingerprint, std::uint64_t number);

}  // namespace brenza::scan::photos
