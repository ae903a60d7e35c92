// Showing a folder in the desktop's file manager.
#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace brenza::platform {

enum class FileManagerOutcome {
  shown,       // the file manager was asked to show the folder
  none_found,  // no file manager answers on the session bus and no program handles folders
  failed,      // a handler was found but could not be started; `error` says why
};

struct FileManagerResult {
  FileManagerOutcome outcome = FileManagerOutcome::shown;
  std::string error;
};

// Asks the file manager to show `folder`: org.freedesktop.FileManager1.ShowFolders on the session bus
// with the folder's file:// URI, else the default program for that URI. Never goes through a shell and
// never waits for the file manager's window.
FileManagerResult show_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace brenza::platform
