// The command dispatcher: picks a command by its exact name, decodes its arguments and runs its body on
// the UI thread or on the blocking pool.
#pragma once

#include <span>
#include <string_view>

#include "app.h"
#include "command.h"

namespace brenza {

enum class Runs {
  Ui,    // synchronously on the UI thread, inside the dispatcher
  Pool,  // as a job on the blocking pool; the reply returns to the main thread
  Own,   // the command's own handler decides (it replies now or hands the call to the pool)
};

// A command body: decodes its own arguments from `args` (in its own order), then runs.
using CommandBody = Reply (*)(App& app, const CommandCall& call, const Args& args);

// A command that chooses its own thread per call; it must reply exactly once.
using CommandHandler = void (*)(App& app, CommandCall&& call);

// The window whose page may call a command (the windows' command permissions are built from the table).
enum class Caller { Main, Splash };

// Whether the terms gate holds a command back until the terms are accepted.
enum class Gate {
  Consent,  // refused while consent is not given
  Open,     // always passes: the terms screen, closing the program and the start-up handshake
};

struct CommandEntry {
  std::string_view name;
  Caller caller;
  Gate gate;
  Runs runs;
  CommandBody body;
  CommandHandler handler = nullptr;  // only for Runs::Own
};

// Every program command, one row each in alphabetical order: the dispatcher's table, which is also where
// the windows' permissions (config) and the commands the terms gate lets through (license) come from.
std::span<const CommandEntry> command_table();

// The row named exactly `name`, or null.
const CommandEntry* find_command(std::string_view name);

// Handles the call when its name is in the table (the reply is sent now or by the command's job) and
// returns true; otherwise sends nothing and returns false.
bool dispatch_command(App& app, CommandCall&& call);

// Runs `body` as a job on the blocking pool and sends its reply on the main thread. An exception that
// escapes the body becomes the rejection text of a failed job; it never ends the process.
void run_on_pool(App& app, CommandCall&& call, CommandBody body);

// The text of a background job that did not complete.
std::string failed_job_text(std::string_view what);

}  // namespace brenza
