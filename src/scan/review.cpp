// Review exclusions of a finished scan and the two commands of the review panel.
#include "scan/review.h"

#include <algorithm>
#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "scan/scanner.h"

namespace brenza::scan {

namespace {

// The one hidden-folder rule: `text` lies below a hidden folder when the part of it before one of its '/'
// is hidden. `hidden` answers for one such part; they are tried from the last '/' to the first.
template <class Lookup>
bool below_hidden_folder(std::string_view text, Lookup&& hidden) {
  for (std::size_t end = text.size(); end > 0;) {
    const std::size_t slash = text.rfind('/', end - 1);
    if (slash == std::string_view::npos) return false;
    if (hidden(text.substr(0, slash))) return true;
    end = slash;
  }
  return false;
}

}  // namespace

bool is_review_excluded(const ReviewExclusions& map, std::string_view text) {
  if (map.empty()) return false;
  std::string candidate;
  return below_hidden_folder(text, [&](std::string_view folder) {
    candidate.assign(folder);
    return map.contains(candidate);
  });
}

void add_review_exclusion(ReviewExclusions& map, std::string display_path) {
  map.insert_or_assign(platform::path_key(std::string_view(display_path)), std::move(display_path));
}

void remove_review_exclusion(ReviewExclusions& map, std::string_view text) { map.erase(platform::path_key(text)); }

ReviewKeys::ReviewKeys(const ReviewExclusions& map) {
  keys_.reserve(map.size());
  for (const auto& [key, shown] : map) keys_.push_back(key);  // the map keeps them in byte order
}

ReviewKeys ReviewKeys::of(ScanState& state) {
  std::lock_guard lock(state.review_lock);
  return ReviewKeys(state.review_exclusions);
}

bool ReviewKeys::contains(std::string_view key) const {
  // A few keys are compared one by one, sooner than searched.
  if (keys_.size() <= kDirectTestLimit) return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  return it != keys_.end() && *it == key;
}

bool ReviewKeys::excludes(std::string_view text) const {
  if (keys_.empty()) return false;
  return below_hidden_folder(text, [&](std::string_view folder) { return contains(folder); });
}

bool FolderMemo::excludes(std::string_view text) {
  // The answer depends only on the folders above the text, all of which lie on the parent's path.
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return false;
  auto [it, added] = folders_.try_emplace(text.substr(0, slash), false);
  if (added) it->second = keys_.excludes(text);
  return it->second;
}

Result<ReviewScope> review_scope(Scanner& scanner, std::uint64_t id) {
  auto found = find_scan(scanner, id);
  if (!found) return found.error();
  ScanState& state = **found;
  if (!state.finished()) return Error::message(std::string(kWaitForScan));
  const ScanScope* scope = state.scope();
  if (scope == nullptr) return Error::message(std::string(kScopeMissing));
  ReviewScope reply;
  {
    std::lock_guard lock(state.review_lock);
    reply.excluded.reserve(state.review_exclusions.size());
    for (const auto& [key, shown] : state.review_exclusions) reply.excluded.push_back(shown);
  }
  reply.roots = scope->roots;
  reply.skipped = scope->excluded;
  reply.recursive = scope->recursive;
  reply.hidden = scope->hidden;
  reply.system = scope->system;
  return reply;
}

Result<void> change_review_folders(Scanner& scanner, std::uint64_t id, const std::vector<std::string>& add,
                                   const std::vector<std::string>& remove) {
  // Never waits: a file action, a scan start or another change refuses this one at once.
  auto file_operation = scanner.try_file_operation();
  if (!file_operation.owns_lock()) return Error::message(std::string(kWaitForOperation));
  auto found = find_scan(scanner, id);
  if (!found) return found.error();
  ScanState& state = **found;
  if (!state.finished()) return Error::message(std::string(kWaitForScan));

  // Display paths of the canonical folders; names of one folder collapse into one entry of the map.
  std::vector<std::string> folders;
  folders.reserve(add.size());
  // Entries often share their ancestors (a folder and its subfolders): each is examined once.
  platform::FolderChecks checks;
  for (const auto& entry : add) {
    if (entry.empty() || entry.front() != '/') return Error::message(std::string(kChooseFolder));
    auto canonical = checks.check(fs::path(entry));
    if (!canonical) return Error::message(std::string(kFolderCheckFailed) + entry + ".");
    folders.push_back(platform::display_path(*canonical));
  }

  std::lock_guard lock(state.review_lock);
  for (const auto& entry : remove) remove_review_exclusion(state.review_exclusions, entry);
  for (auto& shown : folders) add_review_exclusion(state.review_exclusions, std::move(shown));
  return {};
}

OrderedJson serialize_review_scope(const ReviewScope& scope) {
  OrderedJson out = OrderedJson::object();
  out["roots"] = scope.roots;
  out["skipped"] = scope.skipped;
  out["excluded"] = scope.excluded;
  out["recursive"] = scope.recursive;
  out["hidden"] = scope.hidden;
  out["system"] = scope.system;
  return out;
}

Reply review_scope_command(App& app, const CommandCall&, const Args& args) {
  Scanner& scanner = app.state<Scanner>();
  const std::uint64_t id = args.u64("id");
  auto scope = review_scope(scanner, id);
  if (!scope) return Reply::reject(scope.error().display());
  return Reply::json(serialize_review_scope(*scope));
}

Reply change_review_folders_command(App& app, const CommandCall&, const Args& args) {
  Scanner& scanner = app.state<Scanner>();
  const std::uint64_t id = args.u64("id");
  const std::vector<std::string> add = args.texts("add");
  const std::vector<std::string> remove = args.texts("remove");
  auto changed = change_review_folders(scanner, id, add, remove);
  if (!changed) return Reply::reject(changed.error().display());
  return Reply::null();
}

}  // namespace brenza::scan
