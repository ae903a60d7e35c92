// The loopback host's request head on arbitrary bytes, as the server takes it: the early refusal of bytes
// that can never become a head, the head up to the blank line, then the declared body length, then the
// lookups the host makes on the request.
#include <cctype>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "shell/loopback/http.h"

using namespace brenza::loopback::http;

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
  (void)request.single_parameter("token");
  return 0;
}
