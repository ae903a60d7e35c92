// The folder walk of a scan. Folders are opened without following a link anywhere on their path and read
// through their descriptor; each entry costs one statx relative to it, and no file is ever opened.
#include "scan/walk.h"

#include <memory>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/page_memory.h"
#include "platform/app_risk.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/volume_id.h"
#include "scan/sort.h"

namespace brenza::scan {

namespace {

// A folder on the path from a root to the folder being read (the loop guard).
struct Visited {
  dev_t device;
  std::uint64_t inode;
  std::shared_ptr<const Visited> parent;
};

// A folder waiting on the stack.
struct Pending {
  fs::path path;
  std::shared_ptr<const Visited> parent;  // none for a root
};

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool on_pseudo_file_system(const fs::path& folder) {
  auto mounts = platform::current_mounts();
  const auto* mount = platform::covering_mount(*mounts, folder.native());
  return mount != nullptr && platform::is_pseudo_file_system(mount->fs_type);
}

bool in_table(std::string_view value, std::initializer_list<std::string_view> table) {
  for (auto entry : table) {
    if (platform::ascii_iequals(value, entry)) return true;
  }
  return false;
}

// The extension of the path's name as valid UTF-8, or none.
std::optional<std::string_view> utf8_extension(const std::string& name) {
  auto ext = platform::file_extension(name);
  if (!ext || !platform::is_valid_utf8(*ext)) return std::nullopt;
  return ext;
}

class Walk {
 public:
  Walk(EngineContext& ctx, const Options& options, std::vector<ScanCandidate>& candidates)
      : ctx_(ctx), options_(options), candidates_(candidates) {
    budget_ = options.indexLimitMib > UINT64_MAX / 1'048'576 ? UINT64_MAX : options.indexLimitMib * 1'048'576;
    const Filters& f = options.filters;
    path_tests_ = options.photoSimilarity || options.mediaKind || !f.name.empty() || !f.folder.empty() ||
                  !f.unit.empty() || !f.extensions.empty() || !f.category.empty();
  }

  EngineStatus run() {
    std::vector<fs::path> exclusions;
    for (const auto& folder : options_.excluded) {
      if (auto stop = scan_checkpoint(ctx_)) return stop;
      auto checked = platform::check_no_reparse_ancestors(folder);
      if (!checked) {
        return EngineError::failure(Error::message(std::string(kExclusionCheckFailed) +
                                                   platform::display_path(folder) + ": " +
                                                   checked.error().display()));
      }
      exclusions.push_back(std::move(*checked));
    }

    std::vector<fs::path> roots;
    for (const auto& root : options_.roots) {
      if (auto stop = scan_checkpoint(ctx_)) return stop;
      auto checked = platform::check_no_reparse_ancestors(root);
      if (!checked) {
        record_scan_error(ctx_, root, checked.error());
        continue;
      }
      bool repeated = false;
      for (const auto& kept : roots) repeated = repeated || compare_paths(kept, *checked) == 0;
      if (!repeated) roots.push_back(std::move(*checked));
    }
    if (options_.recursive) {
      sort_scan_roots_by_depth(roots);
      std::vector<fs::path> outermost;
      for (auto& root : roots) {
        bool nested = false;
        for (const auto& outer : outermost) nested = nested || platform::is_path_prefix(outer, root);
        if (!nested) outermost.push_back(std::move(root));
      }
      roots = std::move(outermost);
    }

    keys_ = platform::collect_path_keys(exclusions);
    protected_ = platform::protected_roots();

    for (const auto& root : roots) {
      folder_cost_ = saturating_add(folder_cost_, path_cost(root));
      stack_.push_back({root, nullptr});
    }

    while (!stack_.empty()) {
      Pending folder = std::move(stack_.back());
      stack_.pop_back();
      if (auto stop = scan_checkpoint(ctx_)) return stop;
      folder_cost_ = saturating_sub(folder_cost_, path_cost(folder.path));
      if (auto stop = read_folder(folder)) return stop;
    }
    return std::nullopt;
  }

