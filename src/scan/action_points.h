// Named points inside the file actions, where a test may act (change a file, end the process) to show
// what the program does when it is interrupted or when a file changes while it works. Nothing runs there
// in the program.
#pragma once

#include <functional>
#include <string_view>

namespace brenza::scan {

// The points, in the order an action passes them.
inline constexpr std::string_view kPointCompared = "compared";             // bytes compared, not re-checked yet
inline constexpr std::string_view kPointProved = "proved";                 // copy proved, nothing moved yet
inline constexpr std::string_view kPointRecordCreated = "record-created";  // record file made, not written
inline constexpr std::string_view kPointRecordWritten = "record-written";  // quarantine record on disk
inline constexpr std::string_view kPointMoved = "moved";                   // file renamed into quarantine
inline constexpr std::string_view kPointTrashInfoCreated = "trashinfo-created";  // description made, not written
inline constexpr std::string_view kPointTrashInfoWritten = "trashinfo-written";
inline constexpr std::string_view kPointTrashed = "trashed";               // file renamed into the trash
inline constexpr std::string_view kPointRestoreRecordRewritten = "restore-record-rewritten";
inline constexpr std::string_view kPointRestored = "restored";             // file back, record not yet deleted
// Outside the order: the records were checked for what an interrupted action left.
inline constexpr std::string_view kPointRecordsChecked = "records-checked";

// Calls the test's hook, if any, with the point's name.
void action_point(std::string_view point);

namespace testing {
void set_action_hook(std::function<void(std::string_view)> hook);
}  // namespace testing

}  // namespace brenza::scan
