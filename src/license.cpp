#include "license.h"

#include "dispatch.h"
#include "platform/files.h"
#include "platform/held_folder.h"

namespace brenza::license {

namespace {

Error with_prefix(std::string_view prefix, const Error& error) {
  return Error::message(std::string(prefix) + error.display());
}

}  // namespace

bool record_holds_terms(std::string_view bytes) { return bytes == terms_text; }

Result<void> store_terms_acceptance(const Result<std::filesystem::path>& data_folder, License& license) {
  constexpr std::string_view kPrefix = "No se pudo guardar la aceptación: ";
  if (!data_folder) return with_prefix(kPrefix, data_folder.error());
  auto folder = platform::make_folders_no_links(*data_folder);
  if (!folder) return with_prefix(kPrefix, folder.error());
  // Judged again on the folder held, which the record is written into.
  if (auto safe = platform::check_folder_private(folder->get(), *data_folder); !safe) {
    return with_prefix(kPrefix, safe.error());
  }
  std::string temp = "terminos-" + platform::new_uuid_v4() + ".tmp";
  auto written = platform::write_file_replacing_at(folder->get(), temp, std::string(kRecordName), terms_text);
  if (!written) return with_prefix(kPrefix, written.error());
  license.set_given();
  return {};
}

Result<bool> check_terms_acceptance(const Result<std::filesystem::path>& data_folder, License& license) {
  constexpr std::string_view kPrefix = "No se pudo leer la aceptación: ";
  if (license.given()) return true;
  if (!data_folder) return data_folder.error();
  auto file = platform::open_regular_file(*data_folder / kRecordName);
  if (!file) {
    if (file.error().not_found()) return false;
    return with_prefix(kPrefix, file.error());
  }
  auto bytes = platform::read_up_to(file->get(), terms_text.size() + 1);
  if (!bytes) return with_prefix(kPrefix, bytes.error());
  if (!record_holds_terms(*bytes)) return false;
  license.set_given();
  return true;
}

bool terms_gate(App& app, CommandCall&& call) {
  const CommandEntry* entry = find_command(call.name);
  const bool passes = entry != nullptr && entry->gate == Gate::Open;
  if (passes || app.state<License>().given()) return dispatch_command(app, std::move(call));
  call.reply(Reply::reject(std::string(kGateRefusal)));
  return true;
}

Reply accept_terms_command(App& app, const CommandCall&, const Args&) {
  auto stored = store_terms_acceptance(app.safe_data_folder(), app.state<License>());
  return stored ? Reply::null() : Reply::reject(stored.error().display());
}

Reply terms_status_command(App& app, const CommandCall&, const Args&) {
  auto accepted = check_terms_acceptance(app.safe_data_folder(), app.state<License>());
  return accepted ? Reply::json(*accepted) : Reply::reject(accepted.error().display());
}

}  // namespace brenza::license
