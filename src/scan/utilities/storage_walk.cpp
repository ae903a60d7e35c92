/*
 * Performs the walk behind every storage tool. The roots are checked, deduplicated and sorted,
 * then each is walked depth-first with an explicit stack of open folder listings instead of
 * recursion. One StorageWalk carries all state for a single run: the report, the open frames, the
 * bounded heap of largest files, the organiser's taken names and per-folder verdicts. Each listed
 * entry is classified and routed by tool kind to folder, large_file or organize_file, and a
 * folder's emptiness is settled only when its listing ends and its frame is popped.
 */
#include "scan/utilities/storage_walk.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/app_risk.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "scan/sort.h"
#include "scan/status.h"
#include "scan/utilities/organizer.h"

namespace brenza::scan::utilities {

namespace fs = std::filesystem;

// The defaulted comparison orders by bytes first, then by path and the other fields, so equal
// sizes still have a fixed order.
bool large_heap_order(const LargeFile& a, const LargeFile& b) { return a < b; }

void large_heap_push(std::vector<LargeFile>& heap, LargeFile entry) {
  heap.push_back(std::move(entry));
  // std::push_heap keeps a max-heap under its comparison; the reversed order makes the smallest the top.
  std::push_heap(heap.begin(), heap.end(), [](const LargeFile& a, const LargeFile& b) { return large_heap_order(b, a); });
}

// Returns the top, which under the reversed order is the smallest entry.
std::optional<LargeFile> large_heap_pop(std::vector<LargeFile>& heap) {
  if (heap.empty()) return std::nullopt;
  std::pop_heap(heap.begin(), heap.end(), [](const LargeFile& a, const LargeFile& b) { return large_heap_order(b, a); });
  LargeFile smallest = std::move(heap.back());
  heap.pop_back();
  return smallest;
}

namespace {

using EntryKind = platform::FolderReader::Kind;

// The page sends a listed folder's path back to open it. A path whose bytes are not UTF-8 would come back
// with U+FFFD in their place and name no folder, so what rests on such a path is noted, not listed.
constexpr std::string_view kPathNotText =
    "El nombre de la carpeta no es texto válido; no se puede abrir desde el programa.";

// still_empty is cleared by any file, skipped entry, failure or non-empty child; subfolders counts
// the usable subfolders seen.
struct Frame {
  platform::FolderReader listing;
  fs::path path;
  std::uint64_t subfolders = 0;
  bool still_empty = true;
  std::optional<bool> path_is_text;  // learnt when a row first rests on this folder
  bool noted = false;                 // its path's note is in the report
};

// One use only: run moves the report out at the end.
class StorageWalk {
 public:
  StorageWalk(const InspectionOptions& options, InspectionCell& cell) : options_(options), cell_(cell) {
    // The empty-folder tool always descends, since whether a folder is empty depends on what its
    // subfolders hold.
    descend_ = options.recursive || options.kind == Kind::empty;
    if (options.name) {
      // Trimmed and lowered once so each name needs only a substring search.
      filter_ = platform::unicode_lower(platform::trim_unicode_space(*options.name));
    }
    rule_ = options.rule.value_or(Rule::category);
  }

  InspectionReport run() {
    // Read once per run and shared by every root and entry check.
    protected_ = platform::protected_roots();
    std::vector<fs::path> accepted;
    for (const auto& root : options_.roots) {
      auto checked = platform::check_no_reparse_ancestors(root);
      if (!checked) {
        note_inspection_error(report_, root, checked.error());
        continue;
      }
      // A protected root counts as skipped, not as an error.
      if (platform::is_excluded_path(*checked, {}, protected_)) {
        report_.skipped = saturating_add(report_.skipped, 1);
        continue;
      }
      const bool repeated = std::any_of(accepted.begin(), accepted.end(),
                                        [&](const fs::path& kept) { return compare_paths(kept, *checked) == 0; });
      if (!repeated) accepted.push_back(std::move(*checked));
    }
    sort_scan_roots_by_depth(accepted);

    std::vector<std::string> walked;
    for (const auto& root : accepted) {
      if (report_.cancelled) break;
      const std::string key = platform::path_key(root);
      // With descent, a root covered by one already walked is skipped because its entries were
      // already seen; without descent each nested root is listed on its own.
      if (descend_ && std::any_of(walked.begin(), walked.end(),
                                  [&](const std::string& outer) { return platform::key_covers(outer, key); })) {
        continue;
      }
      walked.push_back(key);
      walk_root(root);
    }
    return finish();
  }

