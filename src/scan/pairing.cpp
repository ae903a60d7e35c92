// What the photo and the media stages share: the kept record of a file, the recording of a pair against
// the pair cap and budget, and the handling of a file that cannot be fingerprinted.
#include "scan/pairing.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "scan/finalize.h"
#include "scan/scanner.h"

namespace brenza::scan {

namespace {

std::function<void(std::string_view)>& pairing_hook() {
  // A function-local static: created on first use and shared by both stages for the whole process.
  static std::function<void(std::string_view)> hook;
  return hook;
}

}  // namespace

// Passing an empty function removes the hook.
void set_pairing_hook(std::function<void(std::string_view)> hook) { pairing_hook() = std::move(hook); }

void at_pairing_hook(std::string_view where) {
  // Nothing happens when no hook is set.
  if (pairing_hook()) pairing_hook()(where);
}

PairingBudget pairing_budget(const Options& options, std::uint64_t fixed_cost, std::uint64_t checkpoint_every,
                             std::uint64_t visit_limit) {
  PairingBudget budget;
  constexpr std::uint64_t kQuarterMib = 262'144;
  // 262,144 bytes is a quarter MiB, so indexLimitMib 256 gives a limit of 67,108,864 bytes; the
  // guard saturates at UINT64_MAX instead of letting the product wrap.
  budget.limit = options.indexLimitMib > UINT64_MAX / kQuarterMib ? UINT64_MAX : options.indexLimitMib * kQuarterMib;
  budget.fixed = fixed_cost;
  budget.checkpoint_every = checkpoint_every;
  budget.visit_limit = visit_limit;
  return budget;
}

EngineStatus count_visit(EngineContext& ctx, PairingBudget& budget, bool& over) {
  ++budget.visits;
  // checkpoint_every must not be zero; with 64, checkpoints fall at visits 64, 128 and so on.
  if (budget.visits % budget.checkpoint_every == 0) {
    if (auto stop = scan_checkpoint(ctx)) return stop;
  }
  // The visit that first exceeds the limit sets over: with 180,000, visit 180,001 is the first one
  // refused.
  over = budget.visits > budget.visit_limit;
  if (over) ctx.status.photoLimit = true;
  return std::nullopt;
}

ResultFile kept_record(EngineContext& ctx, const ScanCandidate& candidate, std::string candidate_path,
                       const OpenedFacts& probe, std::uint64_t id) {
  ResultFile file;
  const fs::path path(std::move(candidate_path));
  file.warning = file_warnings(ctx, path, candidate.folder, probe.attributes, probe.links);
  file.eligible = eligible_for_removal(path, probe.attributes, probe.index_known);
  file.stamp = candidate.stamp;
  file.changed_ticks = candidate.changed_ticks;
  file.index_known = probe.index_known;
  file.file_index = probe.file_index;
  file.volume = probe.volume;
  file.id = static_cast<std::uint32_t>(id);  // fewer kept files than the index budget could ever hold
  file.links = probe.links;
  file.path = path.native();
  // A path that is not valid UTF-8 keeps its raw bytes and also gets a display form.
  if (!platform::is_valid_utf8(file.path)) file.set_display_path(platform::display_path(path));
  return file;
}

bool append_pair(EngineContext& ctx, PairingBudget& budget, const ResultFile& earlier, const ResultFile& current,
                 std::uint8_t score) {
  const std::uint64_t paths = saturating_add(earlier.path.size(), current.path.size());
  // The cost is three times the two paths' bytes plus the fixed part: paths of 40 and 60 bytes
  // with the media fixed cost of 1,024 add 1,324.
  const std::uint64_t cost = paths > UINT64_MAX / 3 ? UINT64_MAX : 3 * paths;
  // The cost is added before the check, so a refused pair still counts, and once the limit is
  // passed every later pair is refused.
  budget.cost = saturating_add(budget.cost, saturating_add(cost, budget.fixed));
  if (ctx.groups.size() >= kMaxPairs || budget.cost > budget.limit) {
    ctx.status.photoLimit = true;
    return false;
  }
  ResultGroup pair;
  pair.files = {earlier, current};
  pair.similarity = score;
  ctx.groups.push_back(std::move(pair));
  ctx.status.groups = saturating_add(ctx.status.groups, 1);
  return true;
}

EngineStatus drop_failed_file(EngineContext& ctx, const std::string& path, const EngineError& failure) {
  // A failed file still counts as done, so the progress can reach the stage's total.
  ctx.status.done = saturating_add(ctx.status.done, 1);
  // A cancel that arrives during the pause returns the interruption before the file's error is
  // recorded.
  if (wait_while_paused(*ctx.state)) return EngineError::interrupted();
  ctx.throttle_mark = ctx.clock.now();
  record_scan_error(ctx, fs::path(path), failure.error());
  return std::nullopt;
}

}  // namespace brenza::scan
