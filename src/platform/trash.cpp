#include "platform/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/volume_id.h"

namespace brenza::platform {

namespace {

constexpr std::size_t kNameLimit = 255;
constexpr int kNameAttempts = 10'000;

// The trash folder at `folder` that could not be made or opened, in words that name it.
Error folder_failed(const fs::path& folder, const Error& error) {
  const std::string named = display_path(folder) + "»";
  if (error.os_code() == ELOOP || error.os_code() == ENOTDIR) {
    const std::string_view what = error.os_code() == ELOOP ? kTrashFolderIsALink : kTrashFolderIsNoFolder;
    return Error::message(std::string(kTrashFolderNamed) + named + std::string(what));
  }
  return Error::message(std::string(kCannotOpenTrashFolder) + named + ": " + error.display());
}

// The trash folder at `folder` is another user's or open to others.
Error folder_unsafe(const fs::path& folder) {
  return Error::message(std::string(kTrashFolderNamed) + display_path(folder) + "»" + std::string(kTrashFolderUnsafe));
}

// The disk at `top` has no trash this user may use: the trash folder `folder` at its top is missing, and
// the user may not make it.
Error no_usable_trash(const fs::path& top, const fs::path& folder) {
  return Error::message(std::string(kNoTrashOnDisk) + display_path(top) + std::string(kNoTrashOnDiskFollows) +
                        "no tienes permiso para crear su carpeta «" + display_path(folder) +
                        "». Puedes enviar el archivo a la cuarentena.");
}

// Makes the folder `name` of the trash folder held at `parent`, whose path is `parent_path`, and holds it.
// At the `top` of a disk, a folder the user may not make there tells that the disk has no trash for them.
Result<UniqueFd> make_trash_part(int parent, const fs::path& parent_path, const std::string& name, bool top = false) {
  auto made = make_child_folder(parent, name, 0700);
  if (!made && top && (made.error().os_code() == EACCES || made.error().os_code() == EPERM)) {
    return no_usable_trash(parent_path, parent_path / name);
  }
  if (!made) return folder_failed(parent_path / name, made.error());
  if (!folder_is_private(made->get())) return folder_unsafe(parent_path / name);
  return made;
}

Result<TrashFolder> open_parts(TrashFolder trash) {
  auto files = make_trash_part(trash.folder.get(), trash.location, "files");
  if (!files) return files.error();
  auto info = make_trash_part(trash.folder.get(), trash.location, "info");
  if (!info) return info.error();
  trash.files = std::move(*files);
  trash.info = std::move(*info);
  return trash;
}

Result<UniqueFd> open_checked_folder(const fs::path& folder) {
  auto canonical = check_no_reparse_ancestors(folder);
  if (!canonical) return canonical.error();
  return open_held_folder(*canonical);
}

// "<top>/.Trash/<uid>" when ".Trash" is a real sticky folder, else "<top>/.Trash-<uid>".
Result<TrashFolder> top_trash(const fs::path& top) {
  auto top_fd = open_checked_folder(top);
  if (!top_fd) return top_fd.error();
  const std::string uid = std::to_string(::geteuid());
  auto shared = entry_info(top_fd->get(), ".Trash");
  if (shared && *shared && S_ISDIR((*shared)->mode) && ((*shared)->mode & S_ISVTX) != 0) {
    if (auto shared_fd = open_child_folder(top_fd->get(), ".Trash")) {
      if (auto own = make_child_folder(shared_fd->get(), uid, 0700); own && folder_is_private(own->get())) {
        TrashFolder trash;
        trash.location = top / ".Trash" / uid;
        trash.top = top;
        trash.folder = std::move(*own);
        if (auto opened = open_parts(std::move(trash))) return opened;
      }
    }
  }
  auto own = make_trash_part(top_fd->get(), top, ".Trash-" + uid, true);
  if (!own) return own.error();
  TrashFolder trash;
  trash.location = top / (".Trash-" + uid);
  trash.top = top;
  trash.folder = std::move(*own);
  return open_parts(std::move(trash));
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The longest start of `name` of at most `limit` bytes that does not cut a UTF-8 sequence.
std::string cut_name(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

}  // namespace

Result<TrashFolder> trash_folder_for(const fs::path& path, dev_t device, const fs::path& data_home) {
  struct stat home{};
  if (::stat(data_home.c_str(), &home) != 0 && errno == ENOENT) {
    // The user's data folder (its system links already resolved) is made without following a link.
    if (auto made = make_folders_no_links(data_home); !made) return made.error();
  }
  // The home trash takes files of its own device and mount: a rename never leaves a mount, even between
  // two mounts of one file system.
  if (::stat(data_home.c_str(), &home) == 0 && home.st_dev == device &&
      mount_point_of(data_home.native()) == mount_point_of(path.native())) {
    auto home_fd = open_checked_folder(data_home);
    if (!home_fd) return home_fd.error();
    auto folder = make_child_folder(home_fd->get(), "Trash", 0700);
    if (!folder) return folder_failed(data_home / "Trash", folder.error());
    struct stat st{};
    if (::fstat(folder->get(), &st) != 0) return Error::from_errno();
    if (st.st_dev == device) {
      if (!folder_is_private(folder->get())) return folder_unsafe(data_home / "Trash");
      TrashFolder trash;
      trash.location = data_home / "Trash";
      trash.folder = std::move(*folder);
      return open_parts(std::move(trash));
    }
  }
  return top_trash(mount_point_of(path.native()));
}

Result<TrashFolder> open_trash_folder(const fs::path& location, const fs::path& top) {
  auto folder = open_checked_folder(location);
  if (!folder) return folder.error();
  if (!folder_is_private(folder->get())) return folder_unsafe(location);
  TrashFolder trash;
  trash.location = location;
  trash.top = top;
  auto files = open_child_folder(folder->get(), "files");
  if (!files) return files.error();
  auto info = open_child_folder(folder->get(), "info");
  if (!info) return info.error();
  trash.folder = std::move(*folder);
  trash.files = std::move(*files);
  trash.info = std::move(*info);
  return trash;
}

std::string percent_encode_path(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == '/') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string trash_info_text(const TrashFolder& trash, const fs::path& original, std::time_t when) {
  std::string path = original.native();
  if (!trash.top.empty()) {
    const std::string top = trash.top.native();
    if (top == "/") {
      path = path.substr(1);
    } else if (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/') {
      path = path.substr(top.size() + 1);
    }
  }
  std::tm local{};
  ::localtime_r(&when, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + percent_encode_path(path) + "\nDeletionDate=" + date + "\n";
}

bool trash_info_written_part(std::string_view text, std::string_view info) {
  if (text.size() > info.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != info[i] && text[i] != '\0') return false;
  }
  return true;
}

Result<std::string> reserve_trash_entry(TrashFolder& trash, const std::string& base_name, std::string_view info,
                                        const TrashEntrySteps& steps) {
  const std::string suffix = ".trashinfo";
  // Room for the description's suffix and a number such as ".9999".
  const std::string base = cut_name(base_name, kNameLimit - suffix.size() - 6);
  // A failure inside the trash's folder `part` ("info", "files"), named with its place.
  const auto failed_in = [&](const char* part, const Error& error) {
    return Error::message(std::string(kCannotWriteTrashFolder) + display_path(trash.location / part) +
                          "»: " + error.display());
  };
  const auto drop = [&](const std::string& name) {
    (void)remove_own_file(trash.info.get(), trash_info_name(name));
    (void)flush_folder_entries(trash.info.get());
  };
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
    // A name whose description or file is there already is passed over before it is named to anyone.
    auto described = entry_info(trash.info.get(), trash_info_name(name));
    if (!described) return failed_in("info", described.error());
    if (*described) continue;
    auto taken = entry_info(trash.files.get(), name);
    if (!taken) return failed_in("files", taken.error());
    if (*taken) continue;
    if (steps.naming) {
      if (auto named = steps.naming(name); !named) return named.error();
    }
    auto file = create_new_file(trash.info.get(), trash_info_name(name), 0600);
    if (!file) {
      if (file.error().os_code() == EEXIST) continue;
      return failed_in("info", file.error());
    }
    if (steps.created) steps.created();
    taken = entry_info(trash.files.get(), name);
    if (!taken || *taken) {
      file->reset();
      drop(name);
      if (!taken) return failed_in("files", taken.error());
      continue;
    }
    if (auto written = write_and_sync(std::move(*file), info); !written) {
      drop(name);
      return failed_in("info", written.error());
    }
    if (auto flushed = flush_folder_entries(trash.info.get()); !flushed) {
      drop(name);
      return failed_in("info", flushed.error());
    }
    return name;
  }
  return failed_in("info", Error::system(EEXIST));
}

}  // namespace brenza::platform
