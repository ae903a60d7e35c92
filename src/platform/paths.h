// Display text and comparison keys of paths, the excluded names and the protected places.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenza::platform {

namespace fs = std::filesystem;

// The name of the program's quarantine folders; never scanned or touched.
inline constexpr std::string_view kQuarantineFolderName = ".TarvikBrenza-Cuarentena";

// The text shown for a path: its bytes decoded as UTF-8, invalid sequences as U+FFFD. System calls always
// use the path's own bytes, never this text.
std::string display_path(const fs::path& path);

// The comparison key: the display text without trailing '/'. Names are case-sensitive, so the key is not
// lower-cased; "/" has the key "", which covers every path.
std::string path_key(const fs::path& path);
std::string path_key(std::string_view display_text);
inline std::string path_key(const std::string& display_text) { return path_key(std::string_view(display_text)); }
inline std::string path_key(const char* display_text) { return path_key(std::string_view(display_text)); }
std::vector<std::string> collect_path_keys(const std::vector<fs::path>& paths);

// True when `key` equals `covering` or lies below it.
bool key_covers(std::string_view covering, std::string_view key);

// True for a path the program never enters: a quarantine folder anywhere on the path; directly below a
// mount point, the special folders of mounted Windows disks ("$recycle.bin", "System Volume Information",
// "recovery", "windowsapps", "wpsystem"; ASCII letters in any case), "lost+found", ".Trash" and
// ".Trash-<uid>"; the user's own trash ($XDG_DATA_HOME/Trash); any path whose key equals or lies below
// one of `keys`; and a protected place of `protected_keys` (see is_protected_key).
bool is_excluded_path(const fs::path& path, const std::vector<std::string>& keys,
                      const std::vector<std::string>& protected_keys = {});
// The same against a mount table the caller took (`current_mounts`), for a walk that asks about many paths.
struct MountEntry;
bool is_excluded_path(const fs::path& path, const std::vector<std::string>& keys,
                      const std::vector<std::string>& protected_keys, const std::vector<MountEntry>& mounts);

// The portable data folder, handed to this layer once at start in portable mode (later calls keep the first
// value). The protected places include it.
std::optional<fs::path> portable_data_folder();
void set_portable_data_folder(const fs::path& folder);

// The keys of the protected places: the system folders (/bin, /boot, /dev, /etc, /lib, /lib32, /lib64,
// /libx32, /opt, /proc, /run, /sbin, /snap, /srv, /sys, /usr, /var), each in canonical form, missing ones
// passed over; then, in portable mode, the portable data folder. Rebuilt on every call.
std::vector<std::string> protected_roots();

// Whether `key` is a protected place: it equals or lies below one of `protected_keys` (as given by
// protected_roots), except inside the user's own places of the system folders (/run/media, /var/home,
// in canonical form), which a system folder does not protect.
bool is_protected_key(std::string_view key, const std::vector<std::string>& protected_keys);

}  // namespace brenza::platform
