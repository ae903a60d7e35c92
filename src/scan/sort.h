// Every order in which the program puts a list. Texts compare by their UTF-8 bytes; paths compare
// component by component (`compare_paths`). The records are read through the members named at each order.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenza::scan {

namespace fs = std::filesystem;

// Byte-wise comparison of two texts as unsigned bytes; a leading part is less.
std::strong_ordering compare_text(std::string_view a, std::string_view b);

// Component order: the root, then names split at '/' (a '\' is part of a name). Empty names (doubled or
// trailing separators) and "." are not components; ".." is one of its own kind. Kinds order root < ".." <
// name; names compare as text; a path that ends first is less.
std::strong_ordering compare_paths(const fs::path& a, const fs::path& b);
std::strong_ordering compare_paths(const std::string& a, const std::string& b);
// The same for two paths each given as a folder's path and a name in it (the name's components follow the
// folder's, as in the joined path), without joining them.
std::strong_ordering compare_paths(std::string_view folder_a, std::string_view name_a, std::string_view folder_b,
                                   std::string_view name_b);
inline std::strong_ordering compare_paths(const char* a, const char* b) {
  return compare_paths(std::string(a), std::string(b));
}
// The number of components, the root included: "/" is 1, "/home" 2.
std::size_t path_depth(const fs::path& path);

// Folder browser: rows by the Unicode lower case of `name` (computed once per row), then listing order.
std::vector<std::size_t> folder_children_order(const std::vector<std::string>& names);

// Result groups (members `similarity` (optional number), `recoverable`, `bytes`, `files` whose first entry
// has `display_path()`): similar pairs first, by score descending; then recoverable bytes descending, size
// descending, and the first file's display path as text.
template <class Group>
std::strong_ordering compare_result_groups(const Group& g, const Group& h) {
  if (g.similarity.has_value() != h.similarity.has_value()) {
    return g.similarity.has_value() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (g.similarity && *g.similarity != *h.similarity) return *h.similarity <=> *g.similarity;
  if (g.recoverable != h.recoverable) return h.recoverable <=> g.recoverable;
  if (g.bytes != h.bytes) return h.bytes <=> g.bytes;
  return compare_text(g.files.at(0).display_path(), h.files.at(0).display_path());
}

template <class Group>
void sort_result_groups(std::vector<Group>& groups) {
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return compare_result_groups(a, b) < 0; });
}

// Roots (canonical paths) by depth, shallowest first, equal depths in the order given: the scan's and the
// storage tools' order.
inline void sort_scan_roots_by_depth(std::vector<fs::path>& roots) {
  std::stable_sort(roots.begin(), roots.end(),
                   [](const fs::path& a, const fs::path& b) { return path_depth(a) < path_depth(b); });
}

// Exact-scan candidates (member `stamp.size`) by size ascending.
template <class Candidate>
void sort_candidates_by_size(std::vector<Candidate>& candidates) {
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.stamp.size < b.stamp.size; });
}

// Records with a member `path`, ascending in path order.
template <class Item>
void sort_by_path_order(std::vector<Item>& items) {
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return compare_paths(a.path, b.path) < 0; });
}

// Walked files (members `folder` and `name`, kept in `names`, which has `folder(number)` and `name(ref)`)
// ascending in the order of their paths: group members, and the photos and recordings a similar scan reads.
template <class Names, class Item>
void sort_by_path_in(const Names& names, std::vector<Item>& items) {
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return compare_paths(names.folder(a.folder), names.name(a.name), names.folder(b.folder), names.name(b.name)) < 0;
  });
}

// History files, descending in path order (so by file name, newest first).
inline void sort_history_paths(std::vector<fs::path>& paths) {
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return compare_paths(b, a) < 0; });
}

// Quarantine rows (members `moved`, `original`): moved descending, then original as text; stable.
template <class Item>
void sort_quarantine_items(std::vector<Item>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.moved != b.moved) return a.moved > b.moved;
    return compare_text(a.original, b.original) < 0;
  });
}

// Large files (members `bytes`, `path` as text): bytes descending, then path as text; stable.
template <class Entry>
void sort_large_files(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return compare_text(a.path, b.path) < 0;
  });
}

// Empty folders (member `path` as text); stable.
template <class Entry>
void sort_empty_folders(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return compare_text(a.path, b.path) < 0; });
}

// Organiser proposals (member `destination` as text); stable.
template <class Proposal>
void sort_proposals(std::vector<Proposal>& proposals) {
  std::stable_sort(proposals.begin(), proposals.end(), [](const Proposal& a, const Proposal& b) {
    return compare_text(a.destination, b.destination) < 0;
  });
}

// Folder children (member `name`): lower-case key, then listing order.
template <class Child>
void sort_folder_children(std::vector<Child>& children) {
  if (children.size() < 2) return;
  std::vector<std::string> names;
  names.reserve(children.size());
  for (const auto& c : children) names.push_back(c.name);
  std::vector<Child> sorted;
  sorted.reserve(children.size());
  for (std::size_t i : folder_children_order(names)) sorted.push_back(std::move(children[i]));
  children = std::move(sorted);
}

}  // namespace brenza::scan
