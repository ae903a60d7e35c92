#include "shell/loopback/server.h"

#include <sys/random.h>

#include <cstdio>

#include "program.h"

namespace brenza::loopback {

namespace {

std::string random_token() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char c : raw) {
    token += kHex[c >> 4];
    token += kHex[c & 15];
  }
  return token;
}

void respond(SoupServerMessage* msg, guint status, const char* type, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_text(SoupServerMessage* msg, guint status, const std::string& text) {
  respond(msg, status, "application/json", shell::error_body(text));
}

// One request waiting for its reply. The message is paused until the reply arrives (or dropped when the
// browser went away meanwhile).
struct Pending {
  SoupServerMessage* msg;
  bool paused = false;
  bool finished = false;
  bool answered = false;
};

}  // namespace

struct Server::Stream {
  SoupServerMessage* msg;
  std::string window;
  bool finished = false;
};

Server::Server(const config::AppContext& context, GMainLoop* loop) : context_(context), loop_(loop) {
  for (const auto& w : context_.windows) tokens_[random_token()] = w.label;
  app_ = std::make_unique<App>(context_, *this, g_main_loop_get_context(loop_));
}

Server::~Server() {
  if (server_ != nullptr) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

Result<void> Server::listen(unsigned port) {
  server_ = soup_server_new("server-header", "brenza-devhost", nullptr);
  soup_server_add_handler(server_, nullptr, &Server::on_request, this, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server_, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string text = error->message;
    g_error_free(error);
    return Error::message(text);
  }
  GSList* uris = soup_server_get_uris(server_);
  if (uris != nullptr) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return {};
}

std::string Server::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
  for (const auto& stream : streams_) {
    if (stream->finished || stream->window != window) continue;
    auto* body = soup_server_message_get_response_body(stream->msg);
    soup_message_body_append(body, SOUP_MEMORY_COPY, frame.data(), frame.size());
    soup_server_message_unpause(stream->msg);
  }
  return true;
}

const std::string* Server::window_of_token(const char* token) const {
  if (token == nullptr) return nullptr;
  auto it = tokens_.find(token);
  return it == tokens_.end() ? nullptr : &it->second;
}

void Server::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
  static_cast<Server*>(self)->handle(msg, path ? path : "", query);
}

void Server::handle(SoupServerMessage* msg, const std::string& path, GHashTable* query) {
  // A page of another site must not reach the host through a name that resolves to the loopback address.
  const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
  if (host == nullptr || std::string(host) != "127.0.0.1:" + std::to_string(port_)) {
    respond_text(msg, SOUP_STATUS_FORBIDDEN, "Solicitud rechazada: el encabezado Host no es el de este equipo.");
    return;
  }
  const std::string method = soup_server_message_get_method(msg);
  if (method == "POST" && path.starts_with("/ipc/")) return serve_command(msg, path.substr(5));
  if (method == "GET" && path == "/events") return serve_events(msg, query);
  if (test_hooks_ && method == "POST" && path.starts_with("/test/")) return serve_test_hook(msg, path.substr(6));
  if (method == "GET" || method == "HEAD") return serve_page(msg, path);
  respond_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "Método no admitido.");
}

void Server::serve_page(SoupServerMessage* msg, const std::string& requested) {
  auto page = shell::page_for(context_, requested);
  if (!page) {
    respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "No encontrado");
    return;
  }
  respond(msg, SOUP_STATUS_OK, std::string(page->type).c_str(), page->bytes);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Security-Policy",
                               context_.content_security_policy.c_str());
}

const std::string* Server::caller_or_refuse(SoupServerMessage* msg) {
  const auto* window = window_of_token(
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-Brenza-Token"));
  if (window == nullptr) {
    respond_text(msg, SOUP_STATUS_FORBIDDEN, "Solicitud rechazada: falta el token de la ventana o no es válido.");
  }
  return window;
}

void Server::serve_command(SoupServerMessage* msg, const std::string& name) {
  const auto* window = caller_or_refuse(msg);
  if (window == nullptr) return;
  SoupMessageBody* request = soup_server_message_get_request_body(msg);
  if (request->length > static_cast<goffset>(shell::kMaxCallBody)) {
    respond_text(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, std::string(shell::kCallTooLarge));
    return;
  }
  auto parsed = shell::parse_arguments(
      request->length > 0 ? std::string_view(request->data, static_cast<std::size_t>(request->length)) : std::string_view());
  if (!parsed) {
    respond_text(msg, SOUP_STATUS_BAD_REQUEST, shell::bad_body_text(name));
    return;
  }
  Json args = std::move(*parsed);

  auto pending = std::make_shared<Pending>(Pending{msg});
  g_object_ref(msg);
  g_signal_connect_data(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                          (*static_cast<std::shared_ptr<Pending>*>(data))->finished = true;
                        }),
                        new std::shared_ptr<Pending>(pending),
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
                        GConnectFlags{});

  CommandCall call{name, std::move(args), *window, [pending](Reply reply) {
                     if (pending->answered) return;
                     pending->answered = true;
                     if (!pending->finished) {
                       if (reply.kind == Reply::Kind::Bytes) {
                         respond(pending->msg, SOUP_STATUS_OK, "application/octet-stream", reply.body);
                       } else if (reply.kind == Reply::Kind::JsonText) {
                         respond(pending->msg, SOUP_STATUS_OK, "application/json", reply.body);
                       } else {
                         respond_text(pending->msg, shell::http_status(reply.kind), reply.body);
                       }
                       if (pending->paused) soup_server_message_unpause(pending->msg);
                     }
                     g_object_unref(pending->msg);
                   }};
  shell::route_call(*app_, std::move(call), [this](CommandCall&& c) { handle_shell_command(std::move(c)); });
  if (!pending->answered) {
    pending->paused = true;
    soup_server_message_pause(msg);
  }
}

void Server::serve_test_hook(SoupServerMessage* msg, const std::string& hook) {
  if (caller_or_refuse(msg) == nullptr) return;
  SoupMessageBody* request = soup_server_message_get_request_body(msg);
  auto body = shell::parse_arguments(std::string_view(request->data, static_cast<std::size_t>(request->length)));
  if (!body) {
    respond_text(msg, SOUP_STATUS_BAD_REQUEST, "El cuerpo no es JSON válido.");
    return;
  }
  if (hook == "drop") {
    emit_event("main", "drag-drop", body->dump());
  } else if (hook == "picker") {
    picker_answers_.push_back(body->dump());
  } else {
    respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "No encontrado");
    return;
  }
  respond(msg, SOUP_STATUS_OK, "application/json", "null");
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

void Server::serve_events(SoupServerMessage* msg, GHashTable* query) {
  const char* token = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  const auto* window = window_of_token(token);
  if (window == nullptr || !config::window_may_call(context_, *window, config::kShellListen)) {
    respond_text(msg, SOUP_STATUS_FORBIDDEN, "Solicitud rechazada: falta el token de la ventana o no es válido.");
    return;
  }
  auto stream = std::make_shared<Stream>(Stream{msg, *window});
  streams_.push_back(stream);
  g_signal_connect_data(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                          (*static_cast<std::shared_ptr<Stream>*>(data))->finished = true;
                        }),
                        new std::shared_ptr<Stream>(stream),
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Stream>*>(data); },
                        GConnectFlags{});
  std::erase_if(streams_, [](const auto& s) { return s->finished; });

  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Content-Type", "text/event-stream");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  static constexpr char kHello[] = ": connected\n\n";
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, kHello,
                           sizeof kHello - 1);
}

}  // namespace brenza::loopback
