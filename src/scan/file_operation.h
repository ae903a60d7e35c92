// The file-operation lock, for this program and for every other copy of it that runs on the same data
// folder (a second window, the development host): a file action or a restore holds it from its start to
// its end, so that no two of them ever overlap, within one process or between two.
//
// Across processes the lock is the exclusive `flock` of "operacion-archivos.lock" in the data folder, taken
// without waiting: a second process gets the same busy answer as a second call in this one. The kernel
// drops it when its holder ends, however it ends. Whatever an interrupted action left (a quarantine record
// whose file never moved, a trash description whose file never arrived, a temporary record file) is then
// cleaned up under the lock, where no live action can be at work on it: by the first operation of this
// program on the data folder, by the first one after an operation that did not end (the lock file keeps
// a note of whether the last holder finished), and by the next one, of any process, after a clean-up that
// failed (a folder that could not be listed, a note that could not be read: the note says so). Every other
// operation pays nothing for it, however many records the quarantine keeps.
#pragma once

#include <exception>
#include <mutex>
#include <string_view>

#include "app.h"
#include "platform/data_folder.h"
#include "platform/file_lock.h"
#include "platform/result.h"

namespace brenza::scan {

class Scanner;

inline constexpr std::string_view kFileOperationInProgress = "Hay otra operación de archivos en curso.";
inline constexpr std::string_view kCannotLockDataFolder = "No se pudo preparar la carpeta de datos: ";
inline constexpr const char* kOperationLockName = "operacion-archivos.lock";

// What the refusal of an entry at the lock's name says: "el archivo de bloqueo «PATH»", what it is, and
// how the user mends it.
inline constexpr std::string_view kLockIsALink = "es un enlace simbólico, no un archivo normal.";
inline constexpr std::string_view kLockIsAFolder = "es una carpeta, no un archivo normal.";
inline constexpr std::string_view kLockIsSpecial =
    "es un archivo especial (una tubería, un socket o un dispositivo), no un archivo normal.";
inline constexpr std::string_view kLockIsNotOwn =
    "no es un archivo propio del programa (tiene otro nombre, otro propietario u otros permisos).";
inline constexpr std::string_view kLockMend =
    " Cierra todas las ventanas del programa y elimínalo: el programa creará uno nuevo.";
inline constexpr std::string_view kCannotOpenLock = "no se pudo abrir el archivo de bloqueo «";
inline constexpr std::string_view kCannotWriteLock = "no se pudo escribir en el archivo de bloqueo «";

// The full refusal of what lies at the lock's name, whose path is `lock`, with the data folder's prefix.
std::string lock_refusal(const fs::path& lock, platform::LockFailure::Kind kind);

// The held lock; it is released when this goes, after the note says that the operation ended (unless it
// ends through an exception, whose leftovers the next operation then cleans up), or, when its clean-up
// could not be done whole, that a clean-up is still due: the next operation of any process tries again.
class FileOperation {
 public:
  FileOperation(std::unique_lock<std::mutex> in_process, platform::DataFolder data, platform::FileLock data_folder)
      : in_process_(std::move(in_process)), data_(std::move(data)), data_folder_(std::move(data_folder)),
        exceptions_(std::uncaught_exceptions()) {}
  FileOperation(FileOperation&&) = default;
  FileOperation& operator=(FileOperation&&) = delete;
  ~FileOperation();

  // The clean-up of interrupted operations failed.
  void leave_unsettled() { unsettled_ = true; }

  // The data folder the operation checked and holds locked: what the operation reads or writes in it is
  // reached from here, never by its path again.
  const platform::DataFolder& data_folder() const { return data_; }

 private:
  std::unique_lock<std::mutex> in_process_;
  platform::DataFolder data_;
  platform::FileLock data_folder_;
  int exceptions_ = 0;
  bool unsettled_ = false;
};

// Takes the file-operation lock of `scanner` and that of the data folder of `app`, neither waited for
// ("Hay otra operación de archivos en curso." while another holds one), and cleans up after interrupted
// operations when that is due. A lock file that is not the program's own is refused with
// `lock_refusal`; a failure of the system names the lock file and gives the system's error.
Result<FileOperation> begin_file_operation(const App& app, Scanner& scanner);

}  // namespace brenza::scan
