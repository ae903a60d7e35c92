// A file the program holds open that lost every name of its own while a move put it at a place of the
// user's (another program renamed its save over that very name): its bytes, read from the descriptor, are
// written back into a folder of the program's own, so that what the program holds never ends without a
// name.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fd.h"
#include "platform/result.h"

namespace brenza::platform {

// The refusal of a move into a folder of the user's whose file lost every name of its own on the way
// (`move_held_file` with `link_first`, `move_probe_back`): the probe still names the place the file left,
// where its bytes may be written back.
inline constexpr std::string_view kLostEveryName = "otro archivo ocupó su nombre y el archivo se quedó sin ninguno";
// Whether `error` is such a refusal.
bool lost_every_name(const Error& error);

// A name to look at: a held folder and a name in it.
using NameIn = std::pair<int, std::string_view>;

// Whether the file open as `file` has no name of its own left: its link count is 0, or, on a FUSE disk
// (ntfs-3g keeps the removed name of an open file as a hidden name until it is closed, and counts it),
// 1 while none of `names` shows it.
bool has_no_name_left(int file, std::initializer_list<NameIn> names);

// Writes the bytes of the open file `file` into a new file `name` of the held folder `folder`, never over
// anything: a temporary name made by an exclusive create, its last-write time that of `file`, flushed, then
// moved to `name` without replacing, and the folder flushed. Returns the new file, open for reading.
Result<UniqueFd> write_held_bytes(int file, int folder, const std::string& name);

}  // namespace brenza::platform
