// The one place where the loopback host judges a request's path, method and token together: what the
// request asks for, the window it speaks for, and whether it may ask for it that way.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/loopback/http.h"

namespace brenza::loopback {

// What a request asks for, by its path: a page file, a window's event stream (/events), a window's command
// (/ipc/<name>) or, when they are enabled, a test hook (/test/<name>).
enum class Target { Page, Events, Call, TestHook };

struct Admission {
  Target target = Target::Page;
  // The window the request speaks for, named by its token; set for every target but a page.
  const std::string* window = nullptr;
  // Set when the request is refused: every other field is then meaningless.
  std::optional<http::Response> refusal;
};

inline constexpr std::string_view kMissingToken = "Solicitud rechazada: falta el token de la ventana o no es válido.";
inline constexpr std::string_view kMethodNotAllowed = "Método no admitido.";

// Judges `request`: a window's target needs the window's token (for the stream, its one `token` parameter;
// otherwise its one X-Brenza-Token header), whatever the method, and the stream also the window's right to
// listen (`may_listen`); then each target takes its own methods only (pages GET and HEAD, the stream GET,
// commands and test hooks POST). `tokens` maps each token to its window.
Admission admit(const http::Request& request, const std::map<std::string, std::string>& tokens, bool test_hooks,
                const std::function<bool(const std::string& window)>& may_listen);

}  // namespace brenza::loopback
