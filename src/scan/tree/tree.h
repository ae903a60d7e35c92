// The subfolders of one folder, one level deep, for the pages' lazy folder tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "command.h"
#include "platform/result.h"

namespace brenza::scan::tree {

// "No se puede abrir la carpeta «<folder>»: " and the reason, which names the link when one is refused.
inline constexpr std::string_view kCannotOpen = "No se puede abrir la carpeta «";
inline constexpr std::string_view kProtected = "Esta carpeta está protegida por el sistema.";
inline constexpr std::string_view kCannotRead = "El sistema no permite leer esta carpeta.";

// One listed subfolder.
struct FolderChild {
  std::string path;  // display form, built on the resolved folder; always valid UTF-8 (see below)
  std::string name;  // the subfolder's name
  bool blocked = false;  // a protected place: shown, never offered for selection
};

OrderedJson encode_folder_children(const std::vector<FolderChild>& rows);

// Sorts rows by their Unicode lower-case name compared as UTF-8 bytes; equal keys keep their order.
void sort_folder_children(std::vector<FolderChild>& rows);

// Lists the subfolders of `path`. Links are never listed; hidden ones (a leading dot) only with `hidden`.
// A subfolder whose path is not valid UTF-8 is not listed either: its path could not come back from the
// page unchanged.
// Fails with one of the sentences above (or the review's "choose a folder" text for a path that is not
// absolute).
Result<std::vector<FolderChild>> list_folder_children(const std::string& path, bool hidden, bool system);

Reply list_folder_children_job(const std::string& path, bool hidden, bool system);
Reply list_folder_children_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan::tree
