#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/files.h"
#include "platform/mounts.h"
#include "platform/volume_id.h"
#include "platform/text.h"

namespace brenza::platform {

namespace {

constexpr std::string_view kWindowsSpecialNames[] = {"$recycle.bin", "System Volume Information", "recovery",
                                                      "windowsapps", "wpsystem"};

// A folder that lies directly below a mount point and never holds the user's files.
bool is_mount_root_special(std::string_view name) {
  for (auto special : kWindowsSpecialNames) {
    if (ascii_iequals(name, special)) return true;
  }
  if (name == "lost+found" || name == ".Trash") return true;
  constexpr std::string_view trash = ".Trash-";
  if (name.size() > trash.size() && name.starts_with(trash)) {
    for (char c : name.substr(trash.size())) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  return false;
}

std::optional<fs::path> real_path(const fs::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  fs::path out(real);
  ::free(real);
  return out;
}

// The user's trash folder as written in the environment, and in canonical form when its parent exists
// (scan paths are canonical). The canonical form is kept once found.
std::vector<std::string> home_trash_keys() {
  auto home = user_data_home();
  if (!home) return {};
  const fs::path& data = *home;
  std::vector<std::string> keys{path_key(data / "Trash")};
  static std::mutex lock;
  static fs::path cached_for;
  static std::string cached_key;  // empty: the folder could not be resolved
  static std::chrono::steady_clock::time_point tried;
  std::lock_guard guard(lock);
  const auto now = std::chrono::steady_clock::now();
  // A folder that cannot be resolved yet is tried again after a second, not for every path asked about.
  if (cached_for != data || (cached_key.empty() && now - tried >= std::chrono::seconds(1))) {
    auto real = real_path(data);
    cached_for = data;
    cached_key = real ? path_key(*real / "Trash") : std::string();
    tried = now;
  }
  if (!cached_key.empty() && cached_key != keys[0]) keys.push_back(cached_key);
  return keys;
}

// The components of a path, raw bytes, empty ones (repeated or trailing separators) left out.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string display_path(const fs::path& path) { return utf8_lossy(path.native()); }

std::string path_key(std::string_view display_text) {
  std::size_t end = display_text.size();
  while (end > 0 && display_text[end - 1] == '/') --end;
  return std::string(display_text.substr(0, end));
}

std::string path_key(const fs::path& path) { return path_key(std::string_view(display_path(path))); }

std::vector<std::string> collect_path_keys(const std::vector<fs::path>& paths) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(path_key(p));
  return keys;
}

bool key_covers(std::string_view covering, std::string_view key) {
  if (!key.starts_with(covering)) return false;
  return key.size() == covering.size() || key[covering.size()] == '/';
}

bool is_excluded_path(const fs::path& path, const std::vector<std::string>& keys,
                      const std::vector<std::string>& protected_keys) {
  return is_excluded_path(path, keys, protected_keys, *current_mounts());
}

bool is_excluded_path(const fs::path& path, const std::vector<std::string>& keys,
                      const std::vector<std::string>& protected_keys, const std::vector<MountEntry>& mounts) {
  const std::string_view raw = path.native();
  const auto parts = components(raw);
  // A name that is not valid UTF-8 never equals an ASCII name, as bytes or as display text.
  for (auto part : parts) {
    if (ascii_iequals(part, kQuarantineFolderName)) return true;
  }
  // The name directly below each mount point on the path ("/" always is one).
  if (!raw.empty() && raw.front() == '/') {
    if (!parts.empty() && is_mount_root_special(parts.front())) return true;
    for (const auto& m : mounts) {
      if (m.mount_point == "/" || m.mount_point.empty() || m.mount_point.front() != '/') continue;
      const auto mount = components(m.mount_point);
      if (mount.size() >= parts.size() || !std::equal(mount.begin(), mount.end(), parts.begin())) continue;
      if (is_mount_root_special(parts[mount.size()])) return true;
    }
  }
  const std::string key = path_key(path);
  for (const auto& trash : home_trash_keys()) {
    if (key_covers(trash, key)) return true;
  }
  for (const auto& covering : keys) {
    if (key_covers(covering, key)) return true;
  }
  return is_protected_key(key, protected_keys);
}

bool is_protected_key(std::string_view key, const std::vector<std::string>& protected_keys) {
  static const std::vector<std::string> user_places = [] {
    std::vector<std::string> keys;
    for (std::string_view place : kUserPlacesInSystemFolders) {
      keys.push_back(path_key(real_path(std::string(place)).value_or(fs::path(place))));
    }
    return keys;
  }();
  for (const auto& covering : protected_keys) {
    if (!key_covers(covering, key)) continue;
    // A user's place below this protected folder frees what lies inside it.
    const bool freed = std::any_of(user_places.begin(), user_places.end(), [&](const std::string& place) {
      return place != covering && key_covers(covering, place) && key_covers(place, key);
    });
    if (!freed) return true;
  }
  return false;
}

namespace {

std::once_flag portable_once;
std::atomic<const fs::path*> portable_folder{nullptr};

}  // namespace

std::optional<fs::path> portable_data_folder() {
  const fs::path* folder = portable_folder.load(std::memory_order_acquire);
  return folder ? std::optional<fs::path>(*folder) : std::nullopt;
}

void set_portable_data_folder(const fs::path& folder) {
  std::call_once(portable_once, [&] { portable_folder.store(new fs::path(folder), std::memory_order_release); });
}

std::vector<std::string> protected_roots() {
  std::vector<std::string> keys;
  for (std::string_view folder : kSystemFolders) {
    if (auto real = real_path(std::string(folder))) keys.push_back(path_key(*real));
  }
  if (auto data = portable_data_folder()) keys.push_back(path_key(*data));
  return keys;
}

}  // namespace brenza::platform
