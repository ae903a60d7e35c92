// The loopback host: the program's pages, permissions, gate and dispatcher behind an HTTP server on
// 127.0.0.1, for browser tests and page development. Never installed.
//
// Every request must carry the Host header of the server's own address. Commands are POST /ipc/<name>
// with the argument object as body and the header X-Brenza-Token naming the calling window; events are a
// server-sent event stream at GET /events?token=<token>.
#pragma once

#include <libsoup/soup.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "shell/host.h"

namespace brenza::loopback {

class Server final : public Shell {
 public:
  Server(const config::AppContext& context, GMainLoop* loop);
  ~Server() override;

  // Listens on 127.0.0.1 (`port` 0 picks a free one). Returns the error text on failure.
  Result<void> listen(unsigned port);
  unsigned port() const { return port_; }
  std::string origin() const;
  // The address that opens the window's page with its token.
  std::string window_url(const std::string& label) const;

  App& app() { return *app_; }
  // Browser tests only: POST /test/drop sends its body to the main page as a "drag-drop" event, and
  // POST /test/picker queues the answer (a list of paths, or null) of the next folder picker call.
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
  struct Stream;
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self);
  void handle(SoupServerMessage* msg, const std::string& path, GHashTable* query);
  void serve_page(SoupServerMessage* msg, const std::string& path);
  void serve_command(SoupServerMessage* msg, const std::string& name);
  void serve_events(SoupServerMessage* msg, GHashTable* query);
  void serve_test_hook(SoupServerMessage* msg, const std::string& hook);
  void handle_shell_command(CommandCall&& call);
  const std::string* window_of_token(const char* token) const;
  // The window named by the request's token; without a valid one the request is refused here.
  const std::string* caller_or_refuse(SoupServerMessage* msg);

  const config::AppContext& context_;
  GMainLoop* loop_;
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
  int exit_code_ = 0;
  std::map<std::string, std::string> tokens_;  // token -> window label
  std::set<std::string> destroyed_;
  bool test_hooks_ = false;
  std::deque<std::string> picker_answers_;
  shell::Subscriptions subscriptions_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::unique_ptr<App> app_;
};

}  // namespace brenza::loopback
