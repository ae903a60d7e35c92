/*
 * Carries out admit in three steps. It classifies the path into a target, then checks the window's
 * token against `tokens` for every target but a page, and for the event stream also the window's
 * right to listen. Last, it checks the method against that target's Allow list. Each refusal is a
 * JSON error body built by the shell's error_body, and the first failing step decides the status.
 */
#include "shell/loopback/admission.h"

#include "shell/host.h"

namespace brenza::loopback {

namespace {

http::Response refusal(unsigned status, std::string_view text, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {status, "application/json", shell::error_body(std::string(text)), std::move(headers)};
}

Target target_of(std::string_view path, bool test_hooks) {
  // "/events" must match exactly. Without test hooks a "/test/..." path falls through to a page
  // request.
  if (path == "/events") return Target::Events;
  if (path.starts_with("/ipc/")) return Target::Call;
  if (test_hooks && path.starts_with("/test/")) return Target::TestHook;
  return Target::Page;
}

// The methods a target takes, as an Allow header lists them.
std::string_view methods_of(Target target) {
  switch (target) {
    case Target::Page: return "GET, HEAD";
    case Target::Events: return "GET";
    case Target::Call:
    case Target::TestHook: return "POST";
  }
  return "";
}

}  // namespace

Admission admit(const http::Request& request, const std::map<std::string, std::string>& tokens, bool test_hooks,
                const std::function<bool(const std::string& window)>& may_listen) {
  Admission admission;
  admission.target = target_of(request.path, test_hooks);
  if (admission.target != Target::Page) {
    std::optional<std::string> token;
    if (admission.target == Target::Events) {
      token = request.single_parameter("token");
    } else if (auto headers = request.values("x-brenza-token"); headers.size() == 1) {
      token = std::string(headers.front());
    }
    const auto found = token ? tokens.find(*token) : tokens.end();
    // An unknown token and a window without the right to listen get the same 403 text. The token
    // is checked before the method, so a bad token with a wrong method also gets 403.
    if (found == tokens.end() || (admission.target == Target::Events && !may_listen(found->second))) {
      admission.refusal = refusal(403, kMissingToken);
      return admission;
    }
    // The window points into the `tokens` map and stays valid only as long as that map is
    // unchanged.
    admission.window = &found->second;
  }
  const std::string_view allowed = methods_of(admission.target);
  bool taken = false;
  // Splits the Allow list on ", " and compares each name exactly. "GET, HEAD" gives GET and HEAD,
  // so HEAD on a page passes, while HEAD on /events gets 405 with Allow: GET.
  for (std::string_view rest = allowed; !rest.empty();) {
    const std::size_t comma = rest.find(", ");
    taken = taken || rest.substr(0, comma) == request.method;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  if (!taken) admission.refusal = refusal(405, kMethodNotAllowed, {{"Allow", std::string(allowed)}});
  return admission;
}

}  // namespace brenza::loopback
