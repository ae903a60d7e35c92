#include "scan/tree/tree.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "scan/review.h"
#include "scan/sort.h"

namespace brenza::scan::tree {

OrderedJson encode_folder_children(const std::vector<FolderChild>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const auto& row : rows) {
    OrderedJson item;
    item["path"] = row.path;
    item["name"] = row.name;
    item["blocked"] = row.blocked;
    out.push_back(std::move(item));
  }
  return out;
}

void sort_folder_children(std::vector<FolderChild>& rows) { scan::sort_folder_children(rows); }

Result<std::vector<FolderChild>> list_folder_children(const std::string& path, bool hidden, bool /*system*/) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return Error::message(std::string(kChooseFolder));
  }
  auto resolved = platform::check_no_reparse_ancestors(platform::fs::path(path));
  if (!resolved) {
    return Error::message(std::string(kCannotOpen) + platform::display_path(platform::fs::path(path)) + "»: " +
                          resolved.error().display());
  }
  const auto protected_places = platform::protected_roots();
  if (platform::is_excluded_path(*resolved, protected_places)) return Error::message(std::string(kProtected));
  auto entries = platform::list_folder_entries(*resolved);
  if (!entries) return Error::message(std::string(kCannotRead));

  std::vector<FolderChild> rows;
  for (const auto& entry : *entries) {
    // Links are never listed, whatever they point to; the system attribute does not exist here.
    if (!entry.directory || entry.link) continue;
    if (!hidden && !entry.name.empty() && entry.name.front() == '.') continue;
    const platform::fs::path full = *resolved / entry.name;
    // The page sends a row's path back to expand, include or exclude it. A path whose bytes are not UTF-8
    // would come back with U+FFFD in place of those bytes and name no folder, so such a row is left out
    // (a scan of its parent still reads it through the real bytes).
    if (!platform::is_valid_utf8(full.native())) continue;
    rows.push_back(FolderChild{platform::display_path(full), entry.name, platform::is_excluded_path(full, protected_places)});
  }
  sort_folder_children(rows);
  return rows;
}

Reply list_folder_children_job(const std::string& path, bool hidden, bool system) {
  auto rows = list_folder_children(path, hidden, system);
  if (!rows) return Reply::reject(rows.error().display());
  return Reply::json(encode_folder_children(*rows));
}

Reply list_folder_children_command(App&, const CommandCall&, const Args& args) {
  // Arguments are decoded in the order the command lists them.
  const std::string path = args.text("path");
  const bool hidden = args.boolean("hidden");
  const bool system = args.boolean("system");
  return list_folder_children_job(path, hidden, system);
}

}  // namespace brenza::scan::tree
