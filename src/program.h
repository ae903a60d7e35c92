// Program entry shared by both hosts: the configuration built on its own thread, portable mode and the
// data folder, the managed states, and the text of a fatal start-up error.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app.h"
#include "config.h"
#include "platform/result.h"

namespace brenza {

namespace fs = std::filesystem;

inline constexpr int kExitConfigFailed = 101;
inline constexpr int kExitStartupFailed = 1;

// Builds the application context around the program's page table (the programs link it) on a thread with
// an 8 MiB stack and waits for it. On failure writes one line to the error stream and returns nothing (the
// caller exits with code 101).
std::unique_ptr<config::AppContext> build_context_on_own_thread(std::span<const pages::PageEntry> pages);

// The path of the running executable.
Result<fs::path> executable_path();

// Decides portable mode for the executable at `exe`: no "portable.flag" beside it gives nothing
// (installed mode); otherwise "Datos" beside it is created when missing, checked, and returned in
// canonical form. Does not set the process-wide value.
Result<std::optional<fs::path>> locate_portable_data(const fs::path& exe);

// "No se pudo abrir Tarvik Brenza." with the error and, unless `with_hint` is false (a failure the hint
// does not help with, such as a missing display), the hint, as the fatal start-up message shows it.
std::string fatal_startup_text(const std::string& error, bool with_hint = true);
inline constexpr const char* kFatalTitle = "Tarvik Brenza";

// Start-up steps 2 and 4 of both hosts: the temporary folders a killed run left removed, portable mode into the context's data slot (and into the platform
// layer, whose protected places include the portable data folder), then the managed states in their order. Returns the error text of a failed portable-mode check.
Result<void> prepare_context(config::AppContext& context);
void register_states(App& app);

}  // namespace brenza
