// The groups of duplicate or similar files that a scan keeps, and their members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/identity.h"

namespace brenza::scan {

namespace fs = std::filesystem;

struct ResultFile {
  std::uint64_t id = 0;
  fs::path path;             // as enumerated; every disk access uses it
  std::string display_path;  // what the page shows
  platform::Stamp stamp;
  std::optional<platform::Identity> identity;
  std::uint32_t links = 0;
  std::optional<std::string> warning;
  bool eligible = false;
};

struct ResultGroup {
  std::vector<ResultFile> files;
  std::uint64_t bytes = 0;        // size of each file
  std::uint64_t recoverable = 0;  // bytes that removing the surplus copies frees
  std::optional<std::uint32_t> similarity;  // the score of a similar pair; none for an exact group
};

}  // namespace brenza::scan
