/*
 * Finds one file of a finished analysis' results for the preview commands and returns a copy, so
 * the caller keeps no hold on shared state. The results lock and the review lock are each held
 * only for their own check.
 */
#include "scan/preview/lookup.h"

#include <algorithm>
#include <mutex>

#include "scan/file_actions.h"
#include "scan/review.h"
#include "scan/scanner.h"

namespace brenza::scan::preview {

Result<ResultFile> find_result_file(App& app, std::uint64_t id, std::uint64_t group, std::uint64_t file) {
  auto found = find_scan(app.state<Scanner>(), id);
  if (!found) return found.error();
  ScanState& state = **found;
  if (!state.finished()) return Error::message(std::string(kWaitForAnalysis));
  ResultFile copy;
  {
    std::lock_guard lock(state.results_lock);
    if (group >= state.result_groups.size()) return Error::message(std::string(kNotInResults));
    const ResultGroup& members = state.result_groups[group];
    auto it = std::find_if(members.files.begin(), members.files.end(),
                           [file](const ResultFile& f) { return f.id == file; });
    // A group left with fewer than two members counts as not in the results, even when the file is
    // still listed in it.
    if (members.files.size() < 2 || it == members.files.end()) return Error::message(std::string(kNotInResults));
    copy = *it;
  }
  std::lock_guard lock(state.review_lock);
  if (is_review_excluded(state.review_exclusions, copy.display_path())) {
    return Error::message(std::string(kExcludedFromReview));
  }
  return copy;
}

}  // namespace brenza::scan::preview
