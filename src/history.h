// The analysis history: one small JSON file per finished analysis or storage inspection in the folder
// "historial" of the data folder, written once through a temporary file and listed newest first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "command.h"
#include "platform/result.h"
#include "scan/options.h"

namespace brenza::history {

namespace fs = std::filesystem;

inline constexpr const char* kHistoryFolderName = "historial";
inline constexpr std::uint64_t kRecordSizeCap = 1'048'576;
inline constexpr std::size_t kListedRecords = 100;
inline constexpr std::string_view kReadFailed = "No se pudo leer el historial: ";

enum class HistoryOutcome : std::uint8_t { completed = 0, cancelled = 1, failed = 2 };
inline constexpr std::array<std::string_view, 3> kOutcomeNames = {"completed", "cancelled", "failed"};

struct HistoryRecord {
  std::string id;  // UUID, 36-character lower-case hyphenated form
  scan::Kind kind = scan::Kind::exact;
  HistoryOutcome outcome = HistoryOutcome::completed;
  std::uint64_t finishedAt = 0;
  std::uint64_t elapsedMs = 0;
  std::vector<std::string> roots;
  std::vector<std::string> excluded;
  std::uint64_t files = 0;
  std::uint64_t results = 0;
  bool possibleOnly = false;
  std::uint64_t potentialBytes = 0;
  std::uint64_t errors = 0;
  bool operator==(const HistoryRecord&) const = default;
};

// The record as stored and as listed: the 12 members in their order.
OrderedJson history_record_json(const HistoryRecord& record);
// "<finishedAt in 20 digits>-<id>", the stem of the record's file names.
std::string history_file_stem(const HistoryRecord& record);

// Writes one record under a temporary name, flushes it and renames it to "<stem>.json", in the folder
// "historial" of the data folder (held as `App::data_folder` does, both made when missing; `_in`: the
// folder `folder`, whose parent is held as the data folder).
Result<void> save_history_record(const App& app, const HistoryRecord& record);
Result<void> save_history_record_in(const fs::path& folder, const HistoryRecord& record);

// The newest 100 readable records, newest first; a missing folder is an empty history. A record that is
// not the user's alone is passed over.
Result<std::vector<HistoryRecord>> list_history(const App& app);
Result<std::vector<HistoryRecord>> list_history_in(const fs::path& folder);

// The record that the bytes of one history file hold, or nothing when they do not hold a whole record.
std::optional<HistoryRecord> parse_history_record(std::string_view bytes);

// The command `analysis_history`.
Reply analysis_history_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::history
