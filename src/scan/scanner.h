// One scan at a time: the managed `Scanner`, the shared state of one scan, and the operations that start,
// control, look up and end a scan. The scan itself runs as one job on the blocking pool.
//
// Lock order, never reversed: the file-operation lock (only ever tried), then `scan_lock`, then one lock
// of a `ScanState`. Inside a state `control_lock` comes first; `results_lock` comes before `status_lock`.
// Every lock is held through a scope guard, so a fault inside a job releases whatever it held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "command.h"
#include "platform/result.h"
#include "scan/clock.h"
#include "scan/options.h"
#include "scan/result_group.h"
#include "scan/status.h"

namespace brenza::scan {

inline constexpr std::string_view kOneKindOnly = "Elige un solo tipo de búsqueda.";
inline constexpr std::string_view kFileOperationBusy = "Espera a que termine la operación de archivos.";
inline constexpr std::string_view kScanRunning = "Ya hay un análisis en curso.";
inline constexpr std::string_view kScanGone = "Este análisis ya no está disponible.";
inline constexpr std::string_view kNoScan = "No hay un análisis disponible.";
inline constexpr std::string_view kBadControl = "Control de análisis inválido.";
inline constexpr std::string_view kEngineStopped = "El motor se detuvo inesperadamente.";
inline constexpr std::string_view kHistorySaveFailed = "No se pudo guardar el historial: ";

// The folders and choices of one scan, as the user chose them; set once before the scan is published.
struct ScanScope {
  std::vector<std::string> roots;     // display forms
  std::vector<std::string> excluded;  // display forms
  bool recursive = false;
  bool hidden = false;
  bool system = false;
};

// The shared state of one scan; lives while the Scanner, the job or a command holds it.
class ScanState {
 public:
  std::mutex results_lock;
  std::vector<ResultGroup> result_groups;  // empty until the scan ends

  std::mutex review_lock;
  std::map<std::string, std::string> review_exclusions;  // path key -> display path

  std::mutex app_lock;
  App* app_handle = nullptr;  // taken out by finish_scan to save the history record

  std::mutex status_lock;
  ScanStatus status_snapshot;

  std::mutex control_lock;
  std::condition_variable control_changed;

  // Set by start_scan_job before the state is published; never changed afterwards.
  const ScanScope* scope() const { return scope_ ? &*scope_ : nullptr; }
  void set_scope(ScanScope scope) {
    if (!scope_) scope_ = std::move(scope);
  }

  // Read without the lock by the engine and by every test for a finished scan.
  ScanControl control() const { return static_cast<ScanControl>(control_.load(std::memory_order_acquire)); }
  bool finished() const { return control() == ScanControl::finished; }
  // Requires `control_lock`; wakes every waiter.
  void set_control(ScanControl value) {
    control_.store(static_cast<std::uint8_t>(value), std::memory_order_release);
    control_changed.notify_all();
  }

 private:
  std::optional<ScanScope> scope_;
  std::atomic<std::uint8_t> control_{static_cast<std::uint8_t>(ScanControl::running)};
};

// The managed scan state.
class Scanner {
 public:
  explicit Scanner(ScanClock& clock = real_scan_clock()) : clock_(clock) {}

  // Tries the file-operation lock; the guard does not own it when another start or file action holds it.
  // Nobody ever waits for it.
  std::unique_lock<std::mutex> try_file_operation() { return std::unique_lock(file_operation_lock_, std::try_to_lock); }

  ScanClock& clock() { return clock_; }

  // The data folders (canonical paths) whose interrupted file operations this program has settled since
  // it started. Only under the file-operation lock.
  bool settled(const std::string& data_folder) const { return settled_.contains(data_folder); }
  void mark_settled(const std::string& data_folder) { settled_.insert(data_folder); }

 private:
  friend Result<std::uint64_t> start_scan_job(App& app, Scanner& scanner, Options options);
  friend Result<std::shared_ptr<ScanState>> find_scan(Scanner& scanner, std::uint64_t id);
  friend std::optional<ScanStatus> current_scan_status(Scanner& scanner);
  friend std::shared_ptr<ScanState> current_scan(Scanner& scanner);

  ScanClock& clock_;
  std::mutex scan_lock_;
  std::uint64_t last_id_ = 0;
  std::shared_ptr<ScanState> current_;
  std::mutex file_operation_lock_;
  std::set<std::string> settled_;
};

// Validates, takes the file-operation lock for the start, issues the next id, submits the scan's job to the
// blocking pool and publishes its state. A refusal changes nothing; neither does a pool that cannot start
// the job, whose std::system_error the command's guard turns into the rejection.
Result<std::uint64_t> start_scan_job(App& app, Scanner& scanner, Options options);
// "pause", "resume" or "cancel" on the scan `id`.
Result<void> control_scan_job(Scanner& scanner, std::uint64_t id, std::string_view action);
// The latest scan's status, or none before the first scan.
std::optional<ScanStatus> current_scan_status(Scanner& scanner);
// The latest scan, if any (takes and releases the scan lock).
std::shared_ptr<ScanState> current_scan(Scanner& scanner);
// The latest scan, when `id` names it.
Result<std::shared_ptr<ScanState>> find_scan(Scanner& scanner, std::uint64_t id);

// A copy of the published status with `paused` and `cancelling` taken from the control value.
ScanStatus scan_status_snapshot(ScanState& state);
// Waits while the scan is paused; true when it was cancelled meanwhile (the interruption).
bool wait_while_paused(ScanState& state);

// The scan job: runs the scan under a guard; an unexpected failure still ends the scan as failed.
void scan_job(ScanClock& clock, Options options, const std::shared_ptr<ScanState>& state);
// Ends a scan: decides the final stage under the control lock, saves the history record without any
// lock, then publishes the groups and the status and marks the scan finished.
void finish_scan(ScanState& state, ScanClock& clock, ScanStatus status, std::vector<ResultGroup> groups);

// Command bodies.
Reply start_scan_command(App& app, const CommandCall& call, const Args& args);
Reply control_scan_command(App& app, const CommandCall& call, const Args& args);
Reply scan_status_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan
