// The command channel of the desktop host: each window's view has a script message channel with a reply
// (window.webkit.messageHandlers.brenza). A page posts {command, body}, the body being the argument object as
// JSON text, and the promise that postMessage returns settles with {status, type, body}: the status and the
// type the loopback host would answer with, and the body as text (the bytes of a binary reply in base64).
// What arrives is a copy made by WebKit from the page's value, never read through the page's own objects:
// a Blob, a form or a function in it arrives as null or not at all, and is refused like any other value that
// is not text. A text is read whole or refused: one with an unpaired surrogate (which UTF-8 cannot hold) is
// never cut short, and a name or a body past its cap is refused by its length before any of it is copied.
// Every message is handled and answered on the main thread.
//
// WebKit hands the message over as a value of a JavaScript context of this process that it shares between
// messages and drops once it has not been used for a while (10 s); the answer must be a value of the context
// that is current when it is returned. So nothing of the message is kept past its handler: what the call
// needs is read out as plain text there, and only the reply's handle is kept. An answer ready while the
// handler runs is built in the message's own context. One that comes later (a command on the pool, the
// folder picker, however long they take) is built in a context that WebKit hands over at that moment: the
// value of a constant evaluated in the calling view, in a script world of the host's own that the page
// cannot see. A context that WebKit may have dropped is never used, held or released by the program.
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"
#include "shell/gtk/desktop.h"

namespace brenza::desktop {

namespace {

// Answers a message: an object of the status, the type and the body as text, made in `context`, which must
// be the engine's current one.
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

// The failure of a call whose window has closed or left its page before the answer was ready.
constexpr const char* kCallerGone = "La ventana que hizo la llamada ya no muestra la página que la hizo.";

void answer_error(WebKitScriptMessageReply* reply, JSCContext* context, unsigned status, const std::string& text) {
  answer(reply, context, {status, "application/json", shell::error_body(text)});
}

// A member of the message read as text.
struct Text {
  enum class Fault { None, NotText, TooLong, NotWhole };
  Fault fault = Fault::None;
  // The text, NULs included. When it cannot be read whole: as far as it could be read, or, if asked for, all
  // of it with each unpaired surrogate shown as U+FFFD.
  std::string text;
};

// How many UTF-16 code units the UTF-8 text stands for.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // the first byte of a character
    if (byte >= 0xF0) ++units;           // a character beyond the first plane takes a surrogate pair
  }
  return units;
}

// A string's length in UTF-16 code units, as its own `length` tells, read before any of it is copied.
double string_length(JSCValue* string) {
  JSCValue* length = jsc_value_object_get_property(string, "length");
  const double units = length != nullptr && jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
  if (length != nullptr) g_object_unref(length);
  return units;
}

// A string as UTF-8, NULs included. WebKit's conversion stops at an unpaired surrogate (which UTF-8 cannot
// hold): what comes after it is left out.
std::string utf8_of(JSCValue* string) {
  GBytes* bytes = jsc_value_to_string_as_bytes(string);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// A string with each unpaired surrogate as U+FFFD, as a browser sends it in a request; where the engine
// cannot make it, what could be read and U+FFFD in place of the rest.
std::string well_formed(JSCValue* string, std::string read) {
  JSCValue* whole = jsc_value_object_invoke_method(string, "toWellFormed", G_TYPE_NONE);
  std::string text;
  if (whole != nullptr && jsc_value_is_string(whole)) {
    text = utf8_of(whole);
    if (utf16_units(text) != static_cast<std::size_t>(string_length(whole))) text.clear();
  }
  if (whole != nullptr) g_object_unref(whole);
  jsc_context_clear_exception(jsc_value_get_context(string));
  return text.empty() ? read + "\uFFFD…" : text;
}

// The member `name` of the message as text of at most `max_bytes` bytes in UTF-8. A longer one is refused
// before it is copied; one that cannot be read whole is refused rather than cut short.
Text text_member(JSCValue* message, const char* name, std::size_t max_bytes, bool show_whole = false) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return {Text::Fault::NotText, {}};
  JSCValue* member = jsc_value_object_get_property(message, name);
  Text read{Text::Fault::NotText, {}};
  if (member != nullptr && jsc_value_is_string(member)) {
    // UTF-8 takes at least a byte for each UTF-16 code unit.
    const double units = string_length(member);
    if (units > static_cast<double>(max_bytes)) {
      read.fault = Text::Fault::TooLong;
    } else if (units >= 0) {
      read.text = utf8_of(member);
      if (utf16_units(read.text) != static_cast<std::size_t>(units)) {
        read.fault = Text::Fault::NotWhole;
        if (show_whole) read.text = well_formed(member, std::move(read.text));
      } else {
        read.fault = read.text.size() > max_bytes ? Text::Fault::TooLong : Text::Fault::None;
      }
    }
  }
  if (member != nullptr) g_object_unref(member);
  return read;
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
  const Text name = text_member(message, "command", shell::kMaxCommandName, true);
  switch (name.fault) {
    case Text::Fault::None: break;
    case Text::Fault::NotText:
      answer_error(reply, context, 400,
                   "No se leyó la llamada: debe nombrar el comando en texto y llevar sus argumentos como texto JSON.");
      return;
    case Text::Fault::TooLong: answer_error(reply, context, 413, std::string(shell::kCommandNameTooLong)); return;
    // No command has such a name: refused as the loopback host refuses the same name from a browser, which
    // sends each unpaired surrogate as U+FFFD, by the same cap on that text.
    case Text::Fault::NotWhole:
      if (shell::command_name_too_long(name.text)) {
        answer_error(reply, context, 413, std::string(shell::kCommandNameTooLong));
      } else {
        answer_error(reply, context, 403, shell::not_permitted_text(caller->label, name.text));
      }
      return;
  }
  const Text body = text_member(message, "body", shell::kMaxCallBody);
  switch (body.fault) {
    case Text::Fault::None: break;
    case Text::Fault::NotText:
      answer_error(reply, context, 400,
                   "No se leyó la llamada `" + name.text + "`: sus argumentos deben llegar como texto JSON.");
      return;
    case Text::Fault::TooLong: answer_error(reply, context, 413, std::string(shell::kCallTooLarge)); return;
    // JSON text is Unicode, which an unpaired surrogate is not.
    case Text::Fault::NotWhole:
      answer_error(reply, context, 400, body_fault_text(name.text, BodyFault{}));
      return;
  }
  auto args = parse_call_body(body.text);
  if (args.fault) {
    answer_error(reply, context, 400, body_fault_text(name.text, *args.fault));
    return;
  }
  // While the handler runs, an answer is built in the message's context; later, through answer_later.
  auto state = std::make_shared<PendingCall>();
  state->context = context;
  state->window = caller->label;
  webkit_script_message_reply_ref(reply);
  state->reply = reply;
  auto sink = [this, state](Reply result) {
    if (state->reply == nullptr) return;
    WebKitScriptMessageReply* pending = std::exchange(state->reply, nullptr);
    shell::HttpReply text = shell::http_reply(std::move(result));
    if (state->context != nullptr) {
      answer(pending, state->context, text);
      webkit_script_message_reply_unref(pending);
    } else {
      answer_later(state->window, pending, std::move(text));
    }
  };
  shell::route_call(*app_, CommandCall{name.text, std::move(args.args), caller->label, std::move(sink)},
                    [this](CommandCall&& call) { handle_shell_command(std::move(call)); });
  // The message's context is not kept past its handler.
  state->context = nullptr;
}

namespace {

// A reply waiting for a context of the engine's to be built in.
struct LaterAnswer {
  WebKitScriptMessageReply* reply;
  shell::HttpReply text;
};

void answer_in_handed_context(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaterAnswer> later(static_cast<LaterAnswer*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) {
    answer(later->reply, jsc_value_get_context(value), later->text);
    g_object_unref(value);
  } else {
    // The view no longer runs a page (it is closing, or its page is being replaced): the call fails with a
    // text, which needs no context.
    webkit_script_message_reply_return_error_message(later->reply, kCallerGone);
    if (error != nullptr) g_error_free(error);
  }
  webkit_script_message_reply_unref(later->reply);
}

}  // namespace

Desktop::PendingCall::~PendingCall() {
  // A call whose sink is dropped unanswered (its command gave no reply; the last copy of the sink may go on
  // a thread of the pool): released on the main thread, where WebKit answers it with undefined.
  if (reply != nullptr) {
    g_idle_add(+[](gpointer data) -> gboolean {
      webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(data));
      return G_SOURCE_REMOVE;
    }, reply);
  }
}

void Desktop::answer_later(const std::string& window, WebKitScriptMessageReply* reply, shell::HttpReply text) {
  Window* w = find(window);
  if (w == nullptr) {
    webkit_script_message_reply_return_error_message(reply, kCallerGone);
    webkit_script_message_reply_unref(reply);
    return;
  }
  webkit_web_view_call_async_javascript_function(w->view, "return null;", -1, nullptr, kHostWorld, nullptr, nullptr,
                                                 answer_in_handed_context, new LaterAnswer{reply, std::move(text)});
}

void Desktop::handle_shell_command(CommandCall&& call) {
  if (subscriptions_.handle(call)) return;
  if (extra_shell_commands_ && extra_shell_commands_(call)) return;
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
  // Where the folder chosen is noted for the next chooser (the desktop's, which outlives its choosers).
  std::string* last_chosen;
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
  // It opens at the folder last chosen, or at the user's home folder: not at GTK's "Recent", a list where a
  // typed path leads nowhere.
  const std::string& start = last_chosen_folder_.empty() ? platform::user_home_folder().string() : last_chosen_folder_;
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  auto* picker = new Picker{dialog, std::move(call.reply), &last_chosen_folder_};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<Picker> state(static_cast<Picker*>(data));
                     OrderedJson answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       answer = OrderedJson::array();
                       GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         char* path = g_file_get_path(G_FILE(f->data));
                         if (path != nullptr) {
                           answer.push_back(platform::display_path(path));
                           *state->last_chosen = path;
                         }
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
