#include "scan/utilities/storage_walk.h"

#include <sys/stat.h>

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

bool large_heap_order(const LargeFile& a, const LargeFile& b) { return a < b; }

void large_heap_push(std::vector<LargeFile>& heap, LargeFile entry) {
  heap.push_back(std::move(entry));
  // std::push_heap keeps a max-heap under its comparison; the reversed order makes the smallest the top.
  std::push_heap(heap.begin(), heap.end(), [](const LargeFile& a, const LargeFile& b) { return large_heap_order(b, a); });
}

std::optional<LargeFile> large_heap_pop(std::vector<LargeFile>& heap) {
  if (heap.empty()) return std::nullopt;
  std::pop_heap(heap.begin(), heap.end(), [](const LargeFile& a, const LargeFile& b) { return large_heap_order(b, a); });
  LargeFile smallest = std::move(heap.back());
  heap.pop_back();
  return smallest;
}

namespace {

struct Frame {
  platform::FolderReader listing;
  fs::path path;
  dev_t device = 0;
  std::uint64_t subfolders = 0;
  bool still_empty = true;
};

class StorageWalk {
 public:
  StorageWalk(const InspectionOptions& options, InspectionCell& cell) : options_(options), cell_(cell) {
    descend_ = options.recursive || options.kind == Kind::empty;
    if (options.name) {
      filter_ = platform::unicode_lower(platform::trim_unicode_space(*options.name));
    }
    rule_ = options.rule.value_or(Rule::category);
  }

  InspectionReport run() {
    protected_ = platform::protected_roots();
    std::vector<fs::path> accepted;
    for (const auto& root : options_.roots) {
      auto checked = platform::check_no_reparse_ancestors(root);
      if (!checked) {
        note_inspection_error(report_, root, checked.error());
        continue;
      }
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
    if (options_.kind == Kind::organize && !check_destination_folder(destination_)) {
      note_inspection_message(report_, destination_, kDestinationTaken);
      return;
    }
    auto listing = platform::FolderReader::open(root);
    if (!listing) {
      note_inspection_error(report_, root, listing.error());
      return;
    }
    auto state = listing->state();
    stack_.push_back(Frame{std::move(*listing), root, state ? state->device : 0});
    report_.roots.push_back(platform::display_path(root));
    report_.folders = saturating_add(report_.folders, 1);

    while (!stack_.empty()) {
      if (cell_.cancel.load()) {
        report_.cancelled = true;
        stack_.clear();
        return;
      }
      Frame& top = stack_.back();
      auto next = top.listing.next();
      if (next && !*next) {
        end_folder();
        continue;
      }
      cell_.progress.fetch_add(1);
      if (!next) {
        top.still_empty = false;
        note_inspection_error(report_, top.path, next.error());
        // A listing that failed cannot go on.
        end_folder();
        continue;
      }
      entry(top, **next);
    }
  }

  void entry(Frame& top, const std::string& name) {
    const fs::path path = top.path / name;
    auto state = top.listing.entry_state(name);
    if (!state) {
      // An entry removed between the listing and its reading is simply gone.
      if (state.error().os_code() == ENOENT) return;
      top.still_empty = false;
      note_inspection_error(report_, top.path, state.error());
      return;
    }
    const std::uint32_t mode = state->mode;
    if (S_ISLNK(mode) || !(S_ISDIR(mode) || S_ISREG(mode))) {
      // Links are never followed; FIFOs, sockets and devices are never opened.
      top.still_empty = false;
      report_.skipped = saturating_add(report_.skipped, 1);
      return;
    }
    if (S_ISDIR(mode)) {
      folder(top, path, state->device);
      return;
    }
    top.still_empty = false;
    report_.files = saturating_add(report_.files, 1);
    if (options_.kind == Kind::empty) return;
    if (name.starts_with('.')) {
      report_.skipped = saturating_add(report_.skipped, 1);
      return;
    }
    if (options_.kind == Kind::large) {
      large_file(top, path, name, state->stamp.size);
    } else {
      organize_file(top, path, name);
    }
  }

  void folder(Frame& top, const fs::path& path, dev_t device) {
    const bool pseudo = device != top.device && on_pseudo_file_system(path);
    if (pseudo || platform::is_excluded_path(path, {}, protected_)) {
      top.still_empty = false;
      report_.skipped = saturating_add(report_.skipped, 1);
      return;
    }
    top.subfolders = saturating_add(top.subfolders, 1);
    if (!descend_) return;
    if (options_.kind == Kind::organize && platform::path_key(path) == destination_key_) return;
    auto listing = platform::FolderReader::open(path);
    if (!listing) {
      top.still_empty = false;
      note_inspection_error(report_, path, listing.error());
      return;
    }
    stack_.push_back(Frame{std::move(*listing), path, device});
    report_.folders = saturating_add(report_.folders, 1);
  }

  static bool on_pseudo_file_system(const fs::path& path) {
    const platform::MountEntry* mount = platform::covering_mount(*platform::current_mounts(), path.native());
    return mount != nullptr && platform::is_pseudo_file_system(mount->fs_type);
  }

  void end_folder() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    if (options_.kind == Kind::empty && done.still_empty) {
      report_.matched = saturating_add(report_.matched, 1);
      if (report_.empty.size() < kMaxListed) {
        std::string parent;
        if (done.path != root_ && done.path.has_parent_path()) parent = platform::display_path(done.path.parent_path());
        report_.empty.push_back({platform::display_path(done.path), std::move(parent), done.subfolders});
      }
      return;
    }
    if (!stack_.empty()) stack_.back().still_empty = false;
  }

