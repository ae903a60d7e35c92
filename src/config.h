// The application configuration: identity, the two windows, the content security policy, which window may
// call which command, and the embedded page files. Constants of the program, built once at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "page_table.h"

namespace brenza::config {

struct Size {
  int width = 0;
  int height = 0;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowConfig {
  std::string label;
  std::string url;  // page, relative to the program's own page origin
  std::string title;
  Size size;
  std::optional<Size> min_size;
  bool center = false;
  bool resizable = true;
  bool closable = true;
  bool visible = true;
  bool maximized = false;
  bool decorations = true;
  bool drag_drop = false;
  std::optional<Rgba> background;
  bool focus = true;
};

// Commands of the shell itself that the pages may be allowed to call.
inline constexpr std::string_view kShellOpenFolders = "shell.open_folders";
inline constexpr std::string_view kShellListen = "shell.listen";
inline constexpr std::string_view kShellUnlisten = "shell.unlisten";

// The custom scheme of the desktop host and the loopback origin of the development host.
inline constexpr std::string_view kScheme = "brenza";

struct Grant {
  std::string command;
  std::vector<std::string> windows;  // labels allowed to call it
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;  // splash, then main
  std::string content_security_policy;  // as the desktop host serves it: the channel is its own scheme
  std::string icon_path;
  std::vector<Grant> grants;            // resolved per-window table
  std::span<const pages::PageEntry> pages;
  // Base folder of the shell's per-application folders; set only in portable mode.
  std::optional<std::filesystem::path> data_base;

  const WindowConfig* window(std::string_view label) const;
};

// The pages' content security policy with `channel` (a scheme such as "brenza:" or an exact origin) as the
// only place their network requests may reach.
std::string content_security_policy(std::string_view channel);

AppContext build_app_context(std::span<const pages::PageEntry> pages);

// Whether the window labelled `window` may call `command` (a program command or a shell command).
bool window_may_call(const AppContext& context, std::string_view window, std::string_view command);

}  // namespace brenza::config
