// The application configuration: windows, policy, permissions, the hosts' routing and the page types.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "command_names.h"
#include "config.h"
#include "license.h"
#include "shell/host.h"
#include "test_support.h"

namespace brenza::config {
namespace {

// Building from an empty argument gives the default context. Its windows are listed in order,
// splash before main, and `window()` finds one by its label.
TEST(AppContext, IdentityAndWindows) {
  const AppContext c = build_app_context({});
  EXPECT_EQ(c.product_name, "Tarvik Brenza");
  EXPECT_EQ(c.identifier, "com.brenza.desktop");
  ASSERT_EQ(c.windows.size(), 2u);
  EXPECT_EQ(c.windows[0].label, "splash");
  EXPECT_EQ(c.windows[1].label, "main");
  const WindowConfig* splash = c.window("splash");
  ASSERT_NE(splash, nullptr);
  EXPECT_FALSE(splash->resizable);
  EXPECT_FALSE(splash->closable);
  EXPECT_FALSE(splash->decorations);
  EXPECT_TRUE(splash->visible);
  const WindowConfig* main = c.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->maximized);
  // Only the presence of a minimum size is checked for main, not its value.
  ASSERT_TRUE(main->min_size.has_value());
  // Both windows are dark before their pages paint: the start-up page's background, the main page's theme.
  ASSERT_TRUE(splash->background && main->background);
  // Comparing the three channels as tuples makes a failure print all of them at once; the values
  // are checked exactly as given.
  EXPECT_EQ(std::tie(splash->background->red, splash->background->green, splash->background->blue),
            std::make_tuple(0x24, 0x25, 0x27));
  EXPECT_EQ(std::tie(main->background->red, main->background->green, main->background->blue),
            std::make_tuple(0x11, 0x16, 0x17));
  // A label that matches no window gives a null pointer rather than a default window.
  EXPECT_EQ(c.window("other"), nullptr);
}

TEST(AppContext, PolicyKeepsThePagesToTheirOwnOrigin) {
  const std::string policy = build_app_context({}).content_security_policy;
  EXPECT_EQ(policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src blob:; "
            "connect-src brenza:; object-src 'none'; frame-src 'none'; base-uri 'none'; "
            "form-action 'none'");
  // Under the CSP rules a missing script-src falls back to default-src, so scripts stay limited to
  // 'self'.
  EXPECT_EQ(policy.find("script-src"), std::string::npos) << "scripts fall back to 'self'";
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  // The loopback host names its own exact origin instead, never a range of ports.
  const std::string loopback = content_security_policy("http://127.0.0.1:4321");
  EXPECT_NE(loopback.find("; connect-src http://127.0.0.1:4321; "), std::string::npos) << loopback;
  EXPECT_EQ(loopback.find("brenza:"), std::string::npos) << loopback;
}

TEST(Permissions, EachCommandBelongsToOneWindow) {
  const AppContext c = build_app_context({});
  // Every listed command is allowed in exactly one window: splash_painted only in splash, all
  // others only in main. The unknown window "other" may call none of them.
  for (auto command : test::kCommandNames) {
    const bool splash_only = command == "splash_painted";
    EXPECT_EQ(window_may_call(c, "splash", command), splash_only) << command;
    EXPECT_EQ(window_may_call(c, "main", command), !splash_only) << command;
    EXPECT_FALSE(window_may_call(c, "other", command)) << command;
  }
  struct Case {
    std::string_view window, command;
    bool allowed;
  };
  // Shell names are checked one by one. Listen and unlisten are allowed in both windows,
  // open_folders only in main, and emit in neither. Matching is case-sensitive, so "Terms_status"
  // is refused.
  const Case cases[] = {
      {"main", kShellOpenFolders, true},  {"splash", kShellOpenFolders, false},
      {"main", kShellListen, true},       {"splash", kShellListen, true},
      {"main", kShellUnlisten, true},     {"splash", kShellUnlisten, true},
      {"main", "shell.emit", false},      {"splash", "shell.emit", false},
      {"main", "Terms_status", false},    {"main", "not_a_command", false},
  };
  for (const auto& t : cases) EXPECT_EQ(window_may_call(c, t.window, t.command), t.allowed) << t.window << " " << t.command;
}

TEST(Routing, EachReplyHasOneHttpForm) {
  struct Case {
    Reply reply;
    unsigned status;
    std::string_view type;
    std::string body;
  };
  // The length-5 string constructor keeps the embedded NUL, so the bytes body must come through
  // the reply unchanged. A rejection's text becomes a JSON string with its quotes escaped and its
  // accented letters left as they are.
  const Case cases[] = {
      {Reply::null(), 200, "application/json", "null"},
      {Reply::bytes(std::string("\x89PNG\0", 5)), 200, "application/octet-stream", std::string("\x89PNG\0", 5)},
      {Reply::reject("Algo \"falló\"."), 400, "application/json", R"("Algo \"falló\".")"},
      {{Reply::Kind::Refused, "No."}, 403, "application/json", R"("No.")"},
      {{Reply::Kind::NotFound, "No existe."}, 404, "application/json", R"("No existe.")"},
  };
  for (const auto& c : cases) {
    const shell::HttpReply got = shell::http_reply(c.reply);
    EXPECT_EQ(got.status, c.status) << c.body;
    EXPECT_EQ(got.type, c.type) << c.body;
    EXPECT_EQ(got.body, c.body);
  }
}

TEST(Routing, PermissionThenShellThenGateThenNotFound) {
  test::TempDir dir;
  AppContext c = build_app_context({});
  // The data folder is pointed into the temporary directory, so the consent written by
  // accept_terms lands there.
  c.data_base = dir.path();
  // A permitted name that no command answers to.
  c.grants.push_back({"not_built", {"main"}});
  test::RecordingShell host;
  App app(c, host);
  app.manage(std::make_unique<license::License>());
  std::vector<std::string> shell_calls;
  auto send = [&](const std::string& window) {
    // The window is captured by copy because the returned lambda outlives `send`'s reference
    // parameter.
    return [&, window](CommandCall&& call) {
      call.window = window;
      // The third argument stands in for the shell. It records each name that reaches it and
      // answers null.
      shell::route_call(app, std::move(call), [&](CommandCall&& sc) {
        shell_calls.push_back(sc.name);
        sc.reply(Reply::null());
      });
    };
  };
  struct Case {
    std::string window, name;
    Reply::Kind kind;
    std::string body;
  };
  // Cases run in order, and the order matters. Permission refusals come before any consent.
  // list_drives is stopped by the terms gate, while terms_status, accept_terms and the shell name
  // pass it. not_built comes after accept_terms so that its not-found reply is seen past the gate.
  const Case before[] = {
      {"splash", "terms_status", Reply::Kind::Refused,
       "La ventana `splash` no tiene permiso para usar el comando `terms_status`."},
      {"main", "splash_painted", Reply::Kind::Refused,
       "La ventana `main` no tiene permiso para usar el comando `splash_painted`."},
      {"main", "shell.emit", Reply::Kind::Refused, "La ventana `main` no tiene permiso para usar el comando `shell.emit`."},
      {"main", "list_drives", Reply::Kind::Rejection, "Acepta los términos de uso antes de continuar."},
      {"main", "terms_status", Reply::Kind::JsonText, "false"},
      {"main", "shell.open_folders", Reply::Kind::JsonText, "null"},
      {"main", "accept_terms", Reply::Kind::JsonText, "null"},
      // After consent a permitted name without a body yet gets the host's not-found text.
      {"main", "not_built", Reply::Kind::NotFound, "El comando `not_built` no existe."},
  };
  for (const auto& t : before) {
    Reply r = test::call_and_wait(send(t.window), t.name, Json::object(), t.window);
    EXPECT_EQ(r.kind, t.kind) << t.window << " " << t.name;
    EXPECT_EQ(r.body, t.body) << t.window << " " << t.name;
  }
  // Only one call reached the shell handler. shell.emit was refused at the permission step before
  // shell dispatch.
  EXPECT_EQ(shell_calls, std::vector<std::string>{"shell.open_folders"});
}

TEST(PageTable, ContentTypes) {
  struct Case {
    std::string_view path, type;
  };
  // Text types carry a UTF-8 charset, and a path without an extension falls back to octet-stream.
  const Case cases[] = {{"/index.html", "text/html; charset=utf-8"},
                        {"/assets/main-1.js", "text/javascript; charset=utf-8"},
                        {"/assets/main-1.css", "text/css; charset=utf-8"},
                        {"/brenza.svg", "image/svg+xml"},
                        {"/x.woff2", "font/woff2"},
                        {"/sin-extension", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(pages::content_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace brenza::config
