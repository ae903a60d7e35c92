/*
 * Judges whether a path seems to belong to an installed program, and sorts extensions into
 * categories. folder_holds_application lists one folder's own entries through a descriptor and
 * sets four flags as it reads, stopping at the first pair that marks a program.
 * classify_application_risk tests, in order, whether the file is hidden, whether any piece of its
 * lower-cased path is in kLocations, and then its extension against kComponents and kPersonal.
 * file_category walks a fixed table of five categories, and the first list holding the extension
 * gives the key.
 */
#include "platform/app_risk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace brenza::platform {

namespace {

// Folder names that belong to programs or their configuration; whole pieces of the lower-cased path.
constexpr std::array<std::string_view, 24> kLocations = {
    "bin",          "lib",          ".git",          "appdata",       "windows",      "plugins",       "packages",
    "steamapps",    "xboxgames",    "programdata",   "windowsapps",   "steamlibrary", "node_modules",  "applications",
    "program files", "program files (x86)",
    // Linux places of configuration and installed code.
    ".config",      ".local",       ".cache",        ".wine",         "drive_c",      "site-packages", "dist-packages",
    ".var"};

// Extensions compared after ascii_lower; a match gives kRiskComponent. Single letters such as "a"
// and "o" match only a whole extension, never part of one.
constexpr std::array<std::string_view, 36> kComponents = {
    "so",   "dll",  "exe",  "sys",  "ocx",    "cpl",      "msi",  "drv",      "ini",   "cfg",  "yml",  "reg",
    "dat",  "bat",  "cmd",  "ps1",  "lnk",    "msix",     "conf", "json",     "yaml",  "toml", "dylib", "manifest",
    // Linux components, scripts, launchers, units and packages.
    "a",    "o",    "ko",   "sh",   "desktop", "service", "appimage", "deb", "rpm",   "pyc",  "jar",  "run"};

// Extensions of the user's own documents and media; a match gives no caution at all. This list is
// tested after kComponents, so a key in both lists would get the component caution.
constexpr std::array<std::string_view, 35> kPersonal = {
    "pdf",  "doc",  "odt",  "txt",  "rtf",  "xls",  "ods",  "csv",  "ppt",  "odp",  "jpg",  "png",
    "gif",  "bmp",  "tif",  "mp4",  "mov",  "mkv",  "avi",  "mp3",  "wav",  "m4a",  "ogg",  "docx",
    "xlsx", "pptx", "epub", "jpeg", "webp", "tiff", "heic", "avif", "webm", "flac", "opus"};

// The key is what file_category returns; the extensions are lower-case and have no dot.
struct Category {
  std::string_view key;
  std::vector<std::string_view> extensions;
};

// A function-local static, built on the first call and kept for the life of the program.
// Categories are searched in this order.
const std::array<Category, 5>& categories() {
  static const std::array<Category, 5> table = {{
      {"image", {"jpg", "png", "gif", "bmp", "tif", "dng", "raw", "cr2", "cr3", "nef", "arw", "svg", "jpeg", "webp",
                 "tiff", "heic", "heif", "avif"}},
      {"video", {"mp4", "m4v", "mov", "avi", "mkv", "mpg", "mts", "wmv", "flv", "3gp", "webm", "mpeg", "m2ts"}},
      {"audio", {"mp3", "wav", "m4a", "aac", "aif", "ogg", "wma", "mid", "flac", "aiff", "alac", "opus", "midi"}},
      {"document", {"md", "pdf", "doc", "odt", "txt", "rtf", "xls", "ods", "csv", "ppt", "odp", "docx", "xlsx",
                    "pptx", "epub"}},
      {"archive", {"7z", "gz", "xz", "zip", "rar", "tar", "bz2", "zst"}},
  }};
  return table;
}

// A linear scan with exact comparison, so callers lower-case first: "DLL" is not found, "dll" is.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  for (auto item : list) {
    if (item == value) return true;
  }
  return false;
}

