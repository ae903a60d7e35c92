// The groups of duplicate or similar files that a scan keeps, and their members.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/identity.h"
#include "scan/media/info.h"
#include "scan/photos/photos.h"

namespace brenza::scan {

namespace fs = std::filesystem;

// An optional value kept on the heap: a record that rarely carries one pays one pointer, not the value's
// size. Reads like std::optional.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Boxed(const std::optional<T>& value) {
    if (value) value_ = std::make_unique<T>(*value);
  }
  Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }
  operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

 private:
  std::unique_ptr<T> value_;
};

// A file's caution text, or none. The few texts there are are kept once for the whole program, so a
// record pays one pointer, not a copy of its sentence. Reads like std::optional<std::string>.
class Caution {
 public:
  Caution() = default;
  Caution(std::nullopt_t) {}
  Caution(std::string_view text) : text_(&intern(text)) {}
  Caution(const std::string& text) : Caution(std::string_view(text)) {}
  Caution(const char* text) : Caution(std::string_view(text)) {}
  Caution(const std::optional<std::string>& text) {
    if (text) text_ = &intern(*text);
  }

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_; }
  operator std::optional<std::string>() const { return text_ ? std::optional<std::string>(*text_) : std::nullopt; }
  bool operator==(const Caution& other) const { return text_ == other.text_; }

 private:
  static const std::string& intern(std::string_view text);
  const std::string* text_ = nullptr;
};

// A walked file's stamp as a scan keeps it for its many files and its results: the times as ticks only,
// the milliseconds being worked out from them again (as the walk's reading did), in 32 bytes instead of 56.
struct KeptStamp {
  std::uint64_t size = 0;
  std::uint64_t modified_ticks = 0;
  std::uint64_t created_ticks = 0;
  bool has_modified = false;
  bool has_created = false;

  // Of a stamp read from the file system, whose milliseconds are those of its ticks.
  static KeptStamp of(const platform::Stamp& stamp) {
    return {stamp.size, stamp.modified_ticks, stamp.created_ticks, stamp.modified.has_value(),
            stamp.created.has_value()};
  }
  // The last-write time in milliseconds since 1970, as the page shows it.
  std::optional<std::int64_t> modified() const {
    return has_modified ? std::optional<std::int64_t>(platform::millis_from_ticks(modified_ticks)) : std::nullopt;
  }
  platform::Stamp expanded() const {
    platform::Stamp stamp;
    stamp.size = size;
    stamp.modified_ticks = modified_ticks;
    stamp.created_ticks = created_ticks;
    if (has_modified) stamp.modified = platform::millis_from_ticks(modified_ticks);
    if (has_created) stamp.created = platform::millis_from_ticks(created_ticks);
    return stamp;
  }
};

// One reported file. A scan may report hundreds of thousands: the record is kept small (its last-write
// time is read from its stamp, and its shown path is kept apart only when it differs from its path).
struct ResultFile {
  KeptStamp stamp;   // size and times recorded at enumeration; the last-write time is the page's
  std::string path;  // raw bytes as enumerated; every disk access uses them
  std::uint64_t file_index = 0;
  // The change time the walk saw (ticks). Kept in memory only: a rewrite that puts the last-write time back
  // still moves it, so a file that no longer holds the analysed bytes is not taken for the analysed file.
  std::uint64_t changed_ticks = 0;
  Caution warning;  // caution text, or none
  // Exact groups: position among the kept files of the group at creation, from 0.
  std::uint32_t id = 0;
  std::uint32_t volume = 0;
  std::uint32_t links = 0;   // hard-link count at the first hashing
  bool index_known = false;  // identity of the first hashing
  bool eligible = false;     // may be offered for removal
  // Similar pairs: what the page shows of the picture or the recording; none for exact groups.
  Boxed<media::MediaInfo> media;
  Boxed<photos::PhotoInfo> photo;

  // What the page shows: the path itself when it reads as text (nearly always), else its readable form.
  const std::string& display_path() const { return shown_ ? *shown_ : path; }
  // Sets the shown path; kept apart only when it differs from `path`, so `path` is set first.
  void set_display_path(std::string shown) {
    if (shown == path) {
      shown_ = std::nullopt;
    } else {
      shown_ = std::move(shown);
    }
  }

 private:
  Boxed<std::string> shown_;
};

struct ResultGroup {
  std::vector<ResultFile> files;
  std::uint64_t bytes = 0;        // size of each file
  std::uint64_t recoverable = 0;  // bytes that removing the surplus copies frees
  std::optional<std::uint8_t> similarity;  // the score of a similar pair; none for an exact group

  // Derived from `files` by `classify_group`: true when any file, visible or hidden, carries a caution
  // text. Set once when the groups are published; whoever later removes files from a group calls
  // `classify_group` again.
  bool attention = false;
};

// Computes the derived fields of a group from its files.
inline void classify_group(ResultGroup& group) {
  group.attention = std::any_of(group.files.begin(), group.files.end(),
                                [](const ResultFile& file) { return file.warning.has_value(); });
}

}  // namespace brenza::scan
