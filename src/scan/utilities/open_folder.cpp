/*
 * Refuses relative, unreachable and protected paths with fixed texts, then hands the checked
 * folder to the desktop's file manager and turns its three outcomes into success, a
 * missing-manager text, or the failure text with the manager's reason appended.
 */
#include "scan/utilities/open_folder.h"

#include "platform/file_manager.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brenza::scan::utilities {

std::optional<std::string> open_folder_job(const std::string& path) {
  if (!path.starts_with('/')) return std::string(kFolderUnavailable);
  // Whatever the check finds (missing, a link on the way, no folder, unreadable), the user sees one text.
  auto canonical = platform::check_no_reparse_ancestors(path);
  if (!canonical) return std::string(kFolderUnavailable);
  // Runs on the checked path returned above, not on the text the page sent.
  if (platform::is_excluded_path(*canonical, {}, platform::protected_roots())) return std::string(kFolderProtected);
  auto shown = platform::show_folder_in_file_manager(*canonical);
  switch (shown.outcome) {
    case platform::FileManagerOutcome::shown:
      return std::nullopt;
    case platform::FileManagerOutcome::none_found:
      return std::string(kNoFileManager);
    case platform::FileManagerOutcome::failed:
      break;
  }
  // Only the failed outcome reaches here.
  return std::string(kOpenFolderFailed) + shown.error;
}

Reply open_inspected_folder_command(App&, const CommandCall&, const Args& args) {
  auto refused = open_folder_job(args.text("path"));
  // An empty optional means success and replies null.
  return refused ? Reply::reject(std::move(*refused)) : Reply::null();
}

}  // namespace brenza::scan::utilities
