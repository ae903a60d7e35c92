/*
 * Scans /dev/dri via FolderReader and stops at the first render node this process may open
 * read-write.
 */
#include "platform/devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/folders.h"

namespace brenza::platform {

bool render_node_available() {
  auto dri = FolderReader::open("/dev/dri");
  if (!dri) return false;
  while (auto name = dri->next()) {
    // An empty inner value ends the scan, which then answers false even if later entries would
    // qualify.
    if (!*name) break;
    if (!(*name)->starts_with("renderD")) continue;
    const std::string path = "/dev/dri/" + **name;
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return true;
  }
  return false;
}

}  // namespace brenza::platform
