// A lock that every process of the user sees: the exclusive `flock` of one small file, taken without
// waiting and held while the descriptor stays open. The kernel drops it when its process ends, however it
// ends, so a process that was killed never leaves it taken. The file also keeps a short note that each
// holder reads and replaces, so that a holder learns whether the one before it finished its work.
#pragma once

#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"

namespace brenza::platform {

// Why a lock was not taken. An entry at the lock's name that is not proven the program's own file is
// refused and left as it is; what it is tells the user what lies there.
struct LockFailure {
  enum class Kind {
    busy,     // another open of the file holds the lock
    link,     // a symbolic link
    folder,   // a folder
    special,  // another entry that is no regular file: a FIFO, a socket, a device
    not_own,  // a regular file that is not the program's own (see `try_take`)
    system,   // the system failed: `error`
  };
  Kind kind = Kind::system;
  Error error = Error::system(0);
};

class FileLock {
 public:
  FileLock() = default;

  // Opens the regular file `name` of the held folder (made with mode 0600 when missing, never through a
  // link) and takes its lock. An existing file is taken only when it is proven the program's own: one link,
  // owned by the effective user, readable and writable by it and by nobody else (whoever may open it may
  // hold its lock: a read open is enough for `flock`). That is judged by its owner and mode before it is
  // opened, so that root, whom no mode stops, gets the answer any other user gets.
  // Fails with `busy` while another open of the file holds it.
  static Result<FileLock, LockFailure> try_take(int folder, const std::string& name);

  // The note (at most 64 bytes are read).
  Result<std::string> note() const;
  // Replaces the note. It is not flushed to disk: it tells the next holder about a process that ended,
  // not about a system that stopped.
  Result<void> set_note(std::string_view text);

  bool held() const { return file_.valid(); }
  // Releases the lock (closing the file).
  void release() { file_.reset(); }

 private:
  explicit FileLock(UniqueFd file) : file_(std::move(file)) {}
  UniqueFd file_;
};

}  // namespace brenza::platform
