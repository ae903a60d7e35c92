// Safe access to folders and files: folder checks, the openers without links and small whole files. The
// readers of the user's folders and files (folders.h, file_reader.h) open through `open_without_links`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/fd.h"
#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

// A symbolic link on the way to a place that someone other than the user or root could redirect; the
// texts name the link (`link_in_path_text`), or the path when the link on its way is not known.
inline constexpr std::string_view kLinkInPath = "enlace simbólico que otro usuario puede cambiar";
inline constexpr std::string_view kLinkOnTheWay = "hay un enlace simbólico en la ruta";
inline constexpr std::string_view kNotADirectory = "la ubicación no es un directorio";
inline constexpr std::string_view kNotARegularFile = "Se requiere un archivo normal sin redirecciones.";
inline constexpr std::string_view kFileTooLarge = "El archivo supera el tamaño permitido.";

// The user's data home as the environment gives it: $XDG_DATA_HOME when it is an absolute path, otherwise
// .local/share in the home folder ($HOME when absolute, else the account's home in the user database).
// Neither resolved nor examined. Fails when no home folder can be found.
Result<fs::path> user_data_home();

// "enlace simbólico que otro usuario puede cambiar: <link>".
std::string link_in_path_text(const fs::path& link);
// "hay un enlace simbólico en la ruta: <path>".
std::string link_on_the_way_text(const fs::path& path);

// Examines the path and each of its ancestors, top-down, without following links. A symbolic link is
// refused ("enlace simbólico que otro usuario puede cambiar: <link>"), except one that nobody but the user
// or root can change: owned by the user or root, in a folder owned by one of them that nobody else may
// write (or a sticky one, as /tmp), and so on up to "/", and not on a pseudo file system such as /proc.
// That one (/home -> /data/home, a user's ~/.local -> a folder on another disk) is resolved once and its
// target examined the same way. Mount points are ordinary folders. The
// first part of the path that does not exist ends the examination: it and what follows are kept as
// written. A folder on the way that the user cannot enter is refused by name with its mend (`cannot_enter`,
// errno EACCES kept). Returns the path with its system links resolved, lexically normal.
Result<fs::path> resolve_system_links(const fs::path& path);

// The same examination for a folder that must exist. Returns its canonical path.
Result<fs::path> check_no_reparse_ancestors(const fs::path& folder);

// Opens an existing folder for reading without following a link at any step of its path (a link on the way
// fails with "hay un enlace simbólico en la ruta: <folder>").
Result<UniqueFd> open_folder_no_links(const fs::path& folder);

// Opens a folder like open_folder_no_links, first creating (mode 0700) the parts of its path that are
// missing, each one relative to its parent's descriptor so that no link is ever followed.
Result<UniqueFd> make_folders_no_links(const fs::path& folder);

// The same check for the many folders of one request: a folder on the way to several of them (a folder
// and its subfolders) is examined once, not once per folder below it. Keep one for one request only: what
// it learnt of a folder is not examined again.
class FolderChecks {
 public:
  Result<fs::path> check(const fs::path& folder);
  // The same examination for a path that need not exist (see resolve_system_links).
  Result<fs::path> examine(const fs::path& path, bool must_exist);
  // How many places have been examined so far (one lstat each).
  std::size_t examined() const { return examined_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> plain_;  // folders that are no link
  std::size_t examined_ = 0;
};

// Opens `path`, relative to the folder descriptor `folder` (AT_FDCWD: the working folder), without
// following a link at any step: `openat2` with RESOLVE_NO_SYMLINKS, or, on a kernel without it, O_NOFOLLOW
// (which guards the last step only). Always close-on-exec; also non-blocking and without a controlling
// terminal unless `flags` holds O_PATH. A link on the way fails with ELOOP.
// `mode` is the new file's mode when `flags` holds O_CREAT.
Result<UniqueFd> open_without_links(int folder, const fs::path& path, int flags, unsigned mode = 0);

// Opens an existing file for reading without following a link at any step, non-blocking and
// close-on-exec. Only a regular file reached without a link is accepted: a link (anywhere on the path), a
// directory, FIFO, socket or device fails with "Se requiere un archivo normal sin redirecciones."; a FIFO or
// device is refused before it is opened.
Result<UniqueFd> open_regular_file(const fs::path& path);

// Reads a regular file whole, refusing one of more than `cap` bytes; opened as `open_regular_file` does.
Result<std::string> read_whole_file_capped(const fs::path& path, std::uint64_t cap);

// Reads from an open descriptor until end of file or until `limit` bytes have been read.
Result<std::string> read_up_to(int fd, std::uint64_t limit);

// Writes `bytes` to a new file `temp_name` created exclusively in the open folder `folder_fd`, flushes it,
// renames it over `final_name` and flushes the folder. On failure the temporary file is removed.
Result<void> write_file_replacing_at(int folder_fd, const std::string& temp_name, const std::string& final_name,
                                     std::string_view bytes);
// The same once the caller has made the temporary file `temp_name` new (with the mode it wants) and
// holds it open as `temp_file`: writes, flushes, closes, renames and flushes the folder, and removes the
// temporary file on failure.
Result<void> write_file_replacing_at(int folder_fd, UniqueFd temp_file, const std::string& temp_name,
                                     const std::string& final_name, std::string_view bytes);
// The same for a file that must be new: the rename never replaces anything at `final_name` (EEXIST), so the
// file appears under its name whole or not at all.
Result<void> write_new_file_at(int folder_fd, UniqueFd temp_file, const std::string& temp_name,
                               const std::string& final_name, std::string_view bytes);

// The system's temporary folder (TMPDIR, else /tmp).
fs::path system_temp_folder();

// The user's home folder (where a folder chooser first opens).
fs::path user_home_folder();


// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

// Fills `out` from the kernel's random source, waiting for it to be ready when it is not yet.
void fill_random(std::span<unsigned char> out);

// `path` made absolute against the current folder, without resolving links or "..".
fs::path absolute_path(const fs::path& path);

}  // namespace brenza::platform
