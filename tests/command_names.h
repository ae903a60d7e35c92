// The program's 27 commands as the pages know them, in alphabetical order: what the tests hold the
// dispatcher's table, the windows' permissions and the terms gate to.
#pragma once

#include <array>
#include <string_view>

namespace brenza::test {

inline constexpr std::array<std::string_view, 27> kCommandNames = {
    "accept_terms",       "analysis_history",      "cancel_inspection",   "change_review_folders",
    "check_folders",      "close_application",     "compare_copies",      "control_scan",
    "finish_startup",     "inspect",               "inspection_progress", "list_drives",
    "list_folder_children", "list_quarantine",     "media_clip",          "open_inspected_folder",
    "preview_file",       "quarantine_file",       "recycle_file",        "restore_quarantine",
    "review_scope",       "scan_files",            "scan_results",        "scan_status",
    "splash_painted",     "start_scan",            "terms_status",
};

// The commands that pass the terms gate before consent: the terms screen, closing, the start-up handshake.
inline constexpr std::array<std::string_view, 5> kOpenBeforeConsent = {
    "accept_terms", "close_application", "finish_startup", "splash_painted", "terms_status"};

// The commands whose bodies run on the UI thread.
inline constexpr std::array<std::string_view, 9> kUiThreadCommands = {
    "accept_terms", "cancel_inspection", "close_application", "control_scan", "inspection_progress",
    "scan_status",  "splash_painted",    "start_scan",        "terms_status"};

}  // namespace brenza::test
