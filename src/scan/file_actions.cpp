/*
 * Moves one file of a finished scan's result group to quarantine or to the trash, and only after
 * proving that another independent copy is still in place. file_action_job copies the target and
 * the optional kept file out of the group under the results lock, then hands them to
 * similar_action or exact_action. Each of these checks the target, finds or checks the kept copy,
 * and re-checks both just before acting. It then moves the file through run_action and updates the
 * group and the status counters under the results and status locks. run_action checks both files
 * again after the move and undoes it when either one changed.
 */
#include "scan/file_actions.h"

#include "platform/identity.h"
#include "platform/mounts.h"
#include "platform/volume_id.h"
#include "scan/action_points.h"
#include "scan/file_operation.h"
#include "scan/preview/unchanged.h"
#include "scan/quarantine/move.h"
#include "scan/recycle/checks.h"
#include "scan/recycle/trash.h"
#include "scan/review.h"
#include "scan/scanner.h"

namespace brenza::scan {

namespace {

Error message(std::string_view text) { return Error::message(std::string(text)); }

// The reply joins two texts: the action's own change notice, followed by the platform's
// file-changed text.
Error target_changed() {
  return Error::message(std::string(kChangedDuringAction) + std::string(platform::kFileChanged));
}

// Reads the exclusions under review_lock; a path hidden from review is refused as the target and
// also as the kept file.
bool hidden_from_review(ScanState& state, const std::string& display_path) {
  std::lock_guard lock(state.review_lock);
  return is_review_excluded(state.review_exclusions, display_path);
}

// Where an action left the file when the re-check after the move found a change: `lost`, nowhere of its
// own (another program saved over its place as it moved back, and its bytes could not be written back).
enum class Outcome { done, undone, left_there, lost };

// Moves the file to its destination and checks both files again; a change puts the file back.
template <class Move>
Outcome act_and_recheck(Move& move, platform::IdentityProbe& target, std::uint32_t target_links,
                        const platform::IdentityProbe& kept, std::uint32_t kept_links, bool& target_ok,
                        std::string& lost_why) {
  // Both re-checks always run, so target_ok can tell the caller whether the target itself changed
  // or only the kept copy did.
  target_ok = recycle::recheck_moved(target, target_links).ok();
  const bool kept_ok = recycle::recheck_kept(kept, kept_links).ok();
  if (target_ok && kept_ok) return Outcome::done;
  // An undo error means the file is lost; true means it is back at its place, and false means it
  // stayed at the destination.
  auto undone = move.undo(target);
  if (!undone) {
    lost_why = undone.error().display();
    return Outcome::lost;
  }
  return *undone ? Outcome::undone : Outcome::left_there;
}

// Runs the action on the proven pair (target and kept copy). On success the file is gone from its place.
Result<bool> run_action(const platform::DataFolder& data, const FileActionRequest& request, const ResultFile& target,
                        platform::IdentityProbe& probe, const ResultFile& kept_record,
                        const platform::IdentityProbe& kept, std::string_view copy_gone) {
  Outcome outcome;
  bool target_ok = true;
  std::string lost_why;
  if (request.destination == Destination::quarantine) {
    auto moved = quarantine::quarantine_move(data, target, probe);
    if (!moved) return moved.error();
    outcome = act_and_recheck(*moved, probe, target.links, kept, kept_record.links, target_ok, lost_why);
    if (outcome == Outcome::left_there) return message(kLeftInQuarantine);
    if (outcome == Outcome::lost) return Error::message(std::string(kLostFromQuarantine) + lost_why);
  } else {
    auto moved = recycle::move_to_trash(data, target, request.acknowledge, probe);
    if (!moved) return moved.error();
    outcome = act_and_recheck(*moved, probe, target.links, kept, kept_record.links, target_ok, lost_why);
    // A trash move is committed whenever the file did not come back to its place (done, lost or
    // left there), and never after an undo.
    if (outcome == Outcome::done) moved->commit();
    if (outcome == Outcome::lost) {
      moved->commit();
      return Error::message(std::string(kLostFromTrash) + lost_why);
    }
    if (outcome == Outcome::left_there) {
      moved->commit();
      return message(kLeftInTrash);
    }
  }
  // After an undo with an unchanged target, it was the kept copy that changed, so the reply is the
  // caller's copy-gone text.
  if (outcome == Outcome::undone) return target_ok ? message(copy_gone) : target_changed();
  return true;
}

// Subtracts and stops at zero: a value of 1 lowered by 3 gives 0.
void lower(std::uint64_t& value, std::uint64_t by) { value = value < by ? 0 : value - by; }

// After an exact group lost the file: the group and the status counters.
void account_exact_removal(ScanState& state, const FileActionRequest& request) {
  // results_lock is taken before status_lock, in the same order as account_similar_removal.
  std::lock_guard results(state.results_lock);
  std::lock_guard status_lock(state.status_lock);
  ScanStatus& status = state.status_snapshot;
  ResultGroup& group = state.result_groups.at(request.group);
  const std::uint64_t old = group.recoverable;
  remove_group_file(group, request.file);
  // A group counts only while it holds two files: removing one of a pair leaves one file and
  // lowers the group count.
  if (group.files.size() < 2) lower(status.groups, 1);
  lower(status.duplicates, 1);
  const std::uint64_t now = group_recoverable_bytes(group, status.possibleOnly);
  // The group's old share is taken away and its new one added: a status of 300 with an old share
  // of 200 and a new one of 100 gives 200.
  status.recoverable = saturating_add(status.recoverable < old ? 0 : status.recoverable - old, now);
  classify_group(group);
}

// After a similar pair lost the file: every pair that holds it is emptied.
void account_similar_removal(ScanState& state, const FileActionRequest& request) {
  std::lock_guard results(state.results_lock);
  std::lock_guard status_lock(state.status_lock);
  std::uint64_t emptied = 0;
  // Every group holding the file is emptied, and the group count drops by the number of groups
  // emptied.
  for (auto& group : state.result_groups) {
    const bool holds = std::any_of(group.files.begin(), group.files.end(),
                                   [&](const ResultFile& f) { return f.id == request.file; });
    if (!holds) continue;
    group.files.clear();
    classify_group(group);
    ++emptied;
  }
  lower(state.status_snapshot.groups, emptied);
}

Result<void> similar_action(const platform::DataFolder& data, ScanState& state, const FileActionRequest& request, const ResultFile& target,
                            const std::optional<ResultFile>& kept) {
  // Similar pairs go only to quarantine, and they need a chosen kept file that is visible in
  // review.
  if (request.destination == Destination::trash) return message(kSimilarOnlyQuarantine);
  if (!kept) return message(kChooseKept);
  if (hidden_from_review(state, kept->display_path())) return message(kKeptHidden);
  auto probe = recycle::check_quarantine_source(target, request.acknowledge);
  if (!probe) return probe.error();
  auto kept_probe = preview::check_file_unchanged(*kept);
  if (!kept_probe) return kept_probe.error();
  // A kept file elsewhere than on a fixed disk may be this very file seen through another file system.
  if (!kept_probe->index_known || !platform::is_fixed_drive_path(kept->path) ||
      (kept_probe->volume == probe->volume && kept_probe->file_index == probe->file_index)) {
    return message(kNotIndependent);
  }
  action_point(kPointProved);
  // Time passes between the proof and the move, so the target and the kept file are checked once
  // more here.
  if (!platform::recheck_unchanged(*probe)) return target_changed();
  if (!recycle::recheck_kept(*kept_probe, kept->links)) return message(kNotIndependent);
  auto done = run_action(data, request, target, *probe, *kept, *kept_probe, kNotIndependent);
  if (!done) return done.error();
  account_similar_removal(state, request);
  return {};
}

Result<void> exact_action(const platform::DataFolder& data, ScanState& state, const FileActionRequest& request, const ResultFile& target,
                          std::size_t count) {
  // The source check depends on the destination; either one gives the target's identity probe,
  // which is used for every later re-check.
  auto probe = request.destination == Destination::quarantine
                   ? recycle::check_quarantine_source(target, request.acknowledge)
                   : recycle::check_recycle_source(target, request.acknowledge);
  if (!probe) return probe.error();
  const std::string_view copy_gone = request.keep ? kKeptCopyGone : kNoIdenticalCopy;
  // The group is read again under the lock at each position because it can change between steps;
  // if it has shrunk below the position, the search stops.
  for (std::size_t position = 0; position < count; ++position) {
    ResultFile candidate;
    {
      std::lock_guard lock(state.results_lock);
      const ResultGroup& group = state.result_groups.at(request.group);
      if (position >= group.files.size()) break;
      candidate = snapshot_result_file(group.files[position]);
    }
    // The target is skipped, and when keep is given, so is every file but that one.
    if (candidate.id == request.file || (request.keep && candidate.id != *request.keep)) continue;
    // A copy that is not on a fixed disk may be this very file seen through another file system (a
    // network share or a FUSE view of a local folder): it proves nothing.
    if (!platform::is_fixed_drive_path(candidate.path)) continue;
    auto proof = recycle::verify_identical_copy(*probe, candidate);
    if (proof.outcome != recycle::CopyProof::Outcome::identical) {
      // A proof that failed because the file itself changed meanwhile says so, not that no copy is left.
      if (!platform::recheck_unchanged(*probe)) return target_changed();
      continue;
    }
    action_point(kPointProved);
    if (!platform::recheck_unchanged(*probe)) return target_changed();
    // A proven copy that changed since its proof is passed over, and the next candidate is tried.
    if (!recycle::recheck_kept(proof.copy, candidate.links)) continue;
    auto done = run_action(data, request, target, *probe, candidate, proof.copy, copy_gone);
    if (!done) return done.error();
    account_exact_removal(state, request);
    return {};
  }
  // When no copy is proven: kKeptCopyGone if keep was given (also when keep named no member of the
  // group), kNoIdenticalCopy otherwise.
  return message(copy_gone);
}

Reply file_action_command(App& app, const Args& args, Destination destination) {
  FileActionRequest request;
  request.id = args.u64("id");
  request.group = args.u64("group");
  request.file = args.u64("file");
  request.acknowledge = args.boolean("acknowledge");
  request.keep = args.optional_u64("keep");
  request.destination = destination;
  auto done = file_action_job(app, app.state<Scanner>(), request);
  if (!done) return Reply::reject(done.error().display());
  return Reply::null();
}

}  // namespace

void remove_group_file(ResultGroup& group, std::uint64_t file) {
  std::erase_if(group.files, [&](const ResultFile& f) { return f.id == file; });
}

// Recoverable bytes are the group's size times the number of removable files, at most one less
// than the file count and at most the count of files with a single link. For example, three files
// with one of them hard-linked give min(2, 2) = 2 copies of the bytes. possible_only gives 0.
std::uint64_t group_recoverable_bytes(ResultGroup& group, bool possible_only) {
  std::uint64_t value = 0;
  if (!possible_only && !group.files.empty()) {
    std::uint64_t single = 0;
    for (const auto& f : group.files) single += f.links == 1;
    const std::uint64_t removable = std::min<std::uint64_t>(group.files.size() - 1, single);
    // Saturates at UINT64_MAX instead of overflowing the product.
    value = removable != 0 && group.bytes > UINT64_MAX / removable ? UINT64_MAX : group.bytes * removable;
  }
  // The value is also stored in the group, where account_exact_removal reads it as the old share
  // next time.
  group.recoverable = value;
  return value;
}

Result<void> file_action_job(App& app, Scanner& scanner, const FileActionRequest& request) {
  // The file operation must start first; it stays held until this function returns.
  auto file_operation = begin_file_operation(app, scanner);
  if (!file_operation) return file_operation.error();
  auto found = find_scan(scanner, request.id);
  if (!found) return found.error();
  std::shared_ptr<ScanState> state = *found;
  // Only a finished scan's results can be acted on.
  if (!state->finished()) return message(kWaitForAnalysis);

  ResultFile target;
  std::optional<ResultFile> kept;
  std::size_t count = 0;
  bool similar = false;
  {
    std::lock_guard lock(state->results_lock);
    if (request.group >= state->result_groups.size()) return message(kNoExtraCopy);
    const ResultGroup& group = state->result_groups[request.group];
    if (group.files.size() < 2) return message(kNoExtraCopy);
    auto is = [](std::uint64_t id) { return [id](const ResultFile& f) { return f.id == id; }; };
    auto it = std::find_if(group.files.begin(), group.files.end(), is(request.file));
    if (it == group.files.end()) return message(kFileNotInResult);
    target = snapshot_result_file(*it);
    // A keep equal to the target is ignored, and a keep not in the group leaves kept empty, which
    // similar_action refuses.
    if (request.keep && *request.keep != request.file) {
      auto k = std::find_if(group.files.begin(), group.files.end(), is(*request.keep));
      if (k != group.files.end()) kept = snapshot_result_file(*k);
    }
    count = group.files.size();
    // A group with a similarity value is a similar pair; all other groups are exact.
    similar = group.similarity.has_value();
  }
  if (hidden_from_review(*state, target.display_path())) return message(kTargetHidden);
  if (similar) return similar_action(file_operation->data_folder(), *state, request, target, kept);
  return exact_action(file_operation->data_folder(), *state, request, target, count);
}

Reply quarantine_file_command(App& app, const CommandCall&, const Args& args) {
  return file_action_command(app, args, Destination::quarantine);
}

Reply recycle_file_command(App& app, const CommandCall&, const Args& args) {
  return file_action_command(app, args, Destination::trash);
}

}  // namespace brenza::scan