// File systems whose permission bits are made up (every file shows as executable, or none does).
bool has_real_permissions(int folder) {
  struct statfs sf{};
  // A failed fstatfs counts as made-up permissions, which turns off the shared-library and
  // executable test in folder_holds_application.
  if (::fstatfs(folder, &sf) != 0) return false;
  constexpr long kExfat = 0x2011BAB0, kNtfs = 0x5346544e, kNtfs3 = 0x7366746e, kFuse = 0x65735546,
                 kCifs = static_cast<long>(0xFF534D42), kSmb2 = static_cast<long>(0xFE534D42);
  // Only the listed types return false; any other type, known or not, is taken to keep real
  // permission bits.
  switch (static_cast<long>(sf.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case kExfat:
    case kNtfs:
    case kNtfs3:
    case kFuse:
    case kCifs:
    case kSmb2:
    case SMB_SUPER_MAGIC:
      return false;
    default:
      return true;
  }
}

// "libx.so", "libx.so.6", "libx.so.6.0.1".
bool is_shared_library_name(std::string_view name) {
  // Only the first ".so" is looked at. Examples: "libx.so.6" gives at=4 and rest ".6", all dots
  // and digits, so true. "x.so" gives an empty rest, so true. A name that begins with ".so" is
  // refused.
  const auto at = name.find(".so");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + 3);
  if (rest.empty()) return true;
  if (rest[0] != '.') return false;
  for (char c : rest) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  // A bare trailing dot is refused: "libx.so." leaves rest ".", size 1.
  return rest.size() > 1;
}

// The deleter lets unique_ptr close the DIR on every return, including the early true inside the
// loop.
struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool folder_holds_application(const fs::path& folder) {
  auto path_fd = open_folder_path(folder);
  if (!path_fd) return false;
  // Opens "." relative to the descriptor from open_folder_path, read-only, giving the directory
  // descriptor that fdopendir lists and that fstatat and fstatfs use.
  const int fd = ::openat(path_fd->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(fd));
  // When fdopendir fails, the descriptor still belongs to this code and is closed by hand. On
  // success the DIR owns it.
  if (!dir) {
    ::close(fd);
    return false;
  }
  // On file systems where every file may look executable, a ".so" beside any file would match, so
  // the Linux pair is tested only where permission bits are real.
  const bool real_permissions = has_real_permissions(fd);
  bool exe = false, dll = false, library = false, executable = false;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Only three-character, valid UTF-8 extensions are compared, case-insensitively, so
    // "SETUP.EXE" counts.
    if (auto ext = file_extension(name); ext && ext->size() == 3 && is_valid_utf8(*ext)) {
      if (ascii_iequals(*ext, "exe")) exe = true;
      if (ascii_iequals(*ext, "dll")) dll = true;
    }
    if (real_permissions) {
      if (is_shared_library_name(name)) {
        library = true;
      } else if (!executable && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)) {
        struct stat st{};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
          executable = true;
        }
      }
    }
    // The flags build up across entries, so order does not matter: "a.dll" then "b.exe" returns
    // true at the second.
    if ((exe && dll) || (library && executable)) return true;
  }
  // A readdir failure ends the loop just as the end of the listing does.
  return false;
}

std::optional<std::string> classify_application_risk(const fs::path& path, bool plain) {
  // A hidden or system file gets its caution before its path or extension is looked at.
  if (!plain) return std::string(kRiskHidden);
  const std::string lower = unicode_lower(display_path(path));
  std::size_t start = 0;
  // Using <= also tests the piece after the last '/'. A leading '/' yields an empty first piece.
  // Example: "/home/u/.config/x.txt" tests "", "home", "u", then ".config", a location. Splitting
  // only on '/' keeps "program files" whole.
  while (start <= lower.size()) {
    std::size_t end = lower.find('/', start);
    if (end == std::string::npos) end = lower.size();
    if (contains(kLocations, std::string_view(lower).substr(start, end - start))) return std::string(kRiskLocation);
    start = end + 1;
  }
  // Only the file's own name gives the extension, so a folder name with a dot does not count here.
  const fs::path name = path.filename();
  const auto ext = file_extension(name.native());
  // No extension, an empty one or one that is not UTF-8: unknown type, never silence.
  if (!ext || ext->empty() || !is_valid_utf8(*ext)) return std::string(kRiskUnknownType);
  // ASCII lower-casing makes "Photo.JPG" into "jpg", which is personal, so no caution; "notes.xyz"
  // falls through to unknown type.
  const std::string key = ascii_lower(*ext);
  if (contains(kComponents, key)) return std::string(kRiskComponent);
  if (contains(kPersonal, key)) return std::nullopt;
  return std::string(kRiskUnknownType);
}

// The extension must already be lower-case: "JPG" gives "other".
std::string_view file_category(std::string_view extension) {
  for (const auto& category : categories()) {
    for (auto ext : category.extensions) {
      if (ext == extension) return category.key;
    }
  }
  return "other";
}

}  // namespace brenza::platform
