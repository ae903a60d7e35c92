/*
 * Carries out the call path and reply helpers that both hosts share. route_call checks the calling
 * window's permission first, hands names beginning with "shell." to the host's own handler, and
 * otherwise passes the call to the terms gate, answering not-found when the gate takes nothing.
 * page_for, http_reply and error_body turn page lookups and command replies into what a host
 * sends, and Subscriptions::handle carries out the listen and unlisten commands against the
 * window's event set.
 */
#include "shell/host.h"

#include "config.h"
#include "license.h"
#include "platform/text.h"

namespace brenza::shell {

std::string not_permitted_text(std::string_view window, std::string_view command) {
  return "La ventana `" + std::string(window) + "` no tiene permiso para usar el comando `" +
         std::string(command) + "`.";
}

std::string command_name_text(std::string_view bytes) {
  // Each ill-formed part (a surrogate's bytes among them) as one U+FFFD, as a browser decodes such bytes.
  return platform::utf8_lossy(bytes);
}

std::string not_found_text(std::string_view command) {
  return "El comando `" + std::string(command) + "` no existe.";
}

std::optional<Page> page_for(const config::AppContext& context, std::string_view requested) {
  // Only "/" is mapped, to "/index.html"; any other path is looked up as given. The content type
  // follows the mapped path.
  const std::string_view path = requested == "/" ? std::string_view("/index.html") : requested;
  auto bytes = pages::lookup(context.pages, path);
  if (!bytes) return std::nullopt;
  return Page{*bytes, pages::content_type(path)};
}

HttpReply http_reply(Reply reply) {
  // Text replies are sent as they are, with JSON or octet-stream types. The three error kinds wrap
  // their text as a JSON string, and a kind outside the switch gets 500.
  switch (reply.kind) {
    case Reply::Kind::JsonText: return {200, "application/json", std::move(reply.body)};
    case Reply::Kind::Bytes: return {200, "application/octet-stream", std::move(reply.body)};
    case Reply::Kind::Rejection: return {400, "application/json", error_body(reply.body)};
    case Reply::Kind::Refused: return {403, "application/json", error_body(reply.body)};
    case Reply::Kind::NotFound: return {404, "application/json", error_body(reply.body)};
  }
  return {500, "application/json", error_body(reply.body)};
}

// Any code outside the list, 500 for example, gets "Error".
const char* reason_phrase(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

std::string error_body(const std::string& text) {
  // Dumped with no indentation and without escaping non-ASCII text. Invalid UTF-8 becomes U+FFFD
  // instead of throwing, and Hola becomes "Hola" with its quotes.
  return Json(text).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void route_call(App& app, CommandCall&& call, const ShellCommandHandler& shell_commands) {
  // Permission is checked before anything else, shell commands included, so a refused call reaches
  // no handler.
  if (!config::window_may_call(app.context(), call.window, call.name)) {
    call.reply({Reply::Kind::Refused, not_permitted_text(call.window, call.name)});
    return;
  }
  if (call.name.starts_with("shell.")) {
    shell_commands(std::move(call));
    return;
  }
  // Keep the sink: a call that nobody handles is answered here.
  ReplySink sink = call.reply;
  // The name is copied too, because call is moved into the gate and the not-found text still needs
  // it.
  std::string name = call.name;
  if (!license::terms_gate(app, std::move(call))) sink({Reply::Kind::NotFound, not_found_text(name)});
}

bool Subscriptions::handle(CommandCall& call) {
  // Once the name matches, the call is always answered and true returned. A missing or ill-typed
  // event gives a rejection. A second listen, or unlisten of an event never listened to, changes
  // nothing.
  if (call.name != config::kShellListen && call.name != config::kShellUnlisten) return false;
  try {
    std::string event = Args(call.name, call.args).text("event");
    if (call.name == config::kShellListen) {
      listen(call.window, event);
    } else {
      unlisten(call.window, event);
    }
    call.reply(Reply::null());
  } catch (const ArgumentError& e) {
    call.reply(Reply::reject(e.text()));
  }
  return true;
}

}  // namespace brenza::shell
