#include "scan/file_operation.h"

#include "platform/held_folder.h"
#include "platform/paths.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/places.h"
#include "scan/recycle/trash.h"
#include "scan/scanner.h"

namespace brenza::scan {

namespace {

// The lock file's note while an operation runs, once it has ended, and once it has ended with a clean-up
// still due.
constexpr std::string_view kRunning = "en curso\n";
constexpr std::string_view kEnded = "terminada\n";
constexpr std::string_view kEndedUnsettled = "terminada, limpieza pendiente\n";

// What interrupted operations left in the data folder of `app`: the quarantine's stale records (when
// there is a quarantine) and the trash's pending notes. False when either could not be done whole, so
// that the next operation tries again.
bool settle_interrupted_operations(const platform::DataFolder& data) {
  bool done = true;
  auto there = platform::entry_info(data.fd(), std::string(platform::kQuarantineFolderName));
  if (!there) {
    done = false;
  } else if (*there) {
    auto root = quarantine::quarantine_root(data);
    done = root && quarantine::remove_stale_records(*root);
  }
  return recycle::finish_interrupted_trash_moves(data).ok() && done;
}

// "el archivo de bloqueo «PATH»" in the words of a refusal or of a failure of the system.
std::string lock_named(std::string_view start, const fs::path& lock) {
  return std::string(start) + platform::display_path(lock) + "»";
}

}  // namespace

std::string lock_refusal(const fs::path& lock, platform::LockFailure::Kind kind) {
  using platform::LockFailure;
  std::string_view what = kLockIsNotOwn;
  if (kind == LockFailure::Kind::link) what = kLockIsALink;
  if (kind == LockFailure::Kind::folder) what = kLockIsAFolder;
  if (kind == LockFailure::Kind::special) what = kLockIsSpecial;
  return std::string(kCannotLockDataFolder) + lock_named("el archivo de bloqueo «", lock) + " " + std::string(what) +
         std::string(kLockMend);
}

FileOperation::~FileOperation() {
  if (!data_folder_.held()) return;
  if (std::uncaught_exceptions() <= exceptions_) (void)data_folder_.set_note(unsettled_ ? kEndedUnsettled : kEnded);
  data_folder_.release();
}

Result<FileOperation> begin_file_operation(const App& app, Scanner& scanner) {
  auto in_process = scanner.try_file_operation();
  if (!in_process.owns_lock()) return Error::message(std::string(kFileOperationInProgress));
  if (!app.local_data_folder()) return Error::message(std::string(quarantine::kNoDataFolder));
  auto held = app.data_folder(true);
  if (!held) return held.error();
  if (!*held) return Error::message(std::string(quarantine::kNoDataFolder));
  const platform::DataFolder& data = **held;
  const fs::path lock_path = data.path() / kOperationLockName;
  auto lock = platform::FileLock::try_take(data.fd(), kOperationLockName);
  if (!lock) {
    const auto& failure = lock.error();
    if (failure.kind == platform::LockFailure::Kind::busy) return Error::message(std::string(kFileOperationInProgress));
    if (failure.kind == platform::LockFailure::Kind::system) {
      return Error::message(std::string(kCannotLockDataFolder) + lock_named(kCannotOpenLock, lock_path) + ": " +
                            failure.error.display());
    }
    return Error::message(lock_refusal(lock_path, failure.kind));
  }
  auto note = lock->note();
  const std::string folder = data.path().native();
  const bool due = !scanner.settled(folder) || !note || *note != kEnded;
  if (auto marked = lock->set_note(kRunning); !marked) {
    return Error::message(std::string(kCannotLockDataFolder) + lock_named(kCannotWriteLock, lock_path) + ": " +
                          marked.error().display());
  }
  FileOperation operation(std::move(in_process), data, std::move(*lock));
  // A clean-up that could not be done whole leaves the data folder unsettled: the next operation, of this
  // process or of another one, tries again.
  if (due) {
    if (settle_interrupted_operations(data)) {
      scanner.mark_settled(folder);
    } else {
      operation.leave_unsettled();
    }
  }
  return operation;
}

}  // namespace brenza::scan
