// External programs: a program sealed in memory after it was hashed, children started from such a copy
// with a fixed set of descriptors and a minimal environment, and a supervised run that drains a child's
// standard output on a reader thread under a byte cap and a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/fd.h"
#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

// A copy of an executable in a sealed memory file (no write, shrink or grow, seals locked), with the
// SHA-256 digest of exactly the bytes copied. What a child runs from it is what was hashed.
struct SealedProgram {
  UniqueFd memory;
  std::string digest;  // 64 lower-case hexadecimal characters
};

// Why sealing failed: reading the source, or making the sealed copy.
struct SealError {
  bool reading = false;  // true: the source could not be read; false: the memory copy failed
  Error error;
};

// Copies the open file from its start into a new sealed memory file, hashing every byte on the way,
// 128 KiB per read. A read error ends the copy at once, without a retry.
std::variant<SealedProgram, SealError> seal_program(int file_fd, const std::string& name);

// A new sealed memory file holding exactly `bytes`: what a child is given to read cannot change under it.
Result<UniqueFd> seal_bytes(std::string_view bytes, const std::string& name);

// Where a child's input file appears inside it when one is passed.
inline constexpr const char* kChildInputPath = "/proc/self/fd/3";

// What to start: the sealed program, its arguments (argv[0] first), its working folder, and optionally
// an open file that the child sees at `kChildInputPath`.
struct ChildCommand {
  int program_fd = -1;
  std::vector<std::string> args;
  fs::path working_folder;
  int input_fd = -1;
};

// A started child: its process id (also its process group) and the read end of its standard output.
struct Child {
  pid_t pid = -1;
  UniqueFd output;
};

// Starts the child from the sealed program: standard input and standard error on /dev/null, standard
// output on a new pipe, the input file (if any) as descriptor 3 and no other descriptor, the environment
// `LC_ALL=C` alone, a process group of its own, and death by SIGKILL when the thread that started it ends
// (supervise it on that thread; the program's end ends it too). A failure to start (also a failure to enter the
// working folder or to execute) is the system error.
Result<Child> start_child(const ChildCommand& command);

// How a supervised run ended.
struct RunEnd {
  enum class Kind {
    exited,        // the child ended by itself; `exit_code` and `output` tell the rest
    stopped,       // the caller's check asked to stop; the child was killed
    timed_out,     // more than the time-out passed; the child was killed
    query_failed,  // asking for the child's state failed (`error`); the child was killed
  };
  Kind kind = Kind::exited;
  int exit_code = 0;  // the exit status, or 128 + signal for a child ended by a signal
  // The reader thread's outcome: the bytes read (at most cap + 1) or the read error. Absent when the
  // reader ended abnormally, or when the run did not end by the child's exit.
  std::optional<Result<std::string>> output;
  Error error = Error::system(0);
};

inline constexpr auto kChildPollInterval = std::chrono::milliseconds(20);

// Shapes a child's output as it is read: appends to `kept` what is kept of each `chunk` read from the pipe.
// Called on the reader thread, chunk by chunk in order; a value that holds state serves one run only.
using OutputFilter = std::function<void(std::string& kept, std::string_view chunk)>;

// Supervises a started child. A reader thread drains its output, keeping at most cap + 1 bytes, while
// this thread calls `keep_going` (when given), checks the time-out (strictly more than `timeout` since the
// start) and asks without waiting whether the child ended, in that order, every 20 ms. On a stop, a
// time-out or a failed query the child's whole process group is killed and the child reaped. Processes
// that the child left in its group are killed after it exits. Nothing of the run outlives the call: the
// child has been reaped and the reader thread has ended. If the reader thread cannot be started, the child
// is killed and reaped and the exception propagates. With a `filter`, the output is kept as the filter
// shapes it, and the cap applies to what it keeps.
RunEnd supervise_child(Child child, std::uint64_t cap, std::chrono::milliseconds timeout,
                       const std::function<bool()>& keep_going, OutputFilter filter = {});

// How long the close waits for its children to die once killed.
inline constexpr auto kChildrenEndWait = std::chrono::seconds(5);

// Every child started and not yet reaped is killed with its process group, and the call returns once each
// has died (its supervisor still reaps it), or once `bound` has passed: a child held in the kernel by a disk
// that does not answer dies only when the disk lets it. From then on `start_child` fails with ECANCELED.
// For the program's close; a child also dies with the program itself, should it be killed outright.
void end_all_children(std::chrono::milliseconds bound = kChildrenEndWait);

}  // namespace brenza::platform
