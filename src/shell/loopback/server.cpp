#include "shell/loopback/server.h"

#include <cstdio>

#include "platform/files.h"
#include "program.h"

namespace brenza::loopback {

namespace {

std::string random_token() {
  unsigned char raw[16];
  platform::fill_random(raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char c : raw) {
    token += kHex[c >> 4];
    token += kHex[c & 15];
  }
  return token;
}

constexpr const char* kJson = "application/json";
constexpr std::string_view kForeignHost = "Solicitud rechazada: el encabezado Host no es el de este equipo.";
constexpr std::string_view kForeignOrigin = "Solicitud rechazada: la solicitud viene de otro sitio.";

http::Response text_response(unsigned status, std::string_view text) {
  return {status, kJson, shell::error_body(std::string(text)), {}};
}

http::Response not_found() { return {404, "text/plain; charset=utf-8", "No encontrado", {}}; }

http::Limits limits() {
  http::Limits l;
  l.max_body = shell::kMaxCallBody;
  return l;
}

}  // namespace

Server::Server(const config::AppContext& context, GMainLoop* loop)
    : context_(context), loop_(loop), http_(*this, limits(), g_main_loop_get_context(loop)) {
  for (const auto& w : context_.windows) tokens_[random_token()] = w.label;
  app_ = std::make_unique<App>(context_, *this, g_main_loop_get_context(loop_));
}

Server::~Server() = default;

Result<void> Server::listen(unsigned port) {
  if (auto listening = http_.listen(port); !listening) return listening.error();
  policy_ = config::content_security_policy(origin());
  return {};
}

std::string Server::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string Server::window_url(const std::string& label) const {
  for (const auto& [token, window] : tokens_) {
    if (window != label) continue;
    const auto* config = context_.window(label);
    return origin() + "/" + (config ? config->url : std::string()) + "#token=" + token;
  }
  return {};
}

void Server::request_exit(int code) {
  exit_code_ = code;
  // Quit a moment later so that the reply of close_application is still written.
  g_timeout_add(50, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop_);
}

bool Server::has_window(const std::string& label) {
  return context_.window(label) != nullptr && destroyed_.count(label) == 0;
}

Result<void> Server::show_window(const std::string& label) {
  if (!has_window(label)) return Error::message("La ventana `" + label + "` no existe.");
  return {};
}

void Server::destroy_window(const std::string& label) {
  subscriptions_.forget(label);
  destroyed_.insert(label);
}

bool Server::emit_event(const std::string& window, const std::string& event, const std::string& payload_json) {
  if (!has_window(window)) return false;
  if (!subscriptions_.listening(window, event)) return true;
  std::string frame = "data: {\"event\":" + Json(event).dump() + ",\"payload\":" + payload_json + "}\n\n";
  std::erase_if(streams_, [](const Stream& s) { return !s.exchange->open(); });
  for (const auto& stream : streams_) {
    if (stream.window == window) stream.exchange->send(frame);
  }
  return true;
}

Admission Server::admission(const http::Request& request) const {
  return admit(request, tokens_, test_hooks_, [this](const std::string& window) {
    return config::window_may_call(context_, window, config::kShellListen);
  });
}

std::optional<http::Response> Server::screen(const http::Request& request) {
  // A page of another site must not reach the host through a name that resolves to the loopback address,
  // nor through a request that names two hosts.
  const auto hosts = request.values("host");
  if (hosts.size() != 1 || hosts.front() != "127.0.0.1:" + std::to_string(port())) {
    return text_response(403, kForeignHost);
  }
  // A page of another site (or a sandboxed one, whose origin is "null") may send requests here; only the
  // host's own pages may be answered.
  const auto origins = request.values("origin");
  if (origins.size() > 1 || (origins.size() == 1 && origins.front() != origin())) {
    return text_response(403, kForeignOrigin);
  }
  if (request.values("x-brenza-token").size() > 1) return text_response(403, kMissingToken);
  // Path, method and token, judged together for every method.
  return admission(request).refusal;
}

void Server::handle(http::Request& request, std::shared_ptr<http::Exchange> exchange) {
  // Judged again by the same rule as the screen: what is served here follows from it alone.
  const Admission admitted = admission(request);
  if (admitted.refusal) return exchange->respond(*admitted.refusal);
  switch (admitted.target) {
    case Target::Call:
      return serve_command(request.path.substr(5), *admitted.window, request.body, std::move(exchange));
    case Target::TestHook: return serve_test_hook(request.path.substr(6), request.body, *exchange);
    case Target::Events: return serve_events(*admitted.window, std::move(exchange));
    case Target::Page: return serve_page(*exchange, request.path);
  }
}

void Server::serve_page(http::Exchange& exchange, const std::string& requested) {
  auto page = shell::page_for(context_, requested);
  if (!page) return exchange.respond(not_found());
  exchange.respond_lasting({200, std::string(page->type), {}, {{"Content-Security-Policy", policy_}}}, page->bytes);
}

void Server::serve_command(const std::string& written, const std::string& window, const std::string& body,
                           std::shared_ptr<http::Exchange> exchange) {
  // The name as the page wrote it, which the browser escaped into the path. Each byte of the name takes at
  // most three bytes of the path (%XX), so a path longer than three times the cap is refused before any of
  // it is read.
  if (written.size() > 3 * shell::kMaxCommandName) {
    return exchange->respond(text_response(413, shell::kCommandNameTooLong));
  }
  const std::string name = shell::command_name_text(http::percent_decoded(written));
  if (shell::command_name_too_long(name)) return exchange->respond(text_response(413, shell::kCommandNameTooLong));
  auto parsed = parse_call_body(body);
  if (parsed.fault) return exchange->respond(text_response(400, body_fault_text(name, *parsed.fault)));
  CommandCall call{name, std::move(parsed.args), window,
                   [exchange, answered = false](Reply reply) mutable {
                     if (answered) return;
                     answered = true;
                     shell::HttpReply answer = shell::http_reply(std::move(reply));
                     exchange->respond({answer.status, std::string(answer.type), std::move(answer.body), {}});
                   }};
  shell::route_call(*app_, std::move(call), [this](CommandCall&& c) { handle_shell_command(std::move(c)); });
}

void Server::serve_test_hook(const std::string& hook, const std::string& raw, http::Exchange& exchange) {
  if (hook == "pages-unpacked") return exchange.respond({200, kJson, std::to_string(pages::unpacked_count()), {}});
  auto body = parse_call_body(raw);
  if (body.fault) return exchange.respond(text_response(400, "El cuerpo no es JSON válido."));
  if (hook == "drop") {
    emit_event("main", "drag-drop", body.args.dump());
  } else if (hook == "picker") {
    picker_answers_.push_back(body.args.dump());
  } else {
    return exchange.respond(not_found());
  }
  exchange.respond({200, kJson, "null", {}});
}

void Server::handle_shell_command(CommandCall&& call) {
  if (subscriptions_.handle(call)) return;
  if (call.name == config::kShellOpenFolders) {
    // There is no dialog here: the answer queued by a test, or the user's cancel.
    std::string answer = "null";
    if (!picker_answers_.empty()) {
      answer = picker_answers_.front();
      picker_answers_.pop_front();
    }
    call.reply({Reply::Kind::JsonText, answer});
    return;
  }
  call.reply({Reply::Kind::NotFound, shell::not_found_text(call.name)});
}

void Server::serve_events(const std::string& window, std::shared_ptr<http::Exchange> exchange) {
  std::erase_if(streams_, [](const Stream& s) { return !s.exchange->open(); });
  // Streams of one window share a channel: a newer one stands for the older ones, which may give way.
  exchange->start_stream({200, "text/event-stream", {}, {}}, window);
  exchange->send(": connected\n\n");
  streams_.push_back({std::move(exchange), window});
}

}  // namespace brenza::loopback
