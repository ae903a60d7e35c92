// Results pages of a finished scan.
#include "scan/results.h"

#include <algorithm>
#include <mutex>

#include "scan/review.h"
#include "scan/scanner.h"

namespace brenza::scan {

namespace {

// a × b, held at the largest value instead of wrapping.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing the largest value by `a` gives the biggest `b` whose product still fits, so a larger
  // `b` returns UINT64_MAX instead of wrapping. For example, a = 4 and b = 2^62 return UINT64_MAX.
  // When `a` is 0 the product is simply 0.
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

}  // namespace

Result<ResultsPage> results_page(ScanState& state, std::uint64_t offset, bool attention) {
  if (!state.finished()) return Error::message(std::string(kScanInProgress));
  // The keys are copied under the review lock, which is released before the results lock is taken,
  // so this function never holds both locks at once.
  const ReviewKeys hidden_folders = ReviewKeys::of(state);
  const bool possible_only = scan_status_snapshot(state).possibleOnly;

  ResultsPage page;
  std::lock_guard lock(state.results_lock);
  // The memo keeps views into the stored files' display paths. They stay valid because the results
  // lock is held until the memo goes out of scope at return.
  FolderMemo hidden_files(hidden_folders);
  const auto& groups = state.result_groups;
  // Every group is walked, so that the counters describe the whole result, not only this page.
  for (std::size_t position = 0; position < groups.size(); ++position) {
    const ResultGroup& group = groups[position];
    // A group with fewer than two stored files is not shown and is not counted in any total.
    if (group.files.size() < 2) continue;
    std::uint64_t copies = group.files.size();
    std::uint64_t single = 0;  // visible files without other names on the disk
    // With no hidden folders every file is visible, and `single` stays 0, which is never read
    // because `hidden` is then 0.
    if (!hidden_folders.empty()) {
      copies = 0;
      for (const auto& file : group.files) {
        if (hidden_files.excludes(file.display_path())) continue;
        ++copies;
        if (file.links == 1) ++single;
      }
      // An exact group with one visible file stays: its hidden copies still exist. A similar pair
      // needs both of its files.
      if (copies == 0 || (copies == 1 && group.similarity)) continue;
    }
    // The group is counted toward its own class before the class filter, so both `personal` and
    // `attention` describe the whole result whichever class was asked for.
    ++(group.attention ? page.attention : page.personal);
    if (group.attention != attention) continue;
    ++page.total;
    // Groups of the requested class are skipped up to `offset`, then up to kGroupsPerPage are
    // taken. For example, offset 20 shows the 21st to 40th. The loop keeps going so that `total`
    // counts every group of the class.
    if (page.total <= offset || page.groups.size() >= kGroupsPerPage) continue;

    PageGroup& shown = page.groups.emplace_back();
    shown.index = position;
    shown.similarity = group.similarity;
    shown.bytes = group.bytes;
    shown.copies = copies;
    shown.hidden = group.files.size() - copies;
    if (shown.hidden == 0) {
      shown.recoverable = group.recoverable;
    } else {
      // With some files hidden, only visible files without other names are counted as freeable.
      // For example, visible files with 1, 1 and 2 links and 100 bytes each give 200. When the
      // status reports possible matches only, nothing is counted as freeable.
      shown.recoverable = possible_only ? 0 : saturating_mul(single, group.bytes);
    }
    shown.files.reserve(std::min<std::uint64_t>(copies, kFilesPerCard));
    for (const auto& file : group.files) {
      if (shown.files.size() == kFilesPerCard) break;
      // Visibility is tested only when the group hides something, and the memo answers each parent
      // folder once.
      if (shown.hidden != 0 && hidden_files.excludes(file.display_path())) continue;
      shown.files.push_back(file);
    }
  }
  return page;
}

// Unlike the groups page, this has no memo, and `offset` counts visible files only. A `group` past
// the end of the stored groups is refused.
Result<std::vector<ResultFile>> files_page(ScanState& state, std::uint64_t group, std::uint64_t offset) {
  if (!state.finished()) return Error::message(std::string(kScanInProgress));
  const ReviewKeys hidden_folders = ReviewKeys::of(state);

  std::lock_guard lock(state.results_lock);
  if (group >= state.result_groups.size()) return Error::message(std::string(kGroupUnavailable));
  std::vector<ResultFile> files;
  std::uint64_t skipped = 0;
  for (const auto& file : state.result_groups[group].files) {
    // Stops after kFilesPerPage (50) files, even if more visible files follow.
    if (files.size() == kFilesPerPage) break;
    if (hidden_folders.excludes(file.display_path())) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    files.push_back(file);
  }
  return files;
}

// An error from `find_scan` is returned as it is, before the page is built.
Result<ResultsPage> scan_results(Scanner& scanner, std::uint64_t id, std::uint64_t offset, bool attention) {
  auto found = find_scan(scanner, id);
  if (!found) return found.error();
  return results_page(**found, offset, attention);
}

Result<std::vector<ResultFile>> scan_files(Scanner& scanner, std::uint64_t id, std::uint64_t group,
                                           std::uint64_t offset) {
  auto found = find_scan(scanner, id);
  if (!found) return found.error();
  return files_page(**found, group, offset);
}

// A missing caution or last-write time is written as null. `photo` and `media` are written only
// when the record carries them.
OrderedJson serialize_result_file(const ResultFile& file) {
  OrderedJson out = OrderedJson::object();
  out["id"] = file.id;
  out["path"] = file.display_path();
  out["warning"] = file.warning ? OrderedJson(*file.warning) : OrderedJson(nullptr);
  out["eligible"] = file.eligible;
  const auto modified = file.stamp.modified();
  out["modified"] = modified ? OrderedJson(*modified) : OrderedJson(nullptr);
  out["links"] = file.links;
  if (file.photo) out["photo"] = photos::serialize_photo_info(*file.photo);
  if (file.media) out["media"] = media::serialize_media_info(*file.media);
  return out;
}

OrderedJson serialize_results_page(const ResultsPage& page) {
  OrderedJson groups = OrderedJson::array();
  for (const auto& group : page.groups) {
    OrderedJson out = OrderedJson::object();
    out["index"] = group.index;
    if (group.similarity) out["similarity"] = *group.similarity;
    out["bytes"] = group.bytes;
    out["recoverable"] = group.recoverable;
    out["copies"] = group.copies;
    out["hidden"] = group.hidden;
    OrderedJson files = OrderedJson::array();
    for (const auto& file : group.files) files.push_back(serialize_result_file(file));
    out["files"] = std::move(files);
    groups.push_back(std::move(out));
  }
  OrderedJson out = OrderedJson::object();
  out["total"] = page.total;
  out["personal"] = page.personal;
  out["attention"] = page.attention;
  out["groups"] = std::move(groups);
  return out;
}

// A failure becomes a rejection carrying the error's display text.
Reply scan_results_command(App& app, const CommandCall&, const Args& args) {
  Scanner& scanner = app.state<Scanner>();
  const std::uint64_t id = args.u64("id");
  const std::uint64_t offset = args.u64("offset");
  const bool attention = args.boolean("attention");
  auto page = scan_results(scanner, id, offset, attention);
  if (!page) return Reply::reject(page.error().display());
  return Reply::json(serialize_results_page(*page));
}

Reply scan_files_command(App& app, const CommandCall&, const Args& args) {
  Scanner& scanner = app.state<Scanner>();
  const std::uint64_t id = args.u64("id");
  const std::uint64_t group = args.u64("group");
  const std::uint64_t offset = args.u64("offset");
  auto files = scan_files(scanner, id, group, offset);
  if (!files) return Reply::reject(files.error().display());
  OrderedJson out = OrderedJson::array();
  for (const auto& file : *files) out.push_back(serialize_result_file(file));
  return Reply::json(out);
}

}  // namespace brenza::scan
