/*
 * Records and checks consent to the built-in terms and gates commands on it.
 * store_terms_acceptance writes the terms text itself as the record and sets the License flag only
 * once the write succeeds. check_terms_acceptance sets the flag when an existing record matches
 * that text byte for byte. terms_gate sits in front of dispatch_command and lets through only Open
 * rows until the flag is set.
 */
#include "license.h"

#include "dispatch.h"
#include "platform/data_folder.h"

namespace brenza::license {

namespace {

// Turns any error into a message error whose text is the prefix followed by the original's display
// text.
Error with_prefix(std::string_view prefix, const Error& error) {
  return Error::message(std::string(prefix) + error.display());
}

}  // namespace

// Exact byte comparison: a record with changed line endings or one extra trailing newline is no
// consent.
bool record_holds_terms(std::string_view bytes) { return bytes == terms_text; }

Result<void> store_terms_acceptance(const Result<std::filesystem::path>& data_folder, License& license) {
  constexpr std::string_view kPrefix = "No se pudo guardar la aceptación: ";
  if (!data_folder) return with_prefix(kPrefix, data_folder.error());
  auto held = platform::DataFolder::hold(*data_folder, true);
  if (!held) return with_prefix(kPrefix, held.error());
  // A folder still absent after asking for it to be made is reported as ENOENT with the save
  // prefix.
  if (!*held) return with_prefix(kPrefix, Error::system(ENOENT));
  auto written = (*held)->replace_file(std::string(kRecordName), terms_text);
  if (!written) return with_prefix(kPrefix, written.error());
  // The flag is set only after the write succeeded, so a failed save leaves consent ungiven.
  license.set_given();
  return {};
}

Result<bool> check_terms_acceptance(const Result<std::filesystem::path>& data_folder, License& license) {
  constexpr std::string_view kPrefix = "No se pudo leer la aceptación: ";
  // The data folder is judged on every call, also once consent is given: a folder opened to others while
  // the program runs is refused here as by every other command.
  if (!data_folder) return with_prefix(kPrefix, data_folder.error());
  auto held = platform::DataFolder::hold(*data_folder, false);
  if (!held) return with_prefix(kPrefix, held.error());
  if (license.given()) return true;
  // No data folder yet means no record, and so no consent.
  if (!*held) return false;
  // A record of another size is no consent; it is read only to be compared.
  auto bytes = (*held)->read_file(std::string(kRecordName), 4 * terms_text.size() + 4096);
  if (!bytes) return with_prefix(kPrefix, bytes.error());
  if (!*bytes || !record_holds_terms(**bytes)) return false;
  license.set_given();
  return true;
}

bool terms_gate(App& app, CommandCall&& call) {
  const CommandEntry* entry = find_command(call.name);
  // An unknown name is never Open, so before consent it gets the refusal instead of going
  // unhandled.
  const bool passes = entry != nullptr && entry->gate == Gate::Open;
  // After consent, an unknown name reaches dispatch_command, and the false it returns goes back to
  // the caller.
  if (passes || app.state<License>().given()) return dispatch_command(app, std::move(call));
  call.reply(Reply::reject(std::string(kGateRefusal)));
  // The refusal counts as handling, so the caller sends nothing more.
  return true;
}

Reply accept_terms_command(App& app, const CommandCall&, const Args&) {
  auto stored = store_terms_acceptance(app.local_data_folder(), app.state<License>());
  return stored ? Reply::null() : Reply::reject(stored.error().display());
}

Reply terms_status_command(App& app, const CommandCall&, const Args&) {
  auto accepted = check_terms_acceptance(app.local_data_folder(), app.state<License>());
  return accepted ? Reply::json(*accepted) : Reply::reject(accepted.error().display());
}

}  // namespace brenza::license
