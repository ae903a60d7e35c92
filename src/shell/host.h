// What both hosts do with a call from a page: the calling window's permission, then the shell's own
// commands or the terms gate and the dispatcher, then the shell's not-found answer.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app.h"
#include "command.h"

namespace brenza::shell {

// Handles a permitted call to one of the shell's own commands (event subscription, folder picker).
using ShellCommandHandler = std::function<void(CommandCall&&)>;

void route_call(App& app, CommandCall&& call, const ShellCommandHandler& shell_commands);

std::string not_permitted_text(std::string_view window, std::string_view command);
std::string not_found_text(std::string_view command);

// Largest request body either host accepts.
inline constexpr std::size_t kMaxCallBody = 16u << 20;
inline constexpr std::string_view kCallTooLarge = "La llamada es demasiado grande.";
// Longest command name either host takes (the program's own are far shorter). A longer one is refused
// before it is read, and never repeated in an answer.
inline constexpr std::size_t kMaxCommandName = 128;
inline constexpr std::string_view kCommandNameTooLong =
    "La llamada es demasiado grande: el nombre del comando pasa de 128 bytes.";
// A command's name as both hosts take it: the page's text in UTF-8, each unpaired surrogate of it (which
// arrives as U+FFFD, or as bytes that are no part of a UTF-8 character) as U+FFFD. The cap counts the bytes
// of that text, so a name is refused (or repeated) alike by both hosts.
std::string command_name_text(std::string_view bytes);
inline bool command_name_too_long(std::string_view name) { return name.size() > kMaxCommandName; }

// The page file a host serves for a request path ("/" opens the main page): its bytes, kept by the page
// table for the life of the program, and its content type.
struct Page {
  std::string_view bytes;
  std::string_view type;
};
std::optional<Page> page_for(const config::AppContext& context, std::string_view requested);

// A command's reply as both hosts send it on the command channel: 200 with the JSON text or the raw
// bytes; 400 for a rejection, 403 for a refused and 404 for an unknown command, each with the text as a
// JSON string.
struct HttpReply {
  unsigned status;
  std::string_view type;
  std::string body;
};
HttpReply http_reply(Reply reply);
// The reason phrase of an HTTP status code.
const char* reason_phrase(unsigned status);
// The body of a refusal or rejection: the text as a JSON string.
std::string error_body(const std::string& text);

// Events each window has subscribed to; an event reaches a window only when it listens for it.
class Subscriptions {
 public:
  void listen(const std::string& window, const std::string& event) { events_[window].insert(event); }
  void unlisten(const std::string& window, const std::string& event) { events_[window].erase(event); }
  bool listening(const std::string& window, const std::string& event) const {
    auto it = events_.find(window);
    return it != events_.end() && it->second.count(event) > 0;
  }
  void forget(const std::string& window) { events_.erase(window); }

  // Handles shell.listen / shell.unlisten ({"event": name}); returns false for any other command.
  bool handle(CommandCall& call);

 private:
  std::map<std::string, std::set<std::string>> events_;
};

}  // namespace brenza::shell
