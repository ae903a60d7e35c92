#include "scan/file_operation.h"

#include "platform/held_folder.h"
#include "platform/paths.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/places.h"
#include "scan/recycle/trash.h"
#include "scan/scanner.h"

namespace brenza::scan {

namespace {

// The lock file's note while an operation runs, and once it has ended.
constexpr std::string_view kRunning = "en curso\n";
constexpr std::string_view kEnded = "terminada\n";

// What interrupted operations left in the data folder of `app`: the quarantine's stale records (when
// there is a quarantine) and the trash's pending notes. False when either could not be done whole, so
// that the next operation tries again.
bool settle_interrupted_operations(const App& app) {
  auto data = app.local_data_folder();
  if (!data) return false;
  bool done = true;
  auto there = platform::entry_info_at(*data / std::string(platform::kQuarantineFolderName));
  if (!there) {
    done = false;
  } else if (*there) {
    auto root = quarantine::quarantine_root(app);
    done = root && quarantine::remove_stale_records(*root);
  }
  return recycle::finish_interrupted_trash_moves(app).ok() && done;
}

}  // namespace

FileOperation::~FileOperation() {
  if (!data_folder_.held()) return;
  if (std::uncaught_exceptions() <= exceptions_) (void)data_folder_.set_note(kEnded);
  data_folder_.release();
}

Result<FileOperation> begin_file_operation(const App& app, Scanner& scanner) {
  auto in_process = scanner.try_file_operation();
  if (!in_process.owns_lock()) return Error::message(std::string(kFileOperationInProgress));
  auto data = quarantine::hold_data_folder(app);
  if (!data) return data.error();
  auto lock = platform::FileLock::try_take(data->fd.get(), kOperationLockName);
  if (!lock) {
    if (lock.error().os_code() == EWOULDBLOCK) return Error::message(std::string(kFileOperationInProgress));
    return Error::message(std::string(kCannotLockDataFolder) + lock.error().display());
  }
  auto note = lock->note();
  const std::string folder = data->path.native();
  const bool due = !scanner.settled(folder) || !note || *note != kEnded;
  if (auto marked = lock->set_note(kRunning); !marked) {
    return Error::message(std::string(kCannotLockDataFolder) + marked.error().display());
  }
  FileOperation operation(std::move(in_process), std::move(*lock));
  // A clean-up that could not be done whole leaves the data folder unsettled: the next operation tries again.
  if (due && settle_interrupted_operations(app)) scanner.mark_settled(folder);
  return operation;
}

}  // namespace brenza::scan
