// The names of the files a scan keeps, each stored once. A scan may hold hundreds of thousands of files:
// keeping each one's whole path as its own string costs a heap block and a string header a file, most of
// it the folder's part repeated for every file of the folder. Here each walked folder's path is kept once,
// by its number, and each file's own name is copied into large blocks of text; a file then costs its
// folder's number and one 8-byte reference, and its path is joined only where it is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brenza::scan {

// A folder's path and a name in it joined: a separator between them unless the folder's path ends with one.
std::string join_path(std::string_view folder, std::string_view name);
// The length of that joined path, without joining it.
std::size_t joined_length(std::string_view folder, std::string_view name);

class ScanNames {
 public:
  // Where a name is kept: its block and its offset in it.
  using NameRef = std::uint64_t;

  // Keeps the path of the next folder, as the walk wrote it; returns its number (from 0).
  std::uint32_t add_folder(std::string path);
  std::size_t folder_count() const { return folders_.size(); }
  const std::string& folder(std::uint32_t number) const { return folders_.at(number); }

  // Keeps a file's name (never empty, never holding a NUL byte).
  NameRef add_name(std::string_view name);
  // The name, ended by a NUL byte in the store (so it may be passed to the system as it is).
  std::string_view name(NameRef ref) const;
  const char* c_name(NameRef ref) const;

  // The file's path: its folder's path, a separator unless the folder's path ends with one, its name.
  std::string path(std::uint32_t folder, NameRef ref) const;

  void clear();

 private:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  struct Block {
    std::unique_ptr<char[]> text;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  std::vector<std::string> folders_;
  std::vector<Block> blocks_;
};

}  // namespace brenza::scan
