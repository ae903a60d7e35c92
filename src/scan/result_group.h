// The groups of duplicate or similar files that a scan keeps, and their members.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/identity.h"
#include "scan/media/info.h"
#include "scan/photos/photos.h"

namespace brenza::scan {

namespace fs = std::filesystem;

struct ResultFile {
  platform::Stamp stamp;     // size and times recorded at enumeration
  std::string path;          // raw bytes as enumerated; every disk access uses them
  bool index_known = false;  // identity of the first hashing
  std::uint64_t file_index = 0;
  std::uint32_t volume = 0;
  std::optional<std::int64_t> modified;  // the stamp's last-write time, ms since 1970
  std::string display_path;              // what the page shows
  // Exact groups: position among the kept files of the group at creation, from 0.
  std::uint64_t id = 0;
  std::optional<std::string> warning;  // caution text, or none
  std::uint32_t links = 0;             // hard-link count at the first hashing
  bool eligible = false;               // may be offered for removal
  // Similar pairs: what the page shows of the picture or the recording; none for exact groups.
  std::optional<media::MediaInfo> media;
  std::optional<photos::PhotoInfo> photo;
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
