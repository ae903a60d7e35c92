/*
 * Holds the data folder and reads and writes its files only through descriptors that were checked
 * level by level. DataFolder::hold resolves system links above the target, opens "/" and then each
 * part through open_level, and judges each level with check_above before opening the next one from
 * it; the last folder must pass check_own_entry. DataFolder::folder repeats the walk below the
 * held descriptor. read_in and replace_in serve every read and write by name, relative to a held
 * descriptor. The rest builds refusal messages that name the place and the command that mends it,
 * and asks ownerless_file_system whether a mount option must replace chmod.
 */
#include "platform/data_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/mounts.h"
#include "platform/paths.h"

namespace brenza::platform {

namespace {

// True when group or others have the write bit.
bool others_may_write(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// The name of a file system whose owners and modes come from its mount options, not from each entry
// (chmod and chown change nothing there); empty for any other.
std::string ownerless_file_system(int folder) {
  struct statfs fs{};
  // An fstatfs failure gives an empty name, so callers fall back to chmod advice.
  if (::fstatfs(folder, &fs) != 0) return {};
  constexpr long kExfat = 0x2011BAB0, kNtfs3 = 0x7366746e, kNtfs = 0x5346544e;
  switch (static_cast<long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC: return "FAT";
    case kExfat: return "exFAT";
    case kNtfs3:
    case kNtfs: return "NTFS";
    default: break;
  }
  if (static_cast<long>(fs.f_type) != FUSE_SUPER_MAGIC) return {};
  // A disk served by FUSE shows as "fuseblk" (ntfs-3g, exfat-fuse) or by its driver's name (fusefat).
  char link[64];
  // The descriptor's path is read from /proc/self/fd, and covering_mount finds the mount entry
  // that holds it. readlink adds no terminator, so n bounds the view.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return {};
  const MountEntry* mount = covering_mount(*current_mounts(), std::string_view(target, static_cast<std::size_t>(n)));
  if (mount == nullptr) return {};
  if (mount->fs_type == "fuse.fusefat") return "FAT";
  // "fuseblk" cannot tell NTFS from exFAT, hence the joined name. Any other FUSE type gives empty,
  // so the normal chmod advice is used.
  return mount->fs_type == "fuseblk" ? "NTFS o exFAT" : std::string();
}

std::string user_name() {
  // When there is no passwd entry, the numeric uid is used, so the chown command still names an
  // owner.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return std::to_string(::geteuid());
}

std::string quoted_place(const fs::path& shown) { return "«" + display_path(shown) + "»"; }

// What mends a folder or file on a disk that keeps no owners (`ownerless_file_system`): a mount for this
// user alone, since chmod and chown change nothing there.
std::string ownerless_disk_mend(const std::string& disk) {
  // Uses the effective uid, so the mount gives the disk to the user the program runs as.
  return ". Está en un disco " + disk + ", que no guarda propietarios ni permisos: chmod no cambia nada en él. "
         "Móntalo solo para tu usuario, con las opciones uid=" + std::to_string(::geteuid()) + ",umask=077.";
}

// Why a level could not be opened, naming it: a link, something that is not a folder, or the system's error.
Error level_error(const Error& error, const fs::path& level, bool own) {
  // ELOOP from a no-follow open means a link stands at that level. The program's own level gets
  // kOwnFolderLink and kRemakeFolder; a level above gets link_on_the_way_text.
  if (error.os_code() == ELOOP) {
    if (own) return Error::message(std::string(kOwnFolderLink) + ": " + display_path(level) + "." + std::string(kRemakeFolder));
    return Error::message(link_on_the_way_text(level));
  }
  if (error.os_code() == ENOTDIR) return Error::message(not_a_folder_text(level, own));
  return Error::message("No se pudo abrir " + quoted_place(level) + ": " + error.display());
}

// Opens the folder `name` in `parent` without following a link, making it (0700) when it is missing and
// `make`; nothing when it is missing otherwise.
Result<std::optional<UniqueFd>> open_level(int parent, const std::string& name, bool make) {
  // An O_PATH descriptor needs no read permission. It is enough for fstat and as the base of the
  // next *at call. O_DIRECTORY makes a non-folder fail with ENOTDIR.
  auto next = open_without_links(parent, name, O_PATH | O_DIRECTORY);
  if (!next && next.error().os_code() == ENOENT) {
    // A missing level without make is an empty optional, not an error; the callers then return
    // nothing.
    if (!make) return std::optional<UniqueFd>();
    // EEXIST is accepted because the folder may have been made in between. The reopen applies the
    // same no-link rule, so a link put there is still refused.
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return Error::from_errno();
    next = open_without_links(parent, name, O_PATH | O_DIRECTORY);
  }
  if (!next) return next.error();
  return std::optional<UniqueFd>(std::move(*next));
}

// A folder above the data folder that someone other than the user or root could change: whoever can
// could rename the data folder away or put another in its place. The refusal says what mends it: chmod,
// or on a disk that keeps no owners, where chmod changes nothing, a mount for this user alone.
Result<void> check_above(int folder, const fs::path& shown) {
  struct stat st{};
  if (::fstat(folder, &st) != 0) return Error::from_errno();
  // Passes for a root- or user-owned folder that others cannot write, or a sticky one such as a
  // root-owned 01777 folder.
  if (changed_only_by_user_or_root(st.st_uid, st.st_mode)) return {};
  std::string text = std::string(kFolderNotSafe) + ": ";
  // Foreign means owned by neither root nor this user; only then does the text say so.
  const bool foreign = st.st_uid != 0 && st.st_uid != ::geteuid();
  // On a disk without owners, chmod would do nothing, so this case is tested before the chmod
  // advice.
  if (const std::string disk = ownerless_file_system(folder); !disk.empty()) {
    text += foreign ? quoted_place(shown) + ", donde está la carpeta de datos, pertenece a otro usuario"
                    : "otros usuarios pueden cambiar " + quoted_place(shown) + ", donde está la carpeta de datos";
    return Error::message(text + ownerless_disk_mend(disk));
  }
  // The user cannot chmod another user's folder, so the only advice is to use the user's own or
  // system folders.
  if (foreign) {
    return Error::message(text + quoted_place(shown) + ", donde está la carpeta de datos, pertenece a otro usuario, que "
                          "podría cambiar lo que contiene. La carpeta de datos debe estar en carpetas tuyas o del "
                          "sistema.");
  }
  return Error::message(text + "otros usuarios pueden cambiar " + quoted_place(shown) +
                        ", donde está la carpeta de datos. Para protegerla, ejecuta: chmod go-w " +
                        shell_quoted(shown.native()));
}

Result<std::optional<std::string>> read_in(int folder, const fs::path& folder_path, const std::string& name,
                                           std::uint64_t cap) {
  // `shown` serves only the messages; every access goes through `folder`.
  const fs::path shown = folder_path / name;
  auto file = open_regular_in(folder, name);
  if (!file) {
    const int code = file.error().os_code();
    // A missing file is an empty optional, so callers treat it as not written yet.
    if (code == ENOENT) return std::optional<std::string>();
    // os_code 0 is the refusal of the file's kind (not a regular file), which carries no errno,
    // unlike the system failures below.
    if (code == 0) return Error::message(quoted_place(shown) + " no es un archivo normal." + std::string(kRemakeFile));
    // A failure of the system keeps its errno: a clean-up tries such a file again later.
    return Error::system_told(code, "No se pudo leer " + quoted_place(shown) + ": " + file.error().display());
  }
  // Owner and mode are checked on the opened descriptor, so the bytes read come from the file that
  // was judged.
  if (auto own = check_own_entry(file->get(), shown, OwnEntry::file); !own) return own.error();
  auto bytes = read_capped(file->get(), cap);
  if (!bytes) return bytes.error();
  return std::optional<std::string>(std::move(*bytes));
}

Result<void> replace_in(int folder, const fs::path& shown, const std::string& name, std::string_view bytes) {
  // A name that fails plain_name is refused with EINVAL before anything is created.
  if (!plain_name(name)) return Error::system(EINVAL);
  // The random UUID keeps temporary names apart, and O_EXCL with open_without_links makes sure a
  // new regular file is made, never an existing entry or link.
  const std::string temp = name + "." + new_uuid_v4() + ".tmp";
  auto file = open_without_links(folder, temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return write_refused(folder, shown, file.error());
  // Every failure, in the create or in the write and rename, goes through write_refused, so a
  // refusal names the folder and what mends it.
  auto written = write_file_replacing_at(folder, std::move(*file), temp, name, bytes);
  if (!written) return write_refused(folder, shown, written.error());
  return written;
}

}  // namespace

Error cannot_enter(const fs::path& folder) {
  const std::string quoted = quoted_place(folder);
  const std::string denied = ": " + system_error_text(EACCES);
  // Opening with O_PATH needs no permission on the folder itself, so the owner can still be read
  // when entering it is refused. If even that fails, the plain message is given.
  auto held = open_without_links(AT_FDCWD, folder, O_PATH | O_DIRECTORY);
  struct stat st{};
  if (!held || ::fstat(held->get(), &st) != 0) return Error::system_told(EACCES, "No se puede entrar en " + quoted + denied + ".");
  const bool mine = st.st_uid == ::geteuid();
  std::string text = "No se puede entrar en " + quoted;
  // On a disk without owners, the user's own folder gets the system text and a mount hint; another
  // user's folder says who owns it.
  if (const std::string disk = ownerless_file_system(held->get()); !disk.empty()) {
    return Error::system_told(EACCES, text + (mine ? denied : ", que pertenece a otro usuario") + ownerless_disk_mend(disk));
  }
  if (mine) {
    text += denied + ". Es una carpeta tuya: para abrirla, ejecuta: chmod u+rwx " + shell_quoted(folder.native());
  } else if (st.st_uid == 0) {
    text += ", que es del sistema y no deja entrar a tu usuario. Pide a un administrador que te dé acceso o usa una "
            "carpeta tuya.";
  } else {
    text += ", que pertenece a otro usuario y no te deja entrar. Usa una carpeta tuya, o pide a su propietario "
            "que te dé acceso.";
  }
  return Error::system_told(EACCES, text);
}

Error write_refused(int folder, const fs::path& shown, const Error& error) {
  const int code = error.os_code();
  const std::string place = quoted_place(shown);
  const std::string quoted = shell_quoted(shown.native());
  const std::string system = ": " + system_error_text(code) + ".";
  switch (code) {
    case EPERM: {
      // What refuses even root: the folder marked immutable or append-only.
      int flags = 0;
      // The ioctl needs a descriptor opened for reading, so "." is reopened from the held folder
      // rather than the held one being used.
      UniqueFd dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dir.valid() && ::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
          (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        return Error::system_told(code, place + " está protegida contra cambios (atributo inmutable o de solo añadir)" +
                                            system + " Para quitárselo, un administrador puede ejecutar: chattr -i -a " +
                                            quoted);
      }
      // EPERM without either flag: the cause is unknown, so the advice is to inspect it with
      // lsattr.
      return Error::system_told(code, "El sistema no permite cambios en " + place + system +
                                          " Comprueba sus atributos con: lsattr -d " + quoted);
    }
    case EACCES:
      return Error::system_told(code, "No tienes permiso para escribir en " + place + system +
                                          " Para permitirlo, ejecuta: chmod u+rwx " + quoted);
    case EROFS:
      return Error::system_told(code, place + " está en un disco de solo lectura" + system +
                                          " Vuelve a montarlo con escritura para continuar.");
    case ENOSPC:
    case EDQUOT:
      return Error::system_told(code, "No queda espacio para escribir en " + place + system +
                                          " Libera espacio en ese disco para continuar.");
    // Any other errno is returned unchanged, text and code.
    default: return error;
  }
}

std::string not_a_folder_text(const fs::path& level, bool own) {
  // Only an own folder gets the remake hint; otherwise an empty view adds nothing after the dot.
  return std::string(kNotADirectory) + ": " + display_path(level) + "." +
         std::string(own ? kRemakeFolder : std::string_view());
}

bool changed_only_by_user_or_root(uid_t owner, mode_t mode) {
  // Root's folders count as well as the user's: "/" and "/home" are usually root's.
  if (owner != 0 && owner != ::geteuid()) return false;
  // The sticky bit lets others write without renaming the user's entries. Example: root-owned mode
  // 01777 is true; 0777 is false.
  return !others_may_write(mode) || (mode & S_ISVTX) != 0;
}

// Stricter than changed_only_by_user_or_root: root-owned fails, and the sticky bit is no
// exception.
bool users_alone(uid_t owner, mode_t mode) { return owner == ::geteuid() && !others_may_write(mode); }

bool folder_is_private(int folder) {
  struct stat st{};
  // Also requires a folder, so a private regular file gives false.
  return ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && users_alone(st.st_uid, st.st_mode);
}

std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  // Inside single quotes nothing is special except the quote itself. Each quote closes the
  // quoting, adds an escaped quote and reopens it.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Result<void> check_own_entry(int entry, const fs::path& shown, OwnEntry kind) {
  struct stat st{};
  if (::fstat(entry, &st) != 0) return Error::from_errno();
  const bool is_file = kind == OwnEntry::file;
  // The data folder is tested as a folder, but only OwnEntry::folder gets the remake hint; the
  // data folder itself does not.
  if (is_file ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
    return Error::message(is_file ? quoted_place(shown) + " no es un archivo normal." + std::string(kRemakeFile)
                                  : not_a_folder_text(shown, kind == OwnEntry::folder));
  }
  if (users_alone(st.st_uid, st.st_mode)) return {};
  // Here foreign includes root: users_alone requires the effective user as owner.
  const bool foreign = st.st_uid != ::geteuid();
  const std::string quoted = shell_quoted(shown.native());
  std::string text = std::string(is_file ? kFileNotSafe : kFolderNotSafe) + ": ";
  text += foreign ? quoted_place(shown) + " pertenece a otro usuario"
                  : "otros usuarios pueden escribir en " + quoted_place(shown);
  if (const std::string disk = ownerless_file_system(entry); !disk.empty()) {
    return Error::message(text + ownerless_disk_mend(disk));
  }
  if (foreign) {
    // The user's own data held elsewhere cannot just be remade, so an administrator is asked to
    // give the folder back.
    if (kind == OwnEntry::data_folder) {
      return Error::message(text + ". Debe ser solo tuya: un administrador puede devolvértela con «chown " + user_name() +
                            " " + quoted + "» y «chmod 700 " + quoted + "».");
    }
    // chmod cannot mend what another user owns; what the program keeps there it makes again.
    return Error::message(text + ", y no puedes cambiar sus permisos." +
                          std::string(is_file ? kRemakeFile : kRemakeFolder));
  }
  // A user-owned entry that others may write: chmod 600 for a file, chmod 700 for a folder.
  if (is_file) return Error::message(text + ". Para protegerlo, ejecuta: chmod 600 " + quoted);
  return Error::message(text + ". Para protegerla, ejecuta: chmod 700 " + quoted);
}

Result<std::optional<DataFolder>> DataFolder::hold(const fs::path& given, bool make) {
  // A trailing slash leaves no file name: "/home/u/data/" normalizes with an empty filename, so
  // its parent "/home/u/data" is used.
  const fs::path normal = given.lexically_normal();
  fs::path path = normal.has_filename() ? normal : normal.parent_path();
  // A relative path, or "/" alone with no name to hold, is refused with EINVAL.
  if (!path.is_absolute() || !path.has_relative_path()) return Error::system(EINVAL);
  const std::string name = path.filename().native();
  // Only links that nobody but the user or root can change are followed on the way; each is resolved once.
  auto above = resolve_system_links(path.parent_path());
  if (!above) return above.error();
  auto top = open_without_links(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  if (!top) return top.error();
  UniqueFd current = std::move(*top);
  fs::path walked = "/";
  // "/" is judged too, before anything is opened from it.
  if (auto safe = check_above(current.get(), walked); !safe) return safe.error();
  for (const auto& part : above->relative_path()) {
    const std::string step = part.native();
    // Skips the empty and "." pieces that a relative_path can hold.
    if (step.empty() || step == ".") continue;
    walked /= step;
    auto next = open_level(current.get(), step, make);
    if (!next) return level_error(next.error(), walked, false);
    // A missing level above the data folder without make means the data folder is missing:
    // nothing.
    if (!*next) return std::optional<DataFolder>();
    // Each new level is judged before it becomes the base of the next open, so a swap after the
    // check cannot redirect the walk.
    if (auto safe = check_above((*next)->get(), walked); !safe) return safe.error();
    current = std::move(**next);
  }
  const fs::path held_path = walked / name;
  auto data = open_level(current.get(), name, make);
  if (!data) return level_error(data.error(), held_path, true);
  if (!*data) return std::optional<DataFolder>();
  // The data folder itself must be the user's alone, a stricter rule than the levels above it.
  if (auto own = check_own_entry((*data)->get(), held_path, OwnEntry::data_folder); !own) return own.error();
  return std::optional<DataFolder>(DataFolder(held_path, std::move(**data)));
}

Result<std::optional<OwnFolder>> DataFolder::folder(const fs::path& relative, bool make) const {
  // Duplicates the shared descriptor, so the walk can replace held.fd without closing the
  // DataFolder's own. An empty `relative` returns this duplicate of the data folder itself.
  OwnFolder held{path(), UniqueFd(::fcntl(fd(), F_DUPFD_CLOEXEC, 0))};
  if (!held.fd.valid()) return Error::from_errno();
  for (const auto& part : relative) {
    const std::string step = part.native();
    // Every part must pass plain_name, or the call fails with EINVAL before that level is opened.
    if (!plain_name(step)) return Error::system(EINVAL);
    held.path /= step;
    auto next = open_level(held.fd.get(), step, make);
    if (!next) return level_error(next.error(), held.path, true);
    if (!*next) return std::optional<OwnFolder>();
    // Every level inside uses the own-entry rule, not the weaker check_above.
    if (auto own = check_own_entry((*next)->get(), held.path, OwnEntry::folder); !own) return own.error();
    held.fd = std::move(**next);
  }
  return std::optional<OwnFolder>(std::move(held));
}

Result<std::optional<std::string>> read_own_file(int folder, const fs::path& folder_path, const std::string& name,
                                                 std::uint64_t cap) {
  // A thin wrapper, so callers with a folder held otherwise get the same reads and refusals.
  return read_in(folder, folder_path, name, cap);
}

Result<std::optional<std::string>> DataFolder::read_file(const std::string& name, std::uint64_t cap) const {
  return read_in(fd(), path(), name, cap);
}

Result<std::optional<std::string>> DataFolder::read_file_in(const OwnFolder& in, const std::string& name,
                                                            std::uint64_t cap) {
  return read_in(in.fd.get(), in.path, name, cap);
}

Result<void> DataFolder::replace_file(const std::string& name, std::string_view bytes) const {
  return replace_in(fd(), path(), name, bytes);
}

// Static because the OwnFolder carries its own descriptor and path for messages.
Result<void> DataFolder::replace_file_in(const OwnFolder& in, const std::string& name, std::string_view bytes) {
  return replace_in(in.fd.get(), in.path, name, bytes);
}

}  // namespace brenza::platform
