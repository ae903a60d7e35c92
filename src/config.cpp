/*
 * Builds the program's fixed configuration once at start-up: identity, the splash and main
 * windows, the content security policy and a grant table that window_may_call later searches. The
 * grants come from the command table, where each command goes to exactly one window by its caller,
 * plus three shell commands added by hand. The policy text is assembled from the directive table
 * with the host's channel put in its network slot.
 */
#include "config.h"

#include <algorithm>

#include "dispatch.h"

namespace brenza::config {

namespace {

// The policy's directives, in order; one text serves both pages. Network requests may reach only the
// command channel, whose address the host fills in.
constexpr std::string_view kPolicy[][2] = {
    {"default-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data: blob:"},
    {"media-src", "blob:"},
    {"connect-src", ""},
    {"object-src", "'none'"},
    {"frame-src", "'none'"},
    {"base-uri", "'none'"},
    {"form-action", "'none'"},
};

}  // namespace

std::string content_security_policy(std::string_view channel) {
  std::string text;
  for (const auto& d : kPolicy) {
    if (!text.empty()) text += "; ";
    // The connect-src directive takes `channel` in place of its empty table text, so "brenza:"
    // gives "connect-src brenza:"; directives are joined with "; ".
    text += std::string(d[0]) + " " + std::string(d[0] == "connect-src" ? channel : d[1]);
  }
  return text;
}

// Linear search in window order; the first window with the label wins, and an unknown label gives
// nullptr.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext build_app_context(std::span<const pages::PageEntry> pages) {
  AppContext c;
  c.product_name = "Tarvik Brenza";
  c.version = "1.0.0";
  c.identifier = "com.brenza.desktop";

  WindowConfig splash;
  splash.label = "splash";
  splash.url = "splash.html";
  splash.title = "Tarvik Brenza · Arranque";
  splash.size = {535, 250};
  splash.center = true;
  splash.resizable = false;
  splash.closable = false;
  splash.decorations = false;
  splash.background = Rgba{0x24, 0x25, 0x27, 255};
  c.windows.push_back(splash);

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Tarvik Brenza";
  main.size = {1230, 825};
  main.min_size = Size{780, 540};
  main.visible = false;
  main.maximized = true;
  main.drag_drop = true;
  // The main page's theme colour, so that the window is dark until the page paints.
  main.background = Rgba{0x11, 0x16, 0x17, 255};
  c.windows.push_back(main);

  c.content_security_policy = content_security_policy(std::string(kScheme) + ":");
  c.icon_path = "/brenza.svg";
  c.package_name = "brenza";

  for (const auto& command : command_table()) {
    // A Splash caller is granted to "splash" only; every other caller is granted to "main" only.
    c.grants.push_back({std::string(command.name), {command.caller == Caller::Splash ? "splash" : "main"}});
  }
  c.grants.push_back({std::string(kShellOpenFolders), {"main"}});
  c.grants.push_back({std::string(kShellListen), {"main", "splash"}});
  c.grants.push_back({std::string(kShellUnlisten), {"main", "splash"}});

  c.pages = pages;
  return c;
}

// Only the first grant naming the command decides; a command with no grant is refused.
bool window_may_call(const AppContext& context, std::string_view window, std::string_view command) {
  for (const auto& grant : context.grants) {
    if (grant.command != command) continue;
    return std::find(grant.windows.begin(), grant.windows.end(), window) != grant.windows.end();
  }
  return false;
}

}  // namespace brenza::config
