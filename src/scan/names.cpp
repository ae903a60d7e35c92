/*
 * Folder paths are kept once in a vector, indexed by number, and file names are copied into blocks
 * of at least 1 MiB, each name followed by a NUL byte. A NameRef packs the block's index into its
 * high 32 bits and the name's byte offset into its low 32; c_name and name decode it, and path
 * joins the folder's text to the name only when asked. Blocks are only ever appended, so a
 * reference stays usable until clear releases everything.
 */
#include "scan/names.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace brenza::scan {

std::uint32_t ScanNames::add_folder(std::string path) {
  // Folder numbers are vector indices returned as uint32, so the vector must never outgrow that
  // range.
  if (folders_.size() >= UINT32_MAX) throw std::length_error("too many folders");
  folders_.push_back(std::move(path));
  return static_cast<std::uint32_t>(folders_.size() - 1);
}

ScanNames::NameRef ScanNames::add_name(std::string_view name) {
  // The count includes the terminating NUL: "abc" takes 4 bytes.
  const std::size_t needed = name.size() + 1;
  // When the last block lacks room, a new block is started and the old block's unused tail is
  // abandoned.
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < needed) {
    // A block of its own for a name longer than a block, so a reference's offset always fits.
    const std::size_t capacity = std::max(kBlockBytes, needed);
    // The block's index must fit in the high 32 bits of a NameRef.
    if (blocks_.size() >= UINT32_MAX) throw std::length_error("too many names");
    // The bytes are left uninitialised; only the range [0, used) is ever written or read.
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
  }
  Block& block = blocks_.back();
  char* at = block.text.get() + block.used;
  std::memcpy(at, name.data(), name.size());
  at[name.size()] = '\0';
  // Example: a name written at offset 100 of the third block (index 2) gets the reference (2 <<
  // 32) | 100.
  const NameRef ref = (static_cast<NameRef>(blocks_.size() - 1) << 32) | static_cast<NameRef>(block.used);
  block.used += needed;
  return ref;
}

const char* ScanNames::c_name(NameRef ref) const {
  return blocks_.at(static_cast<std::size_t>(ref >> 32)).text.get() + (ref & 0xffff'ffffu);
}

// The length is found by scanning to the stored NUL, which matches the whole name only because
// names never hold a NUL.
std::string_view ScanNames::name(NameRef ref) const { return std::string_view(c_name(ref)); }

std::size_t joined_length(std::string_view folder, std::string_view name) {
  // Examples: "/home" and "x" give "/home/x"; "/" gives "/x"; an empty folder also gives "/x".
  const bool slash = folder.empty() || folder.back() != '/';
  return folder.size() + (slash ? 1 : 0) + name.size();
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined;
  joined.reserve(joined_length(folder, name));
  joined += folder;
  if (folder.empty() || folder.back() != '/') joined += '/';
  joined += name;
  return joined;
}

std::string ScanNames::path(std::uint32_t folder_number, NameRef ref) const {
  return join_path(folder(folder_number), name(ref));
}

void ScanNames::clear() {
  // Swapping with empty vectors releases their capacity, which clear() would keep; every folder
  // number and NameRef handed out before becomes invalid.
  std::vector<std::string>().swap(folders_);
  std::vector<Block>().swap(blocks_);
}

}  // namespace brenza::scan
