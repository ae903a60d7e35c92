// The `compare_copies` command: whether two members of one result group of a finished analysis hold the
// same bytes now. Both must still be the files the analysis saw and two distinct files on disk; the bytes
// are compared as the file actions compare them before removing a copy. Nothing is changed.
#pragma once

#include <cstdint>
#include <string_view>

#include "app.h"
#include "command.h"
#include "platform/result.h"

namespace brenza::scan::preview {

inline constexpr std::string_view kChooseTwo = "Selecciona dos archivos diferentes.";
inline constexpr std::string_view kNotTwoCopies = "No se pudieron verificar dos copias independientes.";
inline constexpr std::string_view kCannotReadBoth = "No se pudieron leer las dos copias completas.";

Result<bool> compare_copies_job(App& app, std::uint64_t id, std::uint64_t group, std::uint64_t left,
                                std::uint64_t right);

Reply compare_copies_command(App& app, const CommandCall& call, const Args& args);

// Decodes the arguments on the calling thread: the same file twice is answered at once, without a job and
// without looking at the analysis; any other pair goes to the pool.
void compare_copies_handler(App& app, CommandCall&& call);

}  // namespace brenza::scan::preview
