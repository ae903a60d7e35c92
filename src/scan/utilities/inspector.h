// The storage tools' command surface: one inspection at a time in the whole process (largest files, empty
// folders, organiser plan), its progress and cancel, and the report it replies with.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "command.h"
#include "platform/result.h"
#include "scan/options.h"

namespace brenza::scan::utilities {

inline constexpr std::string_view kBadInspectionPlace = "Elige una ubicación válida para esta herramienta.";
inline constexpr std::string_view kInspectionRunning = "Espera a que termine la búsqueda de almacenamiento en curso.";
inline constexpr std::size_t kMaxInspectionRoots = 64;
inline constexpr std::size_t kMaxNotes = 12;
inline constexpr std::size_t kMaxListed = 500;

// Shared between the slot and the running walk; the two atomics are all the walk shares.
struct InspectionCell {
  std::atomic<std::uint64_t> progress{0};
  std::atomic<bool> cancel{false};
};

// The managed state: at most one inspection runs in the process.
class Inspector {
 public:
  // Claims the slot for `id`; false when another inspection holds it.
  bool claim(std::uint64_t id, std::shared_ptr<InspectionCell> cell);
  // Empties the slot, whatever inspection holds it.
  void release();
  // Sets the cancel flag of the inspection `id` when it is the current one.
  void cancel_if_current(std::uint64_t id);
  // The progress of the inspection `id` when it is the current one.
  std::optional<std::uint64_t> progress_of(std::uint64_t id);

 private:
  std::mutex lock_;
  std::optional<std::uint64_t> id_;
  std::shared_ptr<InspectionCell> cell_;
};

struct LargeFile {
  std::uint64_t bytes = 0;
  std::string path;
  std::string parent;
  std::string extension;
  std::string category;
  auto operator<=>(const LargeFile&) const = default;
};

struct EmptyFolder {
  std::string path;
  std::string parent;
  std::uint64_t children = 0;
};

struct MoveProposal {
  std::string source;
  std::string destination;
  bool conflict = false;
};

struct InspectionReport {
  std::vector<std::string> roots;
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t matched = 0;
  std::uint64_t matchedBytes = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  std::vector<std::string> notes;
  bool cancelled = false;
  bool historyError = false;
  std::vector<LargeFile> large;
  std::vector<EmptyFolder> empty;
  std::vector<MoveProposal> proposals;
};

OrderedJson inspection_report_json(const InspectionReport& report);

// A per-path problem: `errors` + 1, and while fewer than 12 notes exist, "<path> — <text>".
void note_inspection_error(InspectionReport& report, const std::filesystem::path& path, const Error& error);
void note_inspection_message(InspectionReport& report, const std::filesystem::path& path, std::string_view message);

// The first failed check of the options, or none.
std::optional<std::string_view> check_inspection_options(const InspectionOptions& options);

// The blocking body of `inspect`: the walk, then one history record.
InspectionReport inspect_job(const App& app, const InspectionOptions& options, InspectionCell& cell);

Reply inspect_command(App& app, const CommandCall& call, const Args& args);
Reply cancel_inspection_command(App& app, const CommandCall& call, const Args& args);
Reply inspection_progress_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan::utilities