 private:
  void walk_root(const fs::path& root) {
    root_ = root;
    destination_ = root / std::string(kOrganizedFolderName);
    destination_key_ = platform::path_key(destination_);
    // The organiser refuses a root whose "Organizado" is a file, a link or unreadable, and walks
    // nothing there.
    if (options_.kind == Kind::organize && !check_destination_folder(destination_)) {
      note_inspection_message(report_, destination_, kDestinationTaken);
      return;
    }
    auto listing = platform::FolderReader::open(root);
    if (!listing) {
      note_inspection_error(report_, root, listing.error());
      return;
    }
    stack_.push_back(Frame{std::move(*listing), root, 0, true, std::nullopt, false});
    report_.roots.push_back(platform::display_path(root));
    report_.folders = saturating_add(report_.folders, 1);

    while (!stack_.empty()) {
      // Checked once per listed entry; clearing the stack drops every open listing.
      if (cell_.cancel.load()) {
        report_.cancelled = true;
        stack_.clear();
        return;
      }
      Frame& top = stack_.back();
      auto next = top.listing.next_entry();
      // A successful read with no entry means the listing has ended.
      if (next && !*next) {
        end_folder();
        continue;
      }
      // Progress counts entries and failed reads, not listing ends.
      cell_.progress.fetch_add(1);
      if (!next) {
        // A folder whose listing failed is never reported as empty.
        top.still_empty = false;
        note_inspection_error(report_, top.path, next.error());
        // A listing that failed cannot go on.
        end_folder();
        continue;
      }
      // top refers into stack_, which folder may grow, so nothing uses top after that call.
      entry(top, **next);
    }
  }

  // The kind comes from the listing where the file system gives it; the entry is queried only when the
  // listing does not say, and for the size of a file that the largest-files tool may list.
  void entry(Frame& top, const platform::FolderReader::Entry& item) {
    const std::string& name = item.name;
    EntryKind kind = item.kind;
    const bool hidden = name.starts_with('.');
    // Hidden files are skipped by the large-files tool, so their size is never read.
    const bool needs_size = kind == EntryKind::file && options_.kind == Kind::large && !hidden;
    std::uint64_t size = 0;
    if (kind == EntryKind::unknown || needs_size) {
      auto state = top.listing.entry_state(name);
      if (!state) {
        // An entry removed between the listing and its reading is simply gone.
        if (state.error().os_code() == ENOENT) return;
        top.still_empty = false;
        note_inspection_error(report_, top.path, state.error());
        return;
      }
      const std::uint32_t mode = state->mode;
      // The link test comes first, so a link is never taken for what it points to.
      kind = platform::is_link_mode(mode) ? EntryKind::link
             : platform::is_folder_mode(mode) ? EntryKind::folder
             : platform::is_file_mode(mode) ? EntryKind::file
                                              : EntryKind::other;
      size = state->stamp.size;
    }
    if (kind == EntryKind::link || kind == EntryKind::other) {
      // Links are never followed; FIFOs, sockets and devices are never opened.
      top.still_empty = false;
      report_.skipped = saturating_add(report_.skipped, 1);
      return;
    }
    const fs::path path = top.path / name;
    // folder may push a frame and move stack_, so the method returns right after it.
    if (kind == EntryKind::folder) {
      folder(top, path);
      return;
    }
    top.still_empty = false;
    report_.files = saturating_add(report_.files, 1);
    // The empty-folder tool only needs the count and the cleared flag.
    if (options_.kind == Kind::empty) return;
    if (hidden) {
      report_.skipped = saturating_add(report_.skipped, 1);
      return;
    }
    if (options_.kind == Kind::large) {
      large_file(top, path, name, size);
    } else {
      organize_file(top, path, name);
    }
  }

  void folder(Frame& top, const fs::path& path) {
    // Pseudo mount points and excluded places are skipped and make the parent non-empty.
    if (mounts_.is_pseudo_mount_point(path.native()) ||
        platform::is_excluded_path(path, {}, protected_, mounts_.table())) {
      top.still_empty = false;
      report_.skipped = saturating_add(report_.skipped, 1);
      return;
    }
    // Counted even when the walk does not descend.
    top.subfolders = saturating_add(top.subfolders, 1);
    if (!descend_) return;
    // The organiser never plans from inside its own destination folder.
    if (options_.kind == Kind::organize && platform::path_key(path) == destination_key_) return;
    auto listing = platform::FolderReader::open(path);
    if (!listing) {
      top.still_empty = false;
      note_inspection_error(report_, path, listing.error());
      return;
    }
    // The new frame is on top, so the next loop step reads inside it: depth-first.
    stack_.push_back(Frame{std::move(*listing), path, 0, true, std::nullopt, false});
    report_.folders = saturating_add(report_.folders, 1);
  }

  // Whether a row may rest on the frame's folder: its path must come back from the page unchanged. A row
  // that may not is withheld and is no match, whatever room the list has; the first time a folder is
  // withheld, it is noted.
  bool usable(Frame& frame) {
    // Validity is computed once per frame, and the note is written at most once.
    if (!frame.path_is_text) frame.path_is_text = platform::is_valid_utf8(frame.path.native());
    if (*frame.path_is_text) return true;
    if (!frame.noted) {
      frame.noted = true;
      note_inspection_message(report_, frame.path, kPathNotText);
    }
    return false;
  }

