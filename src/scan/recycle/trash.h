// Sending a file of an exact group to the desktop's trash, after its identical copy was proven. The
// description "info/NAME.trashinfo" is written and flushed first, the file is checked once more, then
// renamed into "files/NAME" through its open descriptor. Nothing is ever deleted for good.
//
// A note in the data folder ("papelera-pendiente") names each description before it is made and goes once
// the file is in the trash: when the program stops between the two, the clean-up that the next file
// operation runs (`begin_file_operation`) finds the note and removes the description it names, however far
// it was written, when its file never arrived, so the trash never holds half an entry of ours. A
// description that is not the move's own (another program's, or one whose file is in the trash) stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "platform/identity.h"
#include "platform/result.h"
#include "platform/trash.h"
#include "scan/quarantine/places.h"
#include "scan/result_group.h"

namespace brenza::scan::recycle {

inline constexpr std::string_view kTrashNotConfirmed = "El sistema no confirmó el envío a la Papelera: ";
inline constexpr const char* kPendingFolderName = "papelera-pendiente";

// A file in the trash, kept so that the move can be undone when a re-check finds a change.
class TrashMove {
 public:
  TrashMove() = default;
  TrashMove(platform::TrashFolder trash, std::string name, UniqueFd origin, std::string origin_name,
            UniqueFd pending, std::string note)
      : trash_(std::move(trash)), name_(std::move(name)), origin_(std::move(origin)),
        origin_name_(std::move(origin_name)), pending_(std::move(pending)), note_(std::move(note)) {}
  // The move is final: the note goes.
  void commit();
  // Puts the file back under its former name (never over another file), then removes its description.
  // False when it cannot go back: it then stays in the trash with its description. A file that lost every
  // name of its own on the way (another program renamed its save over its former name) is written back
  // into the trash from the descriptor, under the name it left there.
  Result<bool> undo(platform::IdentityProbe& probe);

 private:
  platform::TrashFolder trash_;
  std::string name_;
  UniqueFd origin_;
  std::string origin_name_;
  UniqueFd pending_;
  std::string note_;
};

// Moves the file held by `target` (checked by `check_recycle_source`) to the trash. Right before the
// rename the file is checked again as the removal check does.
// The note of the move is kept in the pending folder of the data folder held.
Result<TrashMove> move_to_trash(const platform::DataFolder& data, const ResultFile& record, bool acknowledge,
                                platform::IdentityProbe& target);

// The pending folder of the data folder held, reached from it as everything in it is (no link, the user's
// alone) and held; made when missing with `make`, else nothing when it is not there.
Result<std::optional<quarantine::HeldFolder>> pending_folder(const platform::DataFolder& data, bool make);

// Removes the descriptions of interrupted trash moves of the program whose file never arrived, and their
// notes. Run only under the file-operation lock of the data folder, which no other process of the program
// holds meanwhile: every note then belongs to a move that ended. Fails when the pending folder or a note
// could not be gone through (its note then stays for the next clean-up).
Result<void> finish_interrupted_trash_moves(const platform::DataFolder& data);

}  // namespace brenza::scan::recycle
