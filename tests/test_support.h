// Small helpers shared by the tests: temporary folders and files (test_files.h), and a host that records
// what the core asks.
#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "command.h"
#include "test_files.h"

namespace brenza::test {

// A host that records exit requests and events instead of acting on them.
class RecordingShell : public Shell {
 public:
  void request_exit(int code) override { exit_code = code; }
  bool emit_event(const std::string& window, const std::string& event, const std::string& payload) override {
    events.push_back(window + " " + event + " " + payload);
    return true;
  }
  bool has_window(const std::string& label) override { return label == "main" || label == "splash"; }
  Result<void> show_window(const std::string&) override { return {}; }
  void focus_window(const std::string&) override {}
  void destroy_window(const std::string&) override {}
  std::optional<int> exit_code;
  std::vector<std::string> events;
};

// Sends one call and runs the main context until its reply arrives.
inline Reply call_and_wait(const std::function<void(CommandCall&&)>& send, const std::string& name,
                           Json args = Json::object(), const std::string& window = "main") {
  std::optional<Reply> got;
  send(CommandCall{name, std::move(args), window, [&](Reply r) { got = std::move(r); }});
  while (!got) g_main_context_iteration(nullptr, TRUE);
  return *got;
}

}  // namespace brenza::test
