// The results of a finished scan as the page reads them: one page of groups of one class (personal or
// attention) with the first visible files of each, and one page of the visible files of one group.
// Files under a folder hidden from review are left out, and every count is recomputed from the stored
// groups and the current review exclusions on each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app.h"
#include "command.h"
#include "platform/result.h"
#include "scan/result_group.h"

namespace brenza::scan {

class Scanner;
class ScanState;

inline constexpr std::string_view kScanInProgress = "El análisis está en curso.";
inline constexpr std::string_view kGroupUnavailable = "Este grupo no está disponible.";

inline constexpr std::size_t kGroupsPerPage = 20;
inline constexpr std::size_t kFilesPerCard = 4;
inline constexpr std::size_t kFilesPerPage = 50;

// One group on a results page.
struct PageGroup {
  std::uint64_t index = 0;  // position among all stored groups, from 0: the `group` of the other commands
  std::optional<std::uint8_t> similarity;
  std::uint64_t bytes = 0;
  std::uint64_t recoverable = 0;  // what removing visible files could still free
  std::uint64_t copies = 0;       // visible files
  std::uint64_t hidden = 0;       // files under hidden folders
  std::vector<ResultFile> files;  // the first visible files, in stored order
};

struct ResultsPage {
  std::uint64_t total = 0;  // shown groups of the requested class
  std::uint64_t personal = 0;
  std::uint64_t attention = 0;
  std::vector<PageGroup> groups;
};

// The page of groups of one class that starts after `offset` shown groups of that class. Refuses a scan
// that has not finished.
Result<ResultsPage> results_page(ScanState& state, std::uint64_t offset, bool attention);
// Up to 50 visible files of the stored group `group`, after the first `offset` visible ones.
Result<std::vector<ResultFile>> files_page(ScanState& state, std::uint64_t group, std::uint64_t offset);

// The same for the scan `id`, which must be the latest one.
Result<ResultsPage> scan_results(Scanner& scanner, std::uint64_t id, std::uint64_t offset, bool attention);
Result<std::vector<ResultFile>> scan_files(Scanner& scanner, std::uint64_t id, std::uint64_t group,
                                           std::uint64_t offset);

OrderedJson serialize_result_file(const ResultFile& file);
OrderedJson serialize_results_page(const ResultsPage& page);

// Command bodies.
Reply scan_results_command(App& app, const CommandCall& call, const Args& args);
Reply scan_files_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan
