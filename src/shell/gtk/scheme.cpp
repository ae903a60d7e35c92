// The brenza:// scheme: the embedded pages and the command channel of the desktop host. Every request is
// read and finished on the main thread.
#include <libsoup/soup.h>

#include "platform/paths.h"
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

void finish_error(WebKitURISchemeRequest* request, unsigned status, const std::string& text) {
  finish(request, status, "application/json", shell::error_body(text));
}

// A call's body is JSON text, and the program reads only a body declared as text. WebKitGTK's own reader of a
// request body (webkit_uri_scheme_request_get_http_body, 2.50) ends the program with SIGSEGV on a body that
// holds a Blob, even an empty one, before any of it can be checked. A Blob, a File, a form or bytes arrive
// with a type of their own or none, and are refused unread; the windows' guard (windows.cpp) turns any body
// a page sends to the scheme into bytes before it leaves, so that a Blob declared as text reaches this
// reader as plain bytes too. The refusal text when the body may not be read, nothing when it may.
std::optional<std::string> unreadable_body(WebKitURISchemeRequest* request, const std::string& name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = headers != nullptr ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  const auto is = [type](const char* wanted) { return type != nullptr && g_ascii_strcasecmp(type, wanted) == 0; };
  if (is("application/json") || is("text/plain")) return std::nullopt;
  const char* given = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  const std::string what = given != nullptr && given[0] != '\0' ? std::string("es de tipo «") + given + "»"
                                                                 : std::string("no declara su tipo");
  return "No se leyó la llamada `" + name + "`: su cuerpo debe ser texto JSON, de tipo application/json o " +
         "text/plain, y este " + what + ".";
}

// Reads the request body, refusing one larger than a call may be. Nothing when it is too large or unreadable.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (stream == nullptr) return body;
  char buf[65536];
  bool ok = true;
  while (true) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, &error);
    if (n < 0) {
      g_error_free(error);
      ok = false;
      break;
    }
    if (n == 0) break;
    body.append(buf, static_cast<std::size_t>(n));
    if (body.size() > shell::kMaxCallBody) {
      ok = false;
      break;
    }
  }
  g_object_unref(stream);
  if (!ok) return std::nullopt;
  return body;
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

  if (method == "POST" && path.starts_with("/ipc/")) {
    Window* caller = find(webkit_uri_scheme_request_get_web_view(request));
    if (caller == nullptr) {
      finish_error(request, 403, "Solicitud rechazada: la llamada no viene de una ventana de Tarvik Brenza.");
      return;
    }
    serve_call(request, path.substr(5), *caller);
    return;
  }
  if (method == "GET" || method == "HEAD") {
    serve_page(request, path);
    return;
  }
  finish_error(request, 405, "Método no admitido.");
}

void Desktop::serve_page(WebKitURISchemeRequest* request, const std::string& requested) {
  auto page = shell::page_for(context_, requested);
  if (!page) {
    finish(request, 404, "text/plain; charset=utf-8", "No encontrado");
    return;
  }
  finish(request, 200, std::string(page->type).c_str(), page->bytes, &context_.content_security_policy);
}

void Desktop::serve_call(WebKitURISchemeRequest* request, const std::string& name, Window& caller) {
  if (auto refusal = unreadable_body(request, name)) {
    finish_error(request, 415, *refusal);
    return;
  }
  auto body = read_body(request);
  if (!body) {
    finish_error(request, 413, std::string(shell::kCallTooLarge));
    return;
  }
  auto args = parse_call_body(*body);
  if (args.fault) {
    finish_error(request, 400, body_fault_text(name, *args.fault));
    return;
  }
  g_object_ref(request);
  auto sink = [request, answered = std::make_shared<bool>(false)](Reply reply) {
    if (*answered) return;
    *answered = true;
    const shell::HttpReply answer = shell::http_reply(std::move(reply));
    finish(request, answer.status, std::string(answer.type).c_str(), answer.body);
    g_object_unref(request);
  };
  shell::route_call(*app_, CommandCall{name, std::move(args.args), caller.label, std::move(sink)},
                    [this](CommandCall&& call) { handle_shell_command(std::move(call)); });
}

void Desktop::handle_shell_command(CommandCall&& call) {
  if (subscriptions_.handle(call)) return;
  if (call.name == config::kShellOpenFolders) {
    open_folder_picker(std::move(call));
    return;
  }
  call.reply({Reply::Kind::NotFound, shell::not_found_text(call.name)});
}

namespace {

struct Picker {
  GtkFileChooserNative* dialog;
  ReplySink reply;
};

}  // namespace

void Desktop::open_folder_picker(CommandCall&& call) {
  std::string title;
  bool multiple = false;
  try {
    Args args(call.name, call.args);
    if (call.args.is_object() && call.args.contains("title") && !call.args["title"].is_null()) {
      title = args.text("title");
    }
    multiple = args.optional_bool("multiple").value_or(false);
  } catch (const ArgumentError& e) {
    call.reply(Reply::reject(e.text()));
    return;
  }
  Window* main = find("main");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), main != nullptr ? main->window : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* picker = new Picker{dialog, std::move(call.reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<Picker> state(static_cast<Picker*>(data));
                     OrderedJson answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       answer = OrderedJson::array();
                       GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         char* path = g_file_get_path(G_FILE(f->data));
                         if (path != nullptr) answer.push_back(platform::display_path(path));
                         g_free(path);
                       }
                       g_slist_free_full(files, g_object_unref);
                     }
                     state->reply(Reply::json(answer));
                     g_object_unref(state->dialog);
                   }),
                   picker);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace brenza::desktop
