/*
 * Reopens a file from an analysis' results and checks that it is the one the analysis recorded,
 * leaving it open for reading.
 */
#include "scan/preview/unchanged.h"

#include "platform/files.h"
#include "scan/sort.h"

namespace brenza::scan::preview {

Result<platform::IdentityProbe> check_file_unchanged(const ResultFile& file) {
  const fs::path path(file.path);
  const fs::path folder = path.parent_path();
  auto resolved = platform::check_no_reparse_ancestors(folder);
  // An empty folder part, or a resolved folder that differs from the recorded one, means the path
  // no longer leads where it did.
  if (folder.empty() || !resolved || compare_paths(*resolved, folder) != 0) {
    return Error::message(std::string(kLocationChanged));
  }
  auto probe = platform::open_for_read_checked(path, file.stamp.expanded());
  if (!probe) return Error::message(std::string(kCannotReadChanged));
  if (probe->index_known != file.index_known || probe->file_index != file.file_index ||
      probe->volume != file.volume || probe->links != file.links) {
    return Error::message(std::string(kChangedSinceScan));
  }
  return probe;
}

}  // namespace brenza::scan::preview
