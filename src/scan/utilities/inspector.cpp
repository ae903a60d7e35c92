/*
 * Exposes the storage inspection as commands. inspect_command checks the options, claims the
 * process-wide Inspector slot for the request's id, runs the blocking walk through inspect_job and
 * replies with the report as JSON, emptying the slot on the way out. While the walk runs, the
 * cancel and progress commands reach the same slot by id and touch only the InspectionCell
 * atomics, so the walk itself never takes the slot's lock. inspect_job writes one history record
 * after the walk, whether it completed or was cancelled.
 */
#include "scan/utilities/inspector.h"

#include <chrono>

#include "history.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "scan/status.h"
#include "scan/utilities/storage_walk.h"

namespace brenza::scan::utilities {

// The first claimer wins: while id_ holds any value, every claim is refused, the same id included,
// until release empties the slot.
bool Inspector::claim(std::uint64_t id, std::shared_ptr<InspectionCell> cell) {
  std::lock_guard guard(lock_);
  if (id_) return false;
  id_ = id;
  cell_ = std::move(cell);
  return true;
}

void Inspector::release() {
  std::lock_guard guard(lock_);
  id_.reset();
  cell_.reset();
}

void Inspector::cancel_if_current(std::uint64_t id) {
  std::lock_guard guard(lock_);
  // An id that is not the current one does nothing, so a cancel arriving after its inspection
  // ended cannot stop a later one.
  if (id_ == id) cell_->cancel.store(true);
}

std::optional<std::uint64_t> Inspector::progress_of(std::uint64_t id) {
  std::lock_guard guard(lock_);
  // Null for any id but the current one; otherwise the walk's running count, read without pausing
  // it.
  if (id_ != id) return std::nullopt;
  return cell_->progress.load();
}

// The three lists are written in the order the report holds them, which the walk's finish step has
// already sorted.
OrderedJson inspection_report_json(const InspectionReport& r) {
  OrderedJson j = OrderedJson::object();
  j["roots"] = r.roots;
  j["files"] = r.files;
  j["folders"] = r.folders;
  j["matched"] = r.matched;
  j["matchedBytes"] = r.matchedBytes;
  j["skipped"] = r.skipped;
  j["errors"] = r.errors;
  j["notes"] = r.notes;
  j["cancelled"] = r.cancelled;
  j["historyError"] = r.historyError;
  OrderedJson large = OrderedJson::array();
  for (const auto& f : r.large) {
    OrderedJson row = OrderedJson::object();
    row["bytes"] = f.bytes;
    row["path"] = f.path;
    row["parent"] = f.parent;
    row["extension"] = f.extension;
    row["category"] = f.category;
    large.push_back(std::move(row));
  }
  j["large"] = std::move(large);
  OrderedJson empty = OrderedJson::array();
  for (const auto& f : r.empty) {
    OrderedJson row = OrderedJson::object();
    row["path"] = f.path;
    row["parent"] = f.parent;
    row["children"] = f.children;
    empty.push_back(std::move(row));
  }
  j["empty"] = std::move(empty);
  OrderedJson proposals = OrderedJson::array();
  for (const auto& p : r.proposals) {
    OrderedJson row = OrderedJson::object();
    row["source"] = p.source;
    row["destination"] = p.destination;
    row["conflict"] = p.conflict;
    proposals.push_back(std::move(row));
  }
  j["proposals"] = std::move(proposals);
  return j;
}

void note_inspection_message(InspectionReport& report, const std::filesystem::path& path, std::string_view message) {
  // The error count keeps rising past the cap; only the note text stops, so 20 failures give
  // errors 20 and 12 notes.
  report.errors = saturating_add(report.errors, 1);
  if (report.notes.size() < kMaxNotes) {
    report.notes.push_back(platform::display_path(path) + " \u2014 " + std::string(message));
  }
}

void note_inspection_error(InspectionReport& report, const std::filesystem::path& path, const Error& error) {
  note_inspection_message(report, path, error.display());
}

std::optional<std::string_view> check_inspection_options(const InspectionOptions& options) {
  const bool tool = options.kind == Kind::large || options.kind == Kind::empty || options.kind == Kind::organize;
  // Refuses any kind but the three tools, no roots, more than 64 roots, more than one root for the
  // organiser, and any root not starting with '/', all with the same sentence.
  const bool bad = !tool || options.roots.empty() || options.roots.size() > kMaxInspectionRoots ||
                   (options.kind == Kind::organize && options.roots.size() > 1) ||
                   std::any_of(options.roots.begin(), options.roots.end(),
                               [](const std::filesystem::path& root) { return !root.native().starts_with('/'); });
  if (bad) return kBadInspectionPlace;
  return std::nullopt;
}

InspectionReport inspect_job(const App& app, const InspectionOptions& options, InspectionCell& cell) {
  // Elapsed time uses the steady clock so a change of the wall clock during the walk cannot skew
  // it.
  const auto started = std::chrono::steady_clock::now();
  InspectionReport report = inspect_walk(options, cell);

  history::HistoryRecord record;
  record.id = platform::new_uuid_v4();
  record.kind = options.kind;
  record.outcome = report.cancelled ? history::HistoryOutcome::cancelled : history::HistoryOutcome::completed;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A system clock set before the epoch gives a negative count, stored as 0 instead of wrapping to
  // a huge value.
  record.finishedAt = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
  record.elapsedMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  for (const auto& root : options.roots) record.roots.push_back(platform::display_path(root));
  record.files = report.files;
  record.results = report.matched;
  record.errors = report.errors;
  // A failed save does not fail the inspection; the reply only carries historyError.
  if (!history::save_history_record(app, record)) report.historyError = true;
  return report;
}

Reply inspect_command(App& app, const CommandCall&, const Args& args) {
  const std::uint64_t id = args.u64("id");
  const InspectionOptions options = inspection_options_argument(args, "options");
  // Checked before the claim, so a bad request never holds the slot.
  if (auto refusal = check_inspection_options(options)) return Reply::reject(std::string(*refusal));
  // The cell is made before the claim so the slot and the walk share the same atomics.
  auto cell = std::make_shared<InspectionCell>();
  Inspector& inspector = app.state<Inspector>();
  if (!inspector.claim(id, cell)) return Reply::reject(std::string(kInspectionRunning));
  // The slot is emptied however the job ends, a fault included.
  struct Release {
    Inspector& inspector;
    ~Release() { inspector.release(); }
  } release{inspector};
  // The Release destructor runs only after the reply is built, so progress stays readable until
  // the report is complete.
  return Reply::json(inspection_report_json(inspect_job(app, options, *cell)));
}

Reply cancel_inspection_command(App& app, const CommandCall&, const Args& args) {
  app.state<Inspector>().cancel_if_current(args.u64("id"));
  // Replies null whether or not the id was current.
  return Reply::null();
}

Reply inspection_progress_command(App& app, const CommandCall&, const Args& args) {
  auto progress = app.state<Inspector>().progress_of(args.u64("id"));
  // Null when the id is not the running inspection.
  return progress ? Reply::json(*progress) : Reply::null();
}

}  // namespace brenza::scan::utilities
