// The command channel of the desktop host: each window's view has a script message channel with a reply
// (window.webkit.messageHandlers.brenza). A page posts {command, body}, the body being the argument object as
// JSON text, and the promise that postMessage returns settles with {status, type, body}: the status and the
// type the loopback host would answer with, and the body as text (the bytes of a binary reply in base64).
// What arrives is a copy made by WebKit from the page's value, never read through the page's own objects:
// a Blob, a form or a function in it arrives as null or not at all, and is refused like any other value that
// is not text. Every message is handled and answered on the main thread.
#include "platform/paths.h"
#include "shell/gtk/desktop.h"

namespace brenza::desktop {

namespace {

// Answers a message: an object of the status, the type and the body as text.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const shell::HttpReply& reply_text) {
  std::string body;
  if (reply_text.type == "application/octet-stream") {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(reply_text.body.data()), reply_text.body.size());
    body = encoded;
    g_free(encoded);
  }
  const std::string& text = reply_text.type == "application/octet-stream" ? body : reply_text.body;
  JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* status = jsc_value_new_number(context, reply_text.status);
  const std::string type_text(reply_text.type);
  JSCValue* type = jsc_value_new_string(context, type_text.c_str());
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* content = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  jsc_value_object_set_property(value, "status", status);
  jsc_value_object_set_property(value, "type", type);
  jsc_value_object_set_property(value, "body", content);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(content);
  g_object_unref(type);
  g_object_unref(status);
  g_object_unref(value);
}

void answer_error(WebKitScriptMessageReply* reply, JSCContext* context, unsigned status, const std::string& text) {
  answer(reply, context, {status, "application/json", shell::error_body(text)});
}

// The text of a member of the message, with any NUL it holds; nothing when the member is not a string.
std::optional<std::string> text_member(JSCValue* message, const char* name) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return std::nullopt;
  JSCValue* member = jsc_value_object_get_property(message, name);
  std::optional<std::string> text;
  if (member != nullptr && jsc_value_is_string(member)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(member);
    if (bytes != nullptr) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      text = std::string(data != nullptr ? data : "", size);
      g_bytes_unref(bytes);
    }
  }
  if (member != nullptr) g_object_unref(member);
  return text;
}

}  // namespace

gboolean Desktop::on_call_message(WebKitUserContentManager* content, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Desktop*>(self)->serve_call(content, message, reply);
  return TRUE;
}

void Desktop::serve_call(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(message);
  // The window whose view sent the message, showing the program's own page.
  Window* caller = find(content);
  const char* shown = caller != nullptr ? webkit_web_view_get_uri(caller->view) : nullptr;
  if (shown == nullptr || !g_str_has_prefix(shown, kOrigin)) {
    answer_error(reply, context, 403, "Solicitud rechazada: la llamada no viene de una ventana de Tarvik Brenza.");
    return;
  }
  const auto name = text_member(message, "command");
  if (!name) {
    answer_error(reply, context, 400,
                 "No se leyó la llamada: debe nombrar el comando en texto y llevar sus argumentos como texto JSON.");
    return;
  }
  const auto body = text_member(message, "body");
  if (!body) {
    answer_error(reply, context, 400,
                 "No se leyó la llamada `" + *name + "`: sus argumentos deben llegar como texto JSON.");
    return;
  }
  if (body->size() > shell::kMaxCallBody) {
    answer_error(reply, context, 413, std::string(shell::kCallTooLarge));
    return;
  }
  auto args = parse_call_body(*body);
  if (args.fault) {
    answer_error(reply, context, 400, body_fault_text(*name, *args.fault));
    return;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto sink = [reply, context, answered = std::make_shared<bool>(false)](Reply result) {
    if (*answered) return;
    *answered = true;
    answer(reply, context, shell::http_reply(std::move(result)));
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  };
  shell::route_call(*app_, CommandCall{*name, std::move(args.args), caller->label, std::move(sink)},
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
  // The buttons carry the program's own words, whatever the system's language.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), main != nullptr ? main->window : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, kPickerAccept, kPickerCancel);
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