  void end_folder() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    // A folder holding only an empty subfolder is reported too: the child's return leaves the
    // parent's flag set, so both count, the parent with children 1.
    if (options_.kind == Kind::empty && done.still_empty) {
      // A withheld folder is still empty for its parent, but it is no result: the page could not open it.
      if (!usable(done)) return;
      report_.matched = saturating_add(report_.matched, 1);
      if (report_.empty.size() < kMaxListed) {
        std::string parent;
        // A root's row has no parent.
        if (done.path != root_ && done.path.has_parent_path()) parent = platform::display_path(done.path.parent_path());
        report_.empty.push_back({platform::display_path(done.path), std::move(parent), done.subfolders});
      }
      return;
    }
    // A non-empty child makes its parent non-empty.
    if (!stack_.empty()) stack_.back().still_empty = false;
  }

  static std::string extension_of(std::string_view name) {
    auto ext = platform::file_extension(name);
    if (!ext || !platform::is_valid_utf8(*ext)) return {};
    return platform::unicode_lower(*ext);
  }

  void large_file(Frame& top, const fs::path& path, const std::string& name, std::uint64_t size) {
    if (options_.minBytes && size < *options_.minBytes) return;
    if (!filter_.empty() && platform::unicode_lower(platform::utf8_lossy(name)).find(filter_) == std::string::npos) {
      return;
    }
    // The page opens a large file's folder.
    if (!usable(top)) return;
    // matched and matchedBytes count every match, even past the 500 listed.
    report_.matched = saturating_add(report_.matched, 1);
    report_.matchedBytes = saturating_add(report_.matchedBytes, size);
    // With 500 listed and a smallest of 10 bytes, a 9-byte file stops here; a 10-byte one is
    // pushed and the pop removes the smallest by full order.
    if (heap_.size() >= kMaxListed && size < heap_.front().bytes) return;
    std::string extension = extension_of(name);
    std::string category(platform::file_category(extension));
    large_heap_push(heap_, LargeFile{size, platform::display_path(path), platform::display_path(top.path),
                                     std::move(extension), std::move(category)});
    if (heap_.size() > kMaxListed) large_heap_pop(heap_);
  }

  void organize_file(const Frame& top, const fs::path& path, const std::string& name) {
    // Files judged to belong to an application are never proposed for moving.
    if (platform::classify_application_risk(path, true)) {
      report_.skipped = saturating_add(report_.skipped, 1);
      return;
    }
    auto verdict = folder_verdicts_.find(top.path.native());
    // The verdict is cached per folder so folder_holds_application runs once for each folder.
    if (verdict == folder_verdicts_.end()) {
      verdict = folder_verdicts_.emplace(top.path.native(), platform::folder_holds_application(top.path)).first;
    }
    if (verdict->second) {
      report_.skipped = saturating_add(report_.skipped, 1);
      return;
    }
    const fs::path subfolder = destination_ / destination_subfolder(name, rule_);
    if (!check_destination_folder(subfolder)) {
      note_inspection_message(report_, path, kCategoryFolderTaken);
      return;
    }
    if (report_.proposals.size() >= kMaxListed) {
      // Past 500 proposals a file is still counted, but no name is reserved for it.
      report_.matched = saturating_add(report_.matched, 1);
      return;
    }
    // taken_ lives for the whole run, so names proposed under one root are avoided under the next.
    auto chosen = unique_destination_name(path, subfolder, taken_);
    if (!chosen) {
      note_inspection_error(report_, path, chosen.error());
      return;
    }
    report_.matched = saturating_add(report_.matched, 1);
    report_.proposals.push_back({platform::display_path(path), platform::display_path(chosen->path), chosen->conflict});
  }

  InspectionReport finish() {
    report_.large = std::move(heap_);
    // The heap has no useful order, so the list is sorted before replying.
    sort_large_files(report_.large);
    sort_empty_folders(report_.empty);
    sort_proposals(report_.proposals);
    return std::move(report_);
  }

  const InspectionOptions& options_;
  InspectionCell& cell_;
  bool descend_ = false;
  std::string filter_;
  Rule rule_ = Rule::category;
  std::vector<std::string> protected_;
  std::vector<Frame> stack_;
  std::vector<LargeFile> heap_;
  fs::path root_;
  fs::path destination_;
  std::string destination_key_;
  std::set<std::string> taken_;
  std::map<std::string, bool> folder_verdicts_;
  platform::WalkMounts mounts_;
  InspectionReport report_;
};

}  // namespace

InspectionReport inspect_walk(const InspectionOptions& options, InspectionCell& cell) {
  return StorageWalk(options, cell).run();
}

}  // namespace brenza::scan::utilities
