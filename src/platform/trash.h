// The desktop's trash as the freedesktop.org trash standard lays it out, so that files sent there by
// the program show up in, and can be restored from, the desktop's own trash. A file goes to the home trash
// ($XDG_DATA_HOME/Trash) when it lies on the same device; otherwise to the trash at the top of its mount:
// "<top>/.Trash/<uid>" when "<top>/.Trash" is a real folder with the sticky bit, else "<top>/.Trash-<uid>".
// Each entry is a description "info/NAME.trashinfo", written first, and the file itself "files/NAME".
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

// A trash folder refused or failed: "la carpeta de la Papelera «PATH»" and what is wrong with it.
inline constexpr std::string_view kTrashFolderNamed = "la carpeta de la Papelera «";
inline constexpr std::string_view kTrashFolderIsALink =
    " es un enlace simbólico (la Papelera solo se usa a través de carpetas reales)";
inline constexpr std::string_view kTrashFolderIsNoFolder = " no es una carpeta";
inline constexpr std::string_view kTrashFolderUnsafe =
    " no es segura (pertenece a otro usuario u otros pueden escribir en ella)";
inline constexpr std::string_view kCannotOpenTrashFolder = "no se pudo abrir la carpeta de la Papelera «";
// A disk whose own trash folder the user may not make (at its top, which only its owner may write):
// "el disco «/» no tiene una Papelera que puedas usar: …".
inline constexpr std::string_view kNoTrashOnDisk = "el disco «";
inline constexpr std::string_view kNoTrashOnDiskFollows = "» no tiene una Papelera que puedas usar: ";
// "no se pudo escribir en la carpeta de la Papelera «…/Trash/info»: " and the system's reason.
inline constexpr std::string_view kCannotWriteTrashFolder = "no se pudo escribir en la carpeta de la Papelera «";

// One trash folder, held open.
struct TrashFolder {
  fs::path location;  // the trash folder ("…/Trash", "<top>/.Trash-1000")
  fs::path top;       // what "Path=" is relative to; empty for the home trash, whose paths are absolute
  UniqueFd folder;
  UniqueFd files;
  UniqueFd info;
};

// The trash folder for a file whose canonical path is `path` and whose device is `device`; its missing
// parts are made (mode 0700). `data_home` is the user's data folder ($XDG_DATA_HOME or ~/.local/share).
// A trash folder that is a link, no folder, another user's or open to others is refused in words that
// name it (`kTrashFolderNamed`…), as is one the system fails to open; a disk on which the user may not
// make a trash folder is named as a disk without a trash for this user (`kNoTrashOnDisk`).
Result<TrashFolder> trash_folder_for(const fs::path& path, dev_t device, const fs::path& data_home);
// Opens an existing trash folder again (after an interruption), refusing links and folders of others.
Result<TrashFolder> open_trash_folder(const fs::path& location, const fs::path& top);

// Percent-encodes every byte but the unreserved ASCII characters and '/'.
std::string percent_encode_path(std::string_view bytes);
// Decodes "%XX" escapes; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// The description of `original` deleted at `when` (written in local time).
std::string trash_info_text(const TrashFolder& trash, const fs::path& original, std::time_t when);

// What the caller does on the way of a reservation.
struct TrashEntrySteps {
  // Called with each name right before its description is created; a failure ends the reservation. A
  // caller that must find the description again after an interruption, however far it was written, notes
  // the name here.
  std::function<Result<void>(const std::string& name)> naming;
  // Called once the description exists, before it is written.
  std::function<void()> created;
};

// Reserves a free entry name for a file called `base_name`: creates "info/NAME.trashinfo" exclusively
// (O_EXCL: the name is the program's once it is made, as the trash standard asks), then writes `info` to it
// and flushes it with its folder, while "files/NAME" is free. NAME is the base name (cut at a character
// boundary so that the description's name fits 255 bytes), or that name with ".2", ".3"…; a name whose
// description or file is already there is never named to `steps.naming`. A failure of the system names the
// trash's folder it happened in (`kCannotWriteTrashFolder`).
Result<std::string> reserve_trash_entry(TrashFolder& trash, const std::string& base_name, std::string_view info,
                                        const TrashEntrySteps& steps = {});

// Whether `text` can be a description of `info` written only in part: as long as `info` at most, each byte
// that of `info` or zero (a crash can leave a file's length without its bytes). An empty text is.
bool trash_info_written_part(std::string_view text, std::string_view info);

// "NAME.trashinfo".
inline std::string trash_info_name(const std::string& name) { return name + ".trashinfo"; }

}  // namespace brenza::platform
