// The fingerprint of a photo's bytes, and the checked read of a photo file.
#include <algorithm>

#include "platform/files.h"
#include "scan/photos/decode.h"
#include "scan/photos/photos.h"

namespace brenza::scan::photos {

namespace {

// Enumeration refuses larger photos; a bigger stamp only means the buffer grows as it is read.
constexpr std::uint64_t kMaxReserve = 32ull << 20;

Error file_changed() { return Error::message(std::string(platform::kFileChanged)); }

}  // namespace

Result<PhotoFingerprint> compute_photo_fingerprint(std::string_view bytes) {
  auto decoded = decode_photo_sample(bytes);
  if (!decoded) return decoded.error();
  PhotoFingerprint fingerprint;
  fingerprint.format = decoded->format;
  fingerprint.size = bytes.size();
  fingerprint.width = decoded->width;
  fingerprint.height = decoded->height;
  fill_from_sample(fingerprint, decoded->sample);
  return fingerprint;
}

PhotoFileReader::PhotoFileReader(platform::IdentityProbe probe, std::uint64_t expected)
    : probe_(std::move(probe)), expected_(expected) {
  bytes_.reserve(static_cast<std::size_t>(std::min(expected_, kMaxReserve)));
}

Result<PhotoFileReader> PhotoFileReader::open(const fs::path& path, const platform::Stamp& stamp) {
  auto probe = platform::open_for_read_checked(path, stamp);
  if (!probe) return probe.error();
  return PhotoFileReader(std::move(*probe), stamp.size);
}

Result<bool> PhotoFileReader::read_chunk() {
  last_chunk_ = 0;
  if (done_) return false;
  // One byte past the recorded size is enough to tell that the file grew.
  const std::uint64_t room = expected_ + 1 - bytes_.size();
  auto chunk = platform::read_up_to(probe_.file.get(), std::min<std::uint64_t>(kReadChunk, room));
  if (!chunk) return chunk.error();
  last_chunk_ = chunk->size();
  bytes_ += *chunk;
  if (bytes_.size() > expected_) return file_changed();
  if (chunk->empty()) {
    if (bytes_.size() != expected_) return file_changed();  // it shrank
    done_ = true;
    return false;
  }
  if (bytes_.size() == expected_) {
    // The whole recorded size is in: one more read must find the end of the file.
    auto extra = platform::read_up_to(probe_.file.get(), 1);
    if (!extra) return extra.error();
    if (!extra->empty()) return file_changed();
    done_ = true;
    return false;
  }
  return true;
}

Result<PhotoFingerprint> PhotoFileReader::finish() {
  while (!done_) {
    auto more = read_chunk();
    if (!more) return more.error();
  }
  if (auto same = platform::recheck_unchanged(probe_); !same) return same.error();
  probe_.file.reset();
  probe_.folder.reset();
  const std::string bytes = std::move(bytes_);
  bytes_.clear();
  return compute_photo_fingerprint(bytes);
}

Result<PhotoFingerprint> fingerprint_photo_file(const fs::path& path, const platform::Stamp& stamp) {
  auto reader = PhotoFileReader::open(path, stamp);
  if (!reader) return reader.error();
  return reader->finish();
}

}  // namespace brenza::scan::photos