 private:
  EngineStatus read_folder(const Pending& folder) {
    if (platform::is_excluded_path(folder.path, keys_, protected_)) {
      ++ctx_.status.skipped;
      return std::nullopt;
    }
    auto listing = platform::FolderReader::open(folder.path);
    if (!listing) {
      const int code = listing.error().os_code();
      if (code == ELOOP || code == ENOTDIR) {
        ++ctx_.status.skipped;  // a link, or no longer a folder
      } else {
        record_scan_error(ctx_, folder.path, listing.error());
      }
      return std::nullopt;
    }
    auto self = listing->state();
    if (!self) {
      record_scan_error(ctx_, folder.path, self.error());
      return std::nullopt;
    }
    // A folder already on the path (a bind mount of one of its ancestors) would loop.
    for (const Visited* v = folder.parent.get(); v != nullptr; v = v->parent.get()) {
      if (v->device == self->device && v->inode == self->inode) {
        ++ctx_.status.skipped;
        return std::nullopt;
      }
    }
    // Mount points are entered, except those of kernel and control file systems.
    if ((folder.parent == nullptr || folder.parent->device != self->device) && on_pseudo_file_system(folder.path)) {
      ++ctx_.status.skipped;
      return std::nullopt;
    }

    ++ctx_.status.folders;
    // Every file names its folder by number; more folders than numbers is far past any index budget.
    if (ctx_.walked_folders.size() >= platform::kNoFolderId - 1) return budget_failure();
    std::uint32_t folder_id = platform::kNoFolderId;  // numbered once it holds an accepted file
    auto here = std::make_shared<const Visited>(Visited{self->device, self->inode, folder.parent});

    for (;;) {
      auto next = listing->next();
      if (!next) {
        record_scan_error(ctx_, folder.path, next.error());
        break;
      }
      if (!*next) break;
      const std::string& name = **next;
      if (auto stop = scan_checkpoint(ctx_)) return stop;
      auto state = listing->entry_state(name);
      if (!state) {
        // An entry removed since the listing named it is simply gone.
        if (state.error().os_code() != ENOENT) record_scan_error(ctx_, folder.path, state.error());
        continue;
      }
      const auto mode = state->mode;
      if (platform::is_link_mode(mode) || (name.front() == '.' && !options_.filters.hidden)) {
        ++ctx_.status.skipped;
      } else if (platform::is_folder_mode(mode)) {
        if (!options_.recursive) continue;
        std::string path = join_path(folder.path.native(), name);
        folder_cost_ = saturating_add(folder_cost_, path_cost(path));
        if (over_budget()) return budget_failure();
        stack_.push_back({fs::path(std::move(path)), here});
      } else if (!platform::is_file_mode(mode)) {
        ++ctx_.status.skipped;  // FIFOs, sockets and devices are never opened
      } else if (auto stop = take_file(folder, *self, folder_id, name, state->stamp, state->changed_ticks)) {
        return stop;
      }
    }
    return std::nullopt;
  }

  EngineStatus take_file(const Pending& folder, const platform::FileState& self, std::uint32_t& folder_id,
                         const std::string& name, const platform::Stamp& stamp, std::uint64_t changed_ticks) {
    ++ctx_.status.files;
    const std::string& base = folder.path.native();
    // What the index budget charges is the whole path's length, as the file's path would be kept.
    const std::uint64_t length = joined_length(base, name);
    if (path_tests_) {
      const fs::path parsed(join_path(base, name));  // a parsed path only where a filter reads one
      if (options_.photoSimilarity && !is_photo_extension(parsed)) return std::nullopt;
      if (options_.mediaKind && !is_media_extension(*options_.mediaKind, parsed)) return std::nullopt;
      if (!matches_filters(options_, parsed, stamp)) return std::nullopt;
    } else if (!matches_stamp_filters(options_.filters, stamp)) {
      return std::nullopt;
    }
    if (options_.photoSimilarity && stamp.size > kPhotoSizeLimit) {
      ++ctx_.status.skipped;
      return std::nullopt;
    }
    candidate_cost_ = saturating_add(candidate_cost_, path_cost_of_length(length));
    if (options_.photoSimilarity) candidate_cost_ = saturating_add(candidate_cost_, kPhotoSurcharge);
    if (options_.mediaKind) candidate_cost_ = saturating_add(candidate_cost_, kMediaSurcharge);
    if (over_budget()) return budget_failure();
    ctx_.status.dataBytes = saturating_add(ctx_.status.dataBytes, stamp.size);
    if (folder_id == platform::kNoFolderId) {
      // The folder's first accepted file numbers it: its path and identity are kept once for all its files.
      folder_id = ctx_.names.add_folder(base);
      ctx_.walked_folders.push_back({self.device, self.inode});
    }
    if (taken_.empty() || taken_.back().size() == kChunk) {
      taken_.emplace_back();
      taken_.back().reserve(kChunk);
    }
    taken_.back().push_back({KeptStamp::of(stamp), changed_ticks, ctx_.names.add_name(name), folder_id});
    ++taken_count_;
    return std::nullopt;
  }

