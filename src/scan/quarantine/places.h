// Where quarantined files and their records live. Every quarantine folder is called
// ".TarvikBrenza-Cuarentena": the quarantine root in the data folder holds the record folder "registros"
// and the central file folder "archivos"; a folder quarantine of that name inside a file's own folder
// holds the files that cannot go to the central store. The central store is used in installed mode for a
// file on the same mount as the quarantine root, so the move is always a rename on one file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "platform/data_folder.h"
#include "platform/fd.h"
#include "platform/held_folder.h"
#include "platform/result.h"
#include "scan/quarantine/record.h"

namespace brenza::scan::quarantine {

namespace fs = std::filesystem;

inline constexpr std::string_view kNoDataFolder = "No se encontró la carpeta local de Brenza.";
inline constexpr std::string_view kNeedsFixedDrive = "La cuarentena requiere una unidad local fija.";
inline constexpr std::string_view kNoOriginalFolder = "No se encontró la carpeta original.";
inline constexpr std::string_view kDriveUnavailable = "La unidad no está disponible.";
inline constexpr std::string_view kCannotCheckFolder = "No se pudo comprobar la carpeta: ";
inline constexpr std::string_view kFolderUnavailable = "Carpeta no disponible: ";
inline constexpr std::string_view kFolderMoved = "La ruta de la carpeta ha cambiado.";
inline constexpr std::string_view kCannotCreateFolder = "No se pudo crear la carpeta: ";
// The refusal of a folder that is not the user's alone begins so; it names the folder and what mends it.
inline constexpr std::string_view kFolderNotSafe = platform::kFolderNotSafe;
// A link where the program keeps its own folders, whoever owns it.
inline constexpr std::string_view kOwnFolderLink = platform::kOwnFolderLink;
inline constexpr const char* kRecordFolderName = "registros";
inline constexpr const char* kCentralFolderName = "archivos";

// A folder checked and held open: writes go through the descriptor, never through the path again.
using HeldFolder = platform::OwnFolder;

// Who a checked folder is for: a folder quarantine beside the user's files must be the user's alone (made
// with mode 0700; `check_folder_is_safe`); a user's folder that a restore makes again gets the usual mode.
// What lies in the data folder is reached through `platform::DataFolder`.
enum class FolderUse { quarantine, original };

// A path that names its place as written: absolute, without an empty, "." or ".." component, no NUL.
bool is_plain_path(std::string_view path);

// Makes sure `path` exists as a folder reached without links, making missing levels one at a time, and
// holds it. With `relaxed` false the canonical path must name the path as written (and a path that names
// its place only once resolved, with "..", "." or "//", names another). A quarantine folder that another
// user owns, or that others may write in, is refused ("La carpeta no es segura: …").
// The last `own_levels` levels of the path (at least the folder itself for a quarantine folder) are the
// program's own: a link there is refused whoever owns it, also one that would count as part of the
// system's layout above them.
Result<HeldFolder> check_quarantine_folder(const fs::path& path, bool relaxed, FolderUse use,
                                           std::size_t own_levels = 0);

// The rule every folder of the program's own quarantine meets, whether it is written or only read: it
// belongs to the user and nobody else may write in it ("La carpeta no es segura: …", naming `path` and
// what mends it). A record read from a folder that others may change could name any place as its original.
Result<void> check_folder_is_safe(int folder, const fs::path& path);

// The quarantine root, held from the data folder it lies in, and whether the program runs portable.
struct QuarantineRoot {
  fs::path path;
  bool portable = false;
  platform::DataFolder data;

  // The folder `name` of the root ("registros", "archivos"), reached from the held data folder; with
  // `make`, made when missing, else a missing one is nothing.
  Result<std::optional<HeldFolder>> folder(const char* name, bool make) const;
  // Whether `stored` names a file of the central folder "archivos"; its name then.
  std::optional<std::string> central_name(const fs::path& stored) const;
};

// What lies at a record's `stored` place, without following a link: a file of the central folder is
// reached from the held data folder, one of a folder quarantine by its path. Nothing when it is missing.
Result<std::optional<platform::EntryInfo>> stored_entry(const QuarantineRoot& root, const std::string& stored);

// Removes the name `stored` of the quarantine while it still shows `expected` (a second name of a file in
// its place, or an empty reservation, left by a move interrupted on a disk without the exclusive rename).
Result<void> remove_stored_name(const QuarantineRoot& root, const std::string& stored,
                                const platform::EntryInfo& expected);

// The quarantine root ".TarvikBrenza-Cuarentena" of the data folder held, made when missing.
Result<QuarantineRoot> quarantine_root(const platform::DataFolder& data);
// The same for the data folder of `app` (held once), and for the data folder at `data_folder`.
Result<QuarantineRoot> quarantine_root(const App& app);
Result<QuarantineRoot> quarantine_root_at(const fs::path& data_folder, bool portable);

// Installed mode, and the file lies on the mount of the quarantine root.
bool uses_central_store(const QuarantineRoot& root, const fs::path& file);
// The folder that receives the file: the central file folder or the file's folder quarantine. A file that
// is not on a fixed local disk fails with "La cuarentena requiere una unidad local fija.".
Result<fs::path> quarantine_target(const QuarantineRoot& root, const fs::path& file);

// Whether `stored` is where the quarantine itself would have put the file of `original`, and the original
// place may receive a file. The paths are taken as written and must name their place so (`is_plain_path`),
// `restoring_to` too when there is one.
// A folder quarantine that is missing, as while its disk is away, is where its file belongs even when the
// mounts now expect another place. Never fails.
bool quarantine_record_consistent(const QuarantineRoot& root, const QuarantineRecord& record);

}  // namespace brenza::scan::quarantine
