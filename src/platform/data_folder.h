// The program's data folder and everything the program keeps in it, reached only through the descriptor of
// the folder that was checked. The folder is held once per command: from "/" one level at a time, each level
// judged on the very descriptor the next one is opened from, so a folder renamed or swapped after it was
// judged cannot send a write or a read elsewhere. One rule holds for every folder and file in it
// (`check_own_entry`): the user's alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

// The refusals of an entry that is not the user's alone begin so; they name it and say what mends it.
inline constexpr std::string_view kFolderNotSafe = "La carpeta no es segura";
inline constexpr std::string_view kFileNotSafe = "El archivo no es seguro";
// A link where the program keeps its own folders, whoever owns it.
inline constexpr std::string_view kOwnFolderLink = "enlace simbólico donde el programa guarda sus carpetas";
// What mends a folder or a file of the program's own that is not what it must be.
inline constexpr std::string_view kRemakeFolder =
    " Elimínalo o cámbiale el nombre: el programa creará la carpeta de nuevo.";
inline constexpr std::string_view kRemakeFile = " Elimínalo: el programa creará el archivo de nuevo.";

// "la ubicación no es un directorio: PATH." naming what stands where a folder must be, and for a folder of
// the program's own (`own`), what mends it: removed or renamed, the program makes the folder again.
std::string not_a_folder_text(const fs::path& level, bool own);

// Why the folder `folder` cannot be entered (EACCES, kept): it names the folder and what mends it, as for
// the user's own folder a chmod, on a disk that keeps no owners a mount for this user alone, and otherwise
// access given by its owner or an administrator.
Error cannot_enter(const fs::path& folder);

// A write into the held folder `folder` (shown as `shown`) that the system refused, told with the folder and
// what mends it: a folder marked immutable (chattr), one the user may not write (chmod), a read-only disk, a
// full one. Any other error is given back as it is; errno is kept.
Error write_refused(int folder, const fs::path& shown, const Error& error);

// Whether nobody but the calling user or root can change a folder with this owner and mode: owned by one of
// them, and writable by nobody else unless it is sticky (as /tmp, where only an entry's owner may rename
// it). The rule for every folder above the data folder, and for the folders on the way to a link that is
// followed. A POSIX ACL's mask shows in the group bits.
bool changed_only_by_user_or_root(uid_t owner, mode_t mode);
// Whether an entry with this owner and mode is the calling user's alone: owned by the user, and writable
// by nobody else. The rule for the data folder and everything in it.
bool users_alone(uid_t owner, mode_t mode);

// Whether the held folder is a folder that is the user's alone (`users_alone`).
bool folder_is_private(int folder);

// Shell quoting that a shell reads back as the text, whatever it holds: 'it'\''s'.
std::string shell_quoted(std::string_view text);

// What an entry of the program's own must be.
enum class OwnEntry {
  data_folder,  // the data folder itself (its refusal offers chown and chmod, or a mount for this user)
  folder,       // a folder the program keeps in it
  file,         // a file the program keeps in it
};

// The one rule for the data folder and every folder and file the program keeps in it, judged on the held
// descriptor: the right kind (a folder, or a regular file), owned by the user and writable by nobody else.
// A refusal names the entry as `shown` and says what mends it: chmod for an entry of the user's that
// others may write; for a folder or file another user owns, which chmod cannot mend, to remove it (the
// program makes it again); for the data folder itself, its owner given back; on a disk that keeps no owners,
// a mount for this user alone.
Result<void> check_own_entry(int entry, const fs::path& shown, OwnEntry kind);

// Reads the file `name` of a folder of the program's own held as `folder` (named `folder_path` in
// refusals), as `DataFolder::read_file_in` does.
Result<std::optional<std::string>> read_own_file(int folder, const fs::path& folder_path, const std::string& name,
                                                 std::uint64_t cap);

// A folder of the program's own, held open after it was checked.
struct OwnFolder {
  fs::path path;
  UniqueFd fd;
};

class DataFolder {
 public:
  // Holds the folder at `path` as the program's data folder. The path's links that nobody but the user or
  // root can change are resolved first (`resolve_system_links`); then the folder is reached from "/" one
  // level at a time without following any link, every folder above it must be changed only by the user or
  // root (`changed_only_by_user_or_root`), and the folder itself passes `check_own_entry`. A link at the
  // data folder itself is refused, whoever owns it. With `make`, missing levels are made (mode 0700);
  // without it, a missing data folder is nothing.
  static Result<std::optional<DataFolder>> hold(const fs::path& path, bool make);

  const fs::path& path() const { return *path_; }
  int fd() const { return fd_->get(); }

  // The folder at `relative` (one or more plain names, "a/b") in the data folder, every level reached from
  // the held descriptor without following a link and held to `check_own_entry`. With `make`, missing levels
  // are made (0700); without it, a missing one is nothing.
  Result<std::optional<OwnFolder>> folder(const fs::path& relative, bool make) const;

  // Reads the file `name` of the data folder, or of the folder `in` held from it, refusing one that breaks
  // `check_own_entry` or is larger than `cap`; a missing file is nothing. A FIFO or a device is never opened.
  // Every refusal names the file; a failure of the system also keeps its errno (a clean-up looks at that
  // file again later), while a refusal of what the file is has none. The one reader of the files the
  // program keeps in its data folder (`read_own_file` for a folder of it held otherwise).
  Result<std::optional<std::string>> read_file(const std::string& name, std::uint64_t cap) const;
  static Result<std::optional<std::string>> read_file_in(const OwnFolder& in, const std::string& name,
                                                         std::uint64_t cap);

  // Replaces the file `name` of the data folder with `bytes`, written whole under a temporary name first
  // (mode 0600) and renamed over it.
  Result<void> replace_file(const std::string& name, std::string_view bytes) const;
  static Result<void> replace_file_in(const OwnFolder& in, const std::string& name, std::string_view bytes);

 private:
  DataFolder(fs::path path, UniqueFd fd)
      : path_(std::make_shared<const fs::path>(std::move(path))), fd_(std::make_shared<const UniqueFd>(std::move(fd))) {}
  std::shared_ptr<const fs::path> path_;
  std::shared_ptr<const UniqueFd> fd_;  // shared: a copy holds the same checked folder
};

}  // namespace brenza::platform
