// The brenza:// scheme: the embedded pages, read with GET or HEAD. Every request is finished on the main
// thread. No request's body is ever read: WebKitGTK's reader of one (webkit_uri_scheme_request_get_http_body)
// ends the program on a body that holds a Blob, so the commands come on the windows' message channel
// (calls.cpp) instead.
#include <libsoup/soup.h>

#include "shell/gtk/desktop.h"

namespace brenza::desktop {

namespace {

void finish(WebKitURISchemeRequest* request, unsigned status, const char* type, std::string_view body,
            const std::string* policy = nullptr) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, shell::reason_phrase(status));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  if (policy != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void Desktop::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Desktop*>(self)->serve(request);
}

void Desktop::serve(WebKitURISchemeRequest* request) {
  // Only brenza://app/… is ours; the scheme's other hosts do not exist.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !g_str_has_prefix(uri, kOrigin)) {
    finish(request, 404, "text/plain; charset=utf-8", "No encontrado");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr && raw_path[0] != '\0' ? raw_path : "/";
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = raw_method != nullptr ? raw_method : "GET";

  if (method == "GET" || method == "HEAD") {
    serve_page(request, path);
    return;
  }
  finish(request, 405, "application/json", shell::error_body("Método no admitido."));
}

void Desktop::serve_page(WebKitURISchemeRequest* request, const std::string& requested) {
  auto page = shell::page_for(context_, requested);
  if (!page) {
    finish(request, 404, "text/plain; charset=utf-8", "No encontrado");
    return;
  }
  finish(request, 200, std::string(page->type).c_str(), page->bytes, &context_.content_security_policy);
}

}  // namespace brenza::desktop
