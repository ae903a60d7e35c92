/*
 * Answers whether two chosen members of a result group hold the same bytes now. The handler checks
 * the arguments on the calling thread and passes the call to the pool, where
 * compare_copies_command decodes them again and runs compare_copies_job. The job looks up both
 * records and answers false at once when their recorded sizes differ. Otherwise it re-checks each
 * file against its record, requires two distinct files on disk, and lets the recycle byte
 * comparison decide.
 */
#include "scan/preview/compare.h"

#include "dispatch.h"
#include "scan/preview/lookup.h"
#include "scan/preview/unchanged.h"
#include "scan/recycle/checks.h"

namespace brenza::scan::preview {

Result<bool> compare_copies_job(App& app, std::uint64_t id, std::uint64_t group, std::uint64_t left,
                                std::uint64_t right) {
  auto first = find_result_file(app, id, group, left);
  if (!first) return first.error();
  auto second = find_result_file(app, id, group, right);
  if (!second) return second.error();
  // Different recorded sizes answer false before either file is opened or re-checked.
  if (first->stamp.size != second->stamp.size) return false;
  auto a = check_file_unchanged(*first);
  if (!a) return a.error();
  auto b = check_file_unchanged(*second);
  if (!b) return b.error();
  // An unknown file index, or the same volume and index (one file reached under two names), cannot
  // prove two independent copies.
  if (!a->index_known || !b->index_known || (a->volume == b->volume && a->file_index == b->file_index)) {
    return Error::message(std::string(kNotTwoCopies));
  }
  const recycle::CopyProof proof = recycle::verify_identical_copy(*a, *second);
  switch (proof.outcome) {
    case recycle::CopyProof::Outcome::identical: return true;
    case recycle::CopyProof::Outcome::different: return false;
    default: return Error::message(std::string(kCannotReadBoth));
  }
}

Reply compare_copies_command(App& app, const CommandCall&, const Args& args) {
  const std::uint64_t id = args.u64("id");
  const std::uint64_t group = args.u64("group");
  const std::uint64_t left = args.u64("left");
  const std::uint64_t right = args.u64("right");
  auto same = compare_copies_job(app, id, group, left, right);
  if (!same) return Reply::reject(same.error().display());
  return Reply::json(*same);
}

void compare_copies_handler(App& app, CommandCall&& call) {
  try {
    Args args(call.name, call.args);
    args.u64("id");
    args.u64("group");
    if (args.u64("left") == args.u64("right")) {
      call.reply(Reply::reject(std::string(kChooseTwo)));
      return;
    }
  } catch (const ArgumentError& e) {
    call.reply(Reply::reject(e.text()));
    return;
  }
  run_on_pool(app, std::move(call), compare_copies_command);
}

}  // namespace brenza::scan::preview
