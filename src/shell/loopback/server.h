// The loopback host: the program's pages, permissions, gate and dispatcher behind an HTTP server on
// 127.0.0.1, for browser tests and page development. Never installed.
//
// Every request must carry exactly one Host header, the server's own address, at most one Origin header,
// the server's own origin, and a path of this server as its target. Commands are POST /ipc/<name> with the
// argument object as body and one header X-Brenza-Token naming the calling window; events are a
// server-sent event stream at GET /events?token=<token>. A window's paths refuse every method without its
// token (403) and every other method with it (405); pages take GET and HEAD. Token and headers are
// checked before any byte of a body is read.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "shell/host.h"
#include "shell/loopback/admission.h"
#include "shell/loopback/http.h"

namespace brenza::loopback {

class Server final : public Shell, private http::Handler {
 public:
  Server(const config::AppContext& context, GMainLoop* loop);
  ~Server() override;

  // Listens on 127.0.0.1 (`port` 0 picks a free one). A port already taken fails with EADDRINUSE.
  Result<void> listen(unsigned port);
  unsigned port() const { return http_.port(); }
  std::string origin() const;
  // The address that opens the window's page with its token.
  std::string window_url(const std::string& label) const;

  App& app() { return *app_; }
  // Browser tests only: POST /test/drop sends its body to the main page as a "drag-drop" event,
  // POST /test/picker queues the answer (a list of paths, or null) of the next folder picker call, and
  // POST /test/pages-unpacked answers how many times a page file has been unpacked.
  void enable_test_hooks() { test_hooks_ = true; }
  int exit_code() const { return exit_code_; }

  void request_exit(int code) override;
  bool emit_event(const std::string& window, const std::string& event, const std::string& payload_json) override;
  // There are no real windows here: showing and focusing succeed, a destroyed window gets no more events.
  bool has_window(const std::string& label) override;
  Result<void> show_window(const std::string& label) override;
  void focus_window(const std::string&) override {}
  void destroy_window(const std::string& label) override;

 private:
  struct Stream {
    std::shared_ptr<http::Exchange> exchange;
    std::string window;
  };
  // http::Handler
  std::optional<http::Response> screen(const http::Request& request) override;
  void handle(http::Request& request, std::shared_ptr<http::Exchange> exchange) override;

  void serve_page(http::Exchange& exchange, const std::string& path);
  void serve_command(const std::string& name, const std::string& window, const std::string& body,
                     std::shared_ptr<http::Exchange> exchange);
  void serve_events(const std::string& window, std::shared_ptr<http::Exchange> exchange);
  void serve_test_hook(const std::string& hook, const std::string& body, http::Exchange& exchange);
  void handle_shell_command(CommandCall&& call);
  // What the request asks for and for which window, or its refusal: the same judgement for the screen and
  // for the request once read.
  Admission admission(const http::Request& request) const;

  const config::AppContext& context_;
  GMainLoop* loop_;
  http::Server http_;
  std::string policy_;  // the pages' policy with this server's origin as the command channel
  int exit_code_ = 0;
  std::map<std::string, std::string> tokens_;  // token -> window label
  std::set<std::string> destroyed_;
  bool test_hooks_ = false;
  std::deque<std::string> picker_answers_;
  shell::Subscriptions subscriptions_;
  std::vector<Stream> streams_;
  std::unique_ptr<App> app_;
};

}  // namespace brenza::loopback
