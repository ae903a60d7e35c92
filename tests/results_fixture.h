// Finished scans whose groups the test writes itself, for the results pages and the review panel.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scan/result_group.h"
#include "scan/review.h"
#include "scan/scanner.h"

namespace brenza::scan::test {

struct WantedFile {
  WantedFile(std::string p, std::optional<std::string> w = std::nullopt, std::uint32_t l = 1)
      : path(std::move(p)), warning(std::move(w)), links(l) {}
  std::string path;
  std::optional<std::string> warning;
  std::uint32_t links;
};

inline ResultGroup make_group(const std::vector<WantedFile>& files, std::uint64_t bytes = 10,
                              std::optional<std::uint8_t> similarity = std::nullopt) {
  ResultGroup group;
  group.bytes = similarity ? 0 : bytes;
  group.similarity = similarity;
  std::uint64_t singles = 0;
  for (const auto& wanted : files) {
    ResultFile& file = group.files.emplace_back();
    file.id = static_cast<std::uint32_t>(group.files.size() - 1);
    file.path = wanted.path;
    file.warning = wanted.warning;
    file.links = wanted.links;
    file.stamp.size = group.bytes;
    file.index_known = true;
    if (wanted.links == 1) ++singles;
  }
  if (!similarity && !files.empty()) {
    group.recoverable = bytes * std::min<std::uint64_t>(files.size() - 1, singles);
  }
  return group;
}

// Publishes `groups` as the results of `state` and marks it finished, as the end of a scan does.
inline void publish(ScanState& state, std::vector<ResultGroup> groups, bool possible_only = false) {
  for (auto& group : groups) classify_group(group);
  {
    std::lock_guard lock(state.results_lock);
    state.result_groups = std::move(groups);
  }
  {
    std::lock_guard lock(state.status_lock);
    state.status_snapshot.possibleOnly = possible_only;
  }
  std::lock_guard lock(state.control_lock);
  state.set_control(ScanControl::finished);
}

inline std::shared_ptr<ScanState> finished_scan(std::vector<ResultGroup> groups, bool possible_only = false) {
  auto state = std::make_shared<ScanState>();
  publish(*state, std::move(groups), possible_only);
  return state;
}

inline void hide(ScanState& state, const std::vector<std::string>& folders) {
  std::lock_guard lock(state.review_lock);
  for (const auto& folder : folders) add_review_exclusion(state.review_exclusions, folder);
}

// Waits for the latest scan of `scanner` to be finished; returns its id (0 when none was started).
inline std::uint64_t wait_finished(Scanner& scanner) {
  for (;;) {
    auto status = current_scan_status(scanner);
    if (!status) return 0;
    auto found = find_scan(scanner, status->id);
    if (found && (*found)->finished()) return status->id;
    std::this_thread::yield();
  }
}

}  // namespace brenza::scan::test
