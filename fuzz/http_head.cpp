// The loopback host's request head on arbitrary bytes, as the server takes it: the early refusal of bytes
// that can never become a head, the head up to the blank line, then the declared body length, then the
// lookups the host makes on the request and its admission: whatever the method, a window's stream, calls
// and test hooks are reached only with that window's token.
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/loopback/admission.h"
#include "shell/loopback/http.h"

using namespace brenza::loopback::http;
using brenza::loopback::admit;
using brenza::loopback::Target;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto end = bytes.find("\r\n\r\n"); end != std::string_view::npos) bytes = bytes.substr(0, end);
  // The early refusal comes out the same whether the bytes arrive at once or in two reads.
  const auto early = refuse_early(bytes);
  const auto in_two = refuse_early(bytes.substr(0, bytes.size() / 2)) ? refuse_early(bytes.substr(0, bytes.size() / 2))
                                                                      : refuse_early(bytes, bytes.size() / 2);
  FUZZ_CHECK(early.has_value() == in_two.has_value());
  FUZZ_CHECK(!early || (early->status == 400 && early->body == in_two->body));
  Request request;
  if (auto refused = parse_request_head(bytes, request)) {
    FUZZ_CHECK(refused->status >= 400 && refused->status < 500);
    return 0;
  }
  // A head that is taken is never refused before its end has come, up to its last CR.
  FUZZ_CHECK(!early && !refuse_early(std::string(bytes) + "\r\n\r"));
  FUZZ_CHECK(!request.method.empty());
  FUZZ_CHECK(!request.path.empty() && request.path.front() == '/' && !request.path.starts_with("//"));
  for (const auto& [name, value] : request.headers) {
    FUZZ_CHECK(!name.empty());
    for (const char c : name) FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(c)));
    FUZZ_CHECK(value.find('\n') == std::string::npos && value.find('\r') == std::string::npos);
  }
  std::size_t length = 0;
  if (!body_length(request, Limits{}.max_body, length)) {
    FUZZ_CHECK(length <= Limits{}.max_body);
    // A page or the event stream is never asked for with a body.
    FUZZ_CHECK(length == 0 || (request.method != "GET" && request.method != "HEAD"));
  }
  (void)request.values("host");
  // The tokens the seeds use: one window that may listen, one that may not.
  static const std::map<std::string, std::string> tokens = {{"9b2f0c61d3e84a7f", "main"}, {"abc", "splash"}};
  const auto listens = [](const std::string& window) { return window == "main"; };
  for (const bool hooks : {false, true}) {
    const auto admitted = admit(request, tokens, hooks, listens);
    if (admitted.refusal) {
      FUZZ_CHECK(admitted.refusal->status == 403 || admitted.refusal->status == 405);
      continue;
    }
    if (admitted.target == Target::Page) {
      FUZZ_CHECK(admitted.window == nullptr && (request.method == "GET" || request.method == "HEAD"));
      FUZZ_CHECK(request.path != "/events" && !request.path.starts_with("/ipc/"));
      continue;
    }
    // A window's target: the window its token names, carried where that target carries it.
    FUZZ_CHECK(admitted.window != nullptr);
    std::optional<std::string> token;
    if (admitted.target == Target::Events) {
      token = request.single_parameter("token");
    } else if (const auto headers = request.values("x-brenza-token"); headers.size() == 1) {
      token = std::string(headers.front());
    }
    FUZZ_CHECK(token && tokens.count(*token) == 1 && tokens.at(*token) == *admitted.window);
    FUZZ_CHECK(request.method == (admitted.target == Target::Events ? "GET" : "POST"));
    if (admitted.target == Target::Events) FUZZ_CHECK(request.path == "/events" && listens(*admitted.window));
    if (admitted.target == Target::TestHook) FUZZ_CHECK(hooks && request.path.starts_with("/test/"));
  }
  return 0;
}
