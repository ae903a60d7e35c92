// Starting, controlling, looking up and ending a scan.
#include "scan/scanner.h"

#include "history.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "scan/engine.h"
#include "scan/sort.h"

namespace brenza::scan {

namespace {

// Converts roots and excluded folders to their display forms and copies three filter flags. The
// result is stored once on the state and later read by finish_scan for the history record.
ScanScope scope_of(const Options& options) {
  ScanScope scope;
  for (const auto& root : options.roots) scope.roots.push_back(platform::display_path(root));
  for (const auto& folder : options.excluded) scope.excluded.push_back(platform::display_path(folder));
  scope.recursive = options.recursive;
  scope.hidden = options.filters.hidden;
  scope.system = options.filters.system;
  return scope;
}

// The kind is chosen in order: a media kind gives video or audio, else photos gives photos, else
// exact. The counts follow the kind. For example, a photo scan with photosRead 120 and groups 7
// records files 120 and results 7, while an exact scan records files and duplicates. Any stage
// other than completed or cancelled becomes failed.
history::HistoryRecord history_record_of(const ScanStatus& status, const ScanScope& scope) {
  history::HistoryRecord record;
  record.id = platform::new_uuid_v4();
  const bool media = status.mediaKind.has_value();
  if (media) {
    record.kind = *status.mediaKind == MediaKind::video ? Kind::video : Kind::audio;
  } else {
    record.kind = status.photos ? Kind::photos : Kind::exact;
  }
  record.outcome = status.stage == ScanStage::completed   ? history::HistoryOutcome::completed
                   : status.stage == ScanStage::cancelled ? history::HistoryOutcome::cancelled
                                                          : history::HistoryOutcome::failed;
  record.finishedAt = status.finishedAt.value_or(0);
  record.elapsedMs = status.elapsedMs;
  record.roots = scope.roots;
  record.excluded = scope.excluded;
  record.files = media ? status.mediaRead : status.photos ? status.photosRead : status.files;
  record.results = media || status.photos ? status.groups : status.duplicates;
  record.possibleOnly = status.possibleOnly;
  record.potentialBytes = status.recoverable;
  record.errors = status.errors;
  return record;
}

// The body of the job: normalises the filters, runs the engine and ends the scan.
void scan_thread(ScanClock& clock, const std::shared_ptr<ScanState>& state, Options options) {
  normalize_filters(options.filters);
  EngineContext ctx(state, clock, options.cpuPercent);
  EngineStatus outcome = run_engine(ctx, options);
  // An empty EngineStatus means the engine ran to the end. An interruption means a cancel;
  // anything else is a real error.
  if (!outcome) {
    ctx.status.stage = ScanStage::completed;
  } else if (outcome->is_interrupted()) {
    ctx.status.stage = ScanStage::cancelled;
  } else {
    // A pause never ends the engine: its checks wait it out.
    record_scan_error(ctx, std::nullopt, outcome->error());
    ctx.status.stage = ScanStage::failed;
  }
  // Both times come from one reading of the clock, so they agree. finish_scan may still turn
  // completed into cancelled.
  const auto now = clock.now();
  ctx.status.elapsedMs = whole_millis(now - ctx.scan_started);
  ctx.status.stageMs = whole_millis(now - ctx.stage_started);
  finish_scan(*state, clock, std::move(ctx.status), std::move(ctx.groups));
}

}  // namespace

// Validation runs before any lock. The file-operation lock is only tried, so a busy file action
// refuses the start instead of blocking. scan_lock is held to the end, so the running check, the
// new id and the publication happen with no other start or lookup in between.
Result<std::uint64_t> start_scan_job(App& app, Scanner& scanner, Options options) {
  if (auto message = validate_scan_options(options)) return Error::message(*message);
  if (options.photoSimilarity && options.mediaKind) return Error::message(std::string(kOneKindOnly));
  auto file_operation = scanner.try_file_operation();
  if (!file_operation.owns_lock()) return Error::message(std::string(kFileOperationBusy));
  std::lock_guard scan_lock(scanner.scan_lock_);
  if (scanner.current_ && !scanner.current_->finished()) return Error::message(std::string(kScanRunning));

  // last_id_ is advanced only after the job is submitted, so a refused submission leaves the id
  // unused.
  const std::uint64_t id = scanner.last_id_ + 1;
  auto state = std::make_shared<ScanState>();
  {
    std::lock_guard lock(state->status_lock);
    ScanStatus& status = state->status_snapshot;
    status.id = id;
    status.possibleOnly = options.mode == Mode::quick;
    if (options.photoSimilarity || options.mediaKind) {
      status.photos = options.photoSimilarity.has_value();
      status.mediaKind = options.mediaKind;
      status.possibleOnly = false;
    }
  }
  // The scope is set before the job can run. set_scope ignores any later call.
  state->set_scope(scope_of(options));
  {
    std::lock_guard lock(state->app_lock);
    state->app_handle = &app;
  }
  // The job goes to the pool before the scan is published: a pool that cannot start it throws, and the
  // Scanner stays as it was (no scan left "running" that nothing runs). The job needs only its state.
  app.pool().submit([&clock = scanner.clock(), options = std::move(options), state]() mutable {
    scan_job(clock, std::move(options), state);
  });
  scanner.last_id_ = id;
  scanner.current_ = state;
  return id;
}

// Any exception from the normal run falls through to the fallback. If the fallback itself throws,
// only the control value is set to finished, so the running check in start_scan_job passes again.
void scan_job(ScanClock& clock, Options options, const std::shared_ptr<ScanState>& state) {
  try {
    scan_thread(clock, state, std::move(options));
    return;
  } catch (...) {
  }
  // The engine stopped through a fault: the scan still ends, as failed, without groups.
  try {
    ScanStatus status = scan_status_snapshot(*state);
    status.stage = ScanStage::failed;
    // Counts of results are zeroed because no groups are published.
    status.groups = status.duplicates = status.recoverable = 0;
    status.errors = saturating_add(status.errors, 1);
    status.errorSamples.emplace_back(kEngineStopped);
    finish_scan(*state, clock, std::move(status), {});
  } catch (...) {
    // Out of memory while ending: mark the scan finished so that a new scan can start.
    std::lock_guard lock(state->control_lock);
    state->set_control(ScanControl::finished);
  }
}

void finish_scan(ScanState& state, ScanClock& clock, ScanStatus status, std::vector<ResultGroup> groups) {
  sort_result_groups(groups);
  // The class of each group is fixed here, once, rather than on every results page.
  for (auto& group : groups) classify_group(group);
  {
    std::lock_guard control(state.control_lock);
    // A cancel that arrives while the engine was finishing turns a completed scan into cancelled.
    // A failed stage stays failed.
    if (state.control() == ScanControl::cancelling && status.stage != ScanStage::failed) {
      status.stage = ScanStage::cancelled;
    }
    status.finishedAt = clock.wall_millis();
  }
  // The history is saved without any lock of the scan: the UI thread never waits for this disk work.
  App* app = nullptr;
  {
    std::lock_guard lock(state.app_lock);
    // The exchange hands out the App pointer once. A later finish_scan on the same state, such as
    // the fallback after a throw here, saves no second record.
    app = std::exchange(state.app_handle, nullptr);
  }
  if (app != nullptr && state.scope() != nullptr) {
    auto saved = history::save_history_record(*app, history_record_of(status, *state.scope()));
    // A failed save does not fail the scan. It adds one error and a sample carrying the save
    // error's text.
    if (!saved) {
      status.errors = saturating_add(status.errors, 1);
      status.errorSamples.push_back(std::string(kHistorySaveFailed) + saved.error().display());
    }
  }
  // Both flags are cleared because the control value becomes finished.
  status.paused = status.cancelling = false;
  // control_lock stays held while groups and status are published. finished is set last, so a
  // waiter that sees finished then reads the final groups and status.
  std::lock_guard control(state.control_lock);
  {
    std::lock_guard lock(state.results_lock);
    state.result_groups = std::move(groups);
  }
  {
    std::lock_guard lock(state.status_lock);
    state.status_snapshot = std::move(status);
  }
  state.set_control(ScanControl::finished);
}

// Only the listed transitions happen. Other requests succeed without change: for example, pause on
// a finished scan or resume on a running one. Holding control_lock satisfies set_control, which
// wakes the waiters.
Result<void> control_scan_job(Scanner& scanner, std::uint64_t id, std::string_view action) {
  auto found = find_scan(scanner, id);
  if (!found) return found.error();
  ScanState& state = **found;
  std::lock_guard lock(state.control_lock);
  const ScanControl now = state.control();
  if (action == "pause") {
    if (now == ScanControl::running) state.set_control(ScanControl::paused);
  } else if (action == "resume") {
    if (now == ScanControl::paused) state.set_control(ScanControl::running);
  } else if (action == "cancel") {
    if (now == ScanControl::running || now == ScanControl::paused) state.set_control(ScanControl::cancelling);
  } else {
    return Error::message(std::string(kBadControl));
  }
  return {};
}

// Only the latest id is found; any older id is reported gone. Before the first scan, last_id_ is
// 0, so id 0 gives kNoScan and any other id gives kScanGone.
Result<std::shared_ptr<ScanState>> find_scan(Scanner& scanner, std::uint64_t id) {
  std::lock_guard lock(scanner.scan_lock_);
  if (id != scanner.last_id_) return Error::message(std::string(kScanGone));
  if (!scanner.current_) return Error::message(std::string(kNoScan));
  return scanner.current_;
}

std::shared_ptr<ScanState> current_scan(Scanner& scanner) {
  std::lock_guard lock(scanner.scan_lock_);
  return scanner.current_;
}

std::optional<ScanStatus> current_scan_status(Scanner& scanner) {
  // scan_lock is released before the snapshot is copied, so copying the status never holds it.
  std::shared_ptr<ScanState> current = current_scan(scanner);
  if (!current) return std::nullopt;
  return scan_status_snapshot(*current);
}

Reply start_scan_command(App& app, const CommandCall&, const Args& args) {
  Scanner& scanner = app.state<Scanner>();
  Options options = options_argument(args, "options");
  auto id = start_scan_job(app, scanner, std::move(options));
  // A refusal becomes a rejection with the error's display text; success replies with the new id
  // as a JSON number.
  if (!id) return Reply::reject(id.error().display());
  return Reply::json(*id);
}

Reply control_scan_command(App& app, const CommandCall&, const Args& args) {
  Scanner& scanner = app.state<Scanner>();
  const std::uint64_t id = args.u64("id");
  const std::string action = args.text("action");
  auto done = control_scan_job(scanner, id, action);
  if (!done) return Reply::reject(done.error().display());
  return Reply::null();
}

Reply scan_status_command(App& app, const CommandCall&, const Args&) {
  auto status = current_scan_status(app.state<Scanner>());
  // Before any scan there is no status, and the reply is null.
  if (!status) return Reply::null();
  return Reply::json(serialize_status(*status));
}

}  // namespace brenza::scan