 public:
  // Moves the accepted files into `candidates_`, reserved once to their number: a list grown by doubling
  // would hold its old and new copies at once, nearly twice the memory of the files, at its last growth.
  void hand_over() {
    candidates_.reserve(candidates_.size() + taken_count_);
    for (auto& chunk : taken_) {
      for (auto& c : chunk) candidates_.push_back(std::move(c));
      Chunk().swap(chunk);  // each chunk's pages go back as soon as it has been moved
    }
    taken_.clear();
    taken_count_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = 8192;

  bool over_budget() const { return saturating_add(folder_cost_, candidate_cost_) > budget_; }

  EngineStatus budget_failure() { return EngineError::failure(Error::message(std::string(kBudgetReached))); }

  EngineContext& ctx_;
  const Options& options_;
  std::vector<ScanCandidate>& candidates_;
  // The accepted files, in walk order, in chunks of their own pages.
  using Chunk = std::vector<ScanCandidate, platform::PageAllocator<ScanCandidate>>;
  std::vector<Chunk> taken_;
  std::size_t taken_count_ = 0;
  std::vector<std::string> keys_;
  std::vector<std::string> protected_;
  std::vector<Pending> stack_;
  std::uint64_t folder_cost_ = 0;
  std::uint64_t candidate_cost_ = 0;
  std::uint64_t budget_ = 0;
  bool path_tests_ = false;  // a gate or a filter reads the file's path, not only its stamp
};

}  // namespace

EngineStatus enumerate_candidates(EngineContext& ctx, const Options& options, std::vector<ScanCandidate>& candidates) {
  candidates.clear();
  Walk walk(ctx, options, candidates);
  EngineStatus outcome = walk.run();
  if (!outcome) walk.hand_over();
  if (outcome) {
    candidates.clear();
    candidates.shrink_to_fit();
  }
  return outcome;
}

bool matches_stamp_filters(const Filters& f, const platform::Stamp& stamp) {
  if (f.minBytes && stamp.size < *f.minBytes) return false;
  if (f.maxBytes && stamp.size > *f.maxBytes) return false;
  if (f.createdFrom || f.createdTo) {
    if (!stamp.created) return false;
    if (f.createdFrom && *stamp.created < *f.createdFrom) return false;
    if (f.createdTo && *stamp.created > *f.createdTo) return false;
  }
  if (f.modifiedFrom || f.modifiedTo) {
    if (!stamp.modified) return false;
    if (f.modifiedFrom && *stamp.modified < *f.modifiedFrom) return false;
    if (f.modifiedTo && *stamp.modified > *f.modifiedTo) return false;
  }
  return true;
}

bool matches_filters(const Options& options, const fs::path& path, const platform::Stamp& stamp) {
  const Filters& f = options.filters;
  if (!matches_stamp_filters(f, stamp)) return false;
  const std::string name = path.filename().native();
  if (!f.name.empty()) {
    if (platform::unicode_lower(platform::utf8_lossy(name)).find(f.name) == std::string::npos) return false;
  }
  if (!f.folder.empty()) {
    if (path.native().find('/') == std::string::npos) return false;
    const std::string parent = platform::unicode_lower(platform::display_path(path.parent_path()));
    if (parent.find(f.folder) == std::string::npos) return false;
  }
  if (!f.unit.empty()) {
    // A file belongs to the mount point that is the longest prefix of its path.
    auto mounts = platform::current_mounts();
    const auto* mount = platform::covering_mount(*mounts, path.native(), false);
    if (mount == nullptr || platform::path_key(mount->mount_point) != platform::path_key(f.unit)) return false;
  }
  if (f.extensions.empty() && f.category.empty()) return true;
  std::string extension;
  if (auto ext = utf8_extension(name)) extension = platform::unicode_lower(*ext);
  if (!f.extensions.empty()) {
    bool listed = false;
    for (const auto& entry : f.extensions) listed = listed || entry == extension;
    if (!listed) return false;
  }
  if (!f.category.empty() && platform::file_category(extension) != f.category) return false;
  return true;
}

bool is_photo_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  auto ext = utf8_extension(name);
  return ext && in_table(*ext, {"jpg", "jpeg", "png", "bmp", "webp"});
}

bool is_media_extension(MediaKind kind, const fs::path& path) {
  const std::string name = path.filename().native();
  auto ext = utf8_extension(name);
  if (!ext) return false;
  if (kind == MediaKind::video) {
    return in_table(*ext, {"mp4", "m4v", "mov", "mkv", "webm", "avi", "wmv", "mpg", "mpeg", "ts", "mts", "m2ts",
                           "flv", "3gp"});
  }
  return in_table(*ext, {"mp3", "wav", "flac", "ogg", "oga", "opus", "m4a", "aac", "aif", "aiff", "wma"});
}

}  // namespace brenza::scan