  static std::string extension_of(std::string_view name) {
    auto ext = platform::file_extension(name);
    if (!ext || !platform::is_valid_utf8(*ext)) return {};
    return platform::unicode_lower(*ext);
  }

  void large_file(const Frame& top, const fs::path& path, const std::string& name, std::uint64_t size) {
    if (options_.minBytes && size < *options_.minBytes) return;
    if (!filter_.empty() && platform::unicode_lower(platform::utf8_lossy(name)).find(filter_) == std::string::npos) {
      return;
    }
    report_.matched = saturating_add(report_.matched, 1);
    report_.matchedBytes = saturating_add(report_.matchedBytes, size);
    if (heap_.size() >= kMaxListed && size < heap_.front().bytes) return;
    std::string extension = extension_of(name);
    std::string category(platform::file_category(extension));
    large_heap_push(heap_, LargeFile{size, platform::display_path(path), platform::display_path(top.path),
                                     std::move(extension), std::move(category)});
    if (heap_.size() > kMaxListed) large_heap_pop(heap_);
  }

  void organize_file(const Frame& top, const fs::path& path, const std::string& name) {
    if (platform::classify_application_risk(path, true)) {
      report_.skipped = saturating_add(report_.skipped, 1);
      return;
    }
    auto verdict = folder_verdicts_.find(top.path.native());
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
      report_.matched = saturating_add(report_.matched, 1);
      return;
    }
    auto chosen = unique_destination_name(path, subfolder, taken_);
    if (!chosen) {
      note_inspection_error(report_, path, chosen.error());
      return;
    }
    report_.matched = saturating_add(report_.matched, 1);
    report_.proposals.push_back({platform::display_path(path), platform::display_path(chosen->path), chosen->conflict});
  }

  InspectionReport finish() {
    std::sort(heap_.begin(), heap_.end(), [](const LargeFile& a, const LargeFile& b) {
      return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    });
    report_.large = std::move(heap_);
    std::stable_sort(report_.empty.begin(), report_.empty.end(),
                     [](const EmptyFolder& a, const EmptyFolder& b) { return a.path < b.path; });
    std::stable_sort(report_.proposals.begin(), report_.proposals.end(),
                     [](const MoveProposal& a, const MoveProposal& b) { return a.destination < b.destination; });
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
  InspectionReport report_;
};

}  // namespace

InspectionReport inspect_walk(const InspectionOptions& options, InspectionCell& cell) {
  return StorageWalk(options, cell).run();
}

}  // namespace brenza::scan::utilities
