/*
 * Stores and lists finished-analysis records as one JSON file each. history_record_json writes the
 * 12 members in a fixed order, and history_file_stem starts each file name with the zero-padded
 * finish time. save_in builds the full text first and then replaces the file in the held data
 * folder. list_in collects regular .json files, orders them with scan::sort_history_paths, and
 * reads them under a size cap until 100 parsed records are kept. parse_history_record accepts an
 * object with all 12 members and none repeated, or an array of exactly 12 values in member order;
 * record_from then checks each value's type.
 */
#include "history.h"

#include <array>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "scan/json_reader.h"
#include "scan/sort.h"
#include "uuid_text.h"

namespace brenza::history {

namespace {

// Member names in storage order; record_from and the array form of a record read them by position,
// so reordering them changes what stored arrays mean.
constexpr std::array<std::string_view, 12> kMembers = {
    "id",    "kind",    "outcome",      "finishedAt",     "elapsedMs", "roots",
    "excluded", "files", "results", "possibleOnly", "potentialBytes", "errors"};

std::optional<std::uint64_t> read_count(const Json& value) {
  // Only unsigned integers count: -1, 1.5 or "3" make the member unreadable.
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

std::optional<std::vector<std::string>> read_texts(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    // One non-string item refuses the whole list.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

template <std::size_t N>
std::optional<std::size_t> read_name(const Json& value, const std::array<std::string_view, N>& names) {
  try {
    // Gives read_variant's index into names; a decode error becomes absence, so a bad record is
    // skipped instead of throwing.
    return scan::json::read_variant(value, names);
  } catch (const scan::json::DecodeError&) {
    return std::nullopt;
  }
}

// The record from its 12 values in member order.
std::optional<HistoryRecord> record_from(const std::array<const Json*, 12>& v) {
  HistoryRecord r;
  // The id must be a string that parse_uuid_text accepts; any other JSON type is refused before it
  // is read as text.
  if (!v[0]->is_string()) return std::nullopt;
  auto id = parse_uuid_text(v[0]->get_ref<const std::string&>());
  auto kind = read_name(*v[1], scan::kKindNames);
  auto outcome = read_name(*v[2], kOutcomeNames);
  auto finished = read_count(*v[3]);
  auto elapsed = read_count(*v[4]);
  auto roots = read_texts(*v[5]);
  auto excluded = read_texts(*v[6]);
  auto files = read_count(*v[7]);
  auto results = read_count(*v[8]);
  auto potential = read_count(*v[10]);
  auto errors = read_count(*v[11]);
  // Any single bad member refuses the whole record; possibleOnly is only type-checked here and
  // read further down.
  if (!id || !kind || !outcome || !finished || !elapsed || !roots || !excluded || !files || !results ||
      !v[9]->is_boolean() || !potential || !errors) {
    return std::nullopt;
  }
  r.id = std::move(*id);
  // The position of the name in its list is used as the enum value, so the name lists must follow
  // enum order.
  r.kind = static_cast<scan::Kind>(*kind);
  r.outcome = static_cast<HistoryOutcome>(*outcome);
  r.finishedAt = *finished;
  r.elapsedMs = *elapsed;
  r.roots = std::move(*roots);
  r.excluded = std::move(*excluded);
  r.files = *files;
  r.results = *results;
  r.possibleOnly = v[9]->get<bool>();
  r.potentialBytes = *potential;
  r.errors = *errors;
  return r;
}

}  // namespace

OrderedJson history_record_json(const HistoryRecord& r) {
  OrderedJson j = OrderedJson::object();
  j["id"] = r.id;
  j["kind"] = std::string(scan::name_of(r.kind));
  j["outcome"] = std::string(kOutcomeNames.at(static_cast<std::size_t>(r.outcome)));
  j["finishedAt"] = r.finishedAt;
  j["elapsedMs"] = r.elapsedMs;
  j["roots"] = r.roots;
  j["excluded"] = r.excluded;
  j["files"] = r.files;
  j["results"] = r.results;
  j["possibleOnly"] = r.possibleOnly;
  j["potentialBytes"] = r.potentialBytes;
  j["errors"] = r.errors;
  return j;
}

std::string history_file_stem(const HistoryRecord& record) {
  char digits[21];
  // Zero-padding to 20 digits, the width of the largest 64-bit value, makes names sort by finish
  // time as plain text: finishedAt 1234 gives "00000000000000001234-<id>".
  std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(record.finishedAt));
  return std::string(digits) + "-" + record.id;
}

namespace {

// Writes the record into the folder `name` of the data folder `data`, made when missing.
Result<void> save_in(const platform::DataFolder& data, const std::string& name, const HistoryRecord& record) {
  const std::string stem = history_file_stem(record);
  // The whole text exists before any file is created.
  const std::string text = history_record_json(record).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  auto folder = data.folder(name, true);
  if (!folder) return folder.error();
  // A folder that is still absent after asking for it to be made is reported as ENOENT.
  if (!*folder) return Error::system(ENOENT);
  return platform::DataFolder::replace_file_in(**folder, stem + ".json", text);
}

// The records of the folder `name` of the data folder `data`; a missing one is an empty history.
Result<std::vector<HistoryRecord>> list_in(const platform::DataFolder& data, const std::string& name) {
  auto folder = data.folder(name, false);
  if (!folder) return folder.error();
  // A data folder without the history folder yields an empty list, not an error.
  if (!*folder) return std::vector<HistoryRecord>{};
  const platform::OwnFolder& held = **folder;
  auto names = platform::list_names(held.fd.get());
  if (!names) return names.error();
  std::vector<fs::path> candidates;
  for (const auto& entry : *names) {
    auto ext = platform::file_extension(entry);
    // Only names whose extension platform::file_extension gives as "json" are considered; names
    // with no extension are ignored.
    if (!ext || *ext != "json") continue;
    // Only regular files are read; a link, a FIFO or a folder of that name is passed over.
    auto state = platform::entry_info(held.fd.get(), entry);
    if (state && *state && platform::is_file_mode((*state)->mode)) candidates.push_back(held.path / entry);
  }
  // Sorting comes before the cap, so the records kept are the first ones readable in that order.
  scan::sort_history_paths(candidates);
  std::vector<HistoryRecord> records;
  for (const auto& path : candidates) {
    // Counts records kept, not candidates: unreadable or malformed files do not use up the 100.
    if (records.size() >= kListedRecords) break;
    // A record that is not the user's alone is passed over as one that cannot be read.
    auto bytes = platform::DataFolder::read_file_in(held, path.filename().native(), kRecordSizeCap);
    // Read errors and absent files are skipped, so one bad file never fails the listing.
    if (!bytes || !*bytes) continue;
    if (auto record = parse_history_record(**bytes)) records.push_back(std::move(*record));
  }
  return records;
}

Result<platform::DataFolder> hold_parent_of(const fs::path& folder, bool make) {
  auto data = platform::DataFolder::hold(folder.parent_path(), make);
  if (!data) return data.error();
  // The parent was asked to be made, so its absence afterwards is an error here.
  if (!*data) return Error::system(ENOENT);
  return std::move(**data);
}

}  // namespace

Result<void> save_history_record(const App& app, const HistoryRecord& record) {
  auto data = app.data_folder(true);
  if (!data) return data.error();
  // A data folder still absent after asking for it to be made is ENOENT.
  if (!*data) return Error::system(ENOENT);
  return save_in(**data, kHistoryFolderName, record);
}

Result<void> save_history_record_in(const fs::path& folder, const HistoryRecord& record) {
  auto data = hold_parent_of(folder, true);
  if (!data) return data.error();
  return save_in(*data, folder.filename().native(), record);
}

std::optional<HistoryRecord> parse_history_record(std::string_view bytes) {
  // Bytes opening with that three-byte prefix are refused before parsing.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Each member of the record must occur once; repeats of other members are of no concern.
  bool repeated = false;
  std::map<std::string, int> seen;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 means keys of the top-level object; keys inside nested values and unknown top-level
    // keys are never counted.
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (auto member : kMembers) {
        if (key == member && ++seen[key] > 1) repeated = true;
      }
    }
    // Returning true keeps every value, so the callback only watches.
    return true;
  };
  // allow_exceptions is false: a syntax error yields a discarded value instead of throwing.
  Json value = Json::parse(bytes.begin(), bytes.end(), watch, false);
  if (value.is_discarded() || repeated) return std::nullopt;
  std::array<const Json*, 12> values{};
  // Extra top-level members are allowed; only a missing one refuses the object.
  if (value.is_object()) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      auto it = value.find(std::string(kMembers[i]));
      if (it == value.end()) return std::nullopt;
      values[i] = &*it;
    }
  } else if (value.is_array() && value.size() == kMembers.size()) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) values[i] = &value[i];
  } else {
    return std::nullopt;
  }
  return record_from(values);
}

Result<std::vector<HistoryRecord>> list_history(const App& app) {
  auto data = app.data_folder(false);
  if (!data) return data.error();
  // No data folder yet means no history.
  if (!*data) return std::vector<HistoryRecord>{};
  return list_in(**data, kHistoryFolderName);
}

Result<std::vector<HistoryRecord>> list_history_in(const fs::path& folder) {
  // Held without making it, so listing never creates folders.
  auto data = platform::DataFolder::hold(folder.parent_path(), false);
  if (!data) return data.error();
  if (!*data) return std::vector<HistoryRecord>{};
  return list_in(**data, folder.filename().native());
}

Reply analysis_history_command(App& app, const CommandCall&, const Args&) {
  auto records = list_history(app);
  // The Spanish read-failed prefix is joined to the error's display text.
  if (!records) return Reply::reject(std::string(kReadFailed) + records.error().display());
  OrderedJson list = OrderedJson::array();
  for (const auto& record : *records) list.push_back(history_record_json(record));
  return Reply::json(list);
}

}  // namespace brenza::history
