// The media stage. Files are analysed in path order by the media tools; each is compared only with the
// kept files whose durations lie within a tolerance of its own, found through a map keyed by whole
// seconds, and then kept under its own key.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "platform/file_reader.h"
#include "scan/media/media.h"
#include "scan/pairing.h"
#include "scan/sort.h"

namespace brenza::scan {

namespace {

struct KeptMedia {
  ResultFile file;
  media::MediaFingerprint fingerprint;
};

// Kept files by the whole seconds of their duration, each key's files in the order they were kept.
using DurationMap = std::map<std::uint32_t, std::vector<KeptMedia>>;

double duration_tolerance(double seconds) { return std::clamp(0.02 * seconds, 0.35, 2.5); }

std::uint32_t duration_key(double seconds) {
  const double whole = std::floor(std::max(seconds, 0.0));
  return whole >= 4'294'967'295.0 ? UINT32_MAX : static_cast<std::uint32_t>(whole);
}

// Compares the new file with the kept files of close durations and records the similar pairs. Stops at a
// limit (photoLimit set); returns only the interruption of a cancel.
EngineStatus search_media_pairs(EngineContext& ctx, PairingBudget& budget, const DurationMap& kept,
                                const KeptMedia& current) {
  const double d = current.file.media->duration;
  const double tolerance = duration_tolerance(d);
  const auto last = kept.upper_bound(duration_key(d + tolerance));
  for (auto key = kept.lower_bound(duration_key(d - tolerance)); key != last; ++key) {
    for (const KeptMedia& other : key->second) {
      bool over = false;
      if (auto stop = count_visit(ctx, budget, over)) return stop;
      if (over) return std::nullopt;
      const double d2 = other.file.media->duration;
      if (!(std::fabs(d - d2) <= duration_tolerance(std::min(d, d2)))) continue;
      const auto similar = media::compare_media_fingerprints(current.fingerprint, other.fingerprint);
      if (!similar.similar) continue;
      if (!append_pair(ctx, budget, other.file, current.file, similar.score)) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

EngineStatus run_media_pairing(EngineContext& ctx, const Options& options, std::vector<ScanCandidate> candidates) {
  // The tools come first: without them no media scan can run, even over folders without media.
  auto found = media::media_tools();
  if (auto* failure = std::get_if<std::string>(&found)) return EngineError::failure(Error::message(*failure));
  const media::MediaTools& tools = **std::get_if<const media::MediaTools*>(&found);
  if (auto unusable = media::check_media_tools_start(tools, ctx)) return unusable;
  const MediaKind kind = *options.mediaKind;

  sort_by_path_in(ctx.names, candidates);
  start_stage(ctx, ScanStage::mediasampling, candidates.size());
  at_pairing_hook("mediasampling");

  PairingBudget budget = pairing_budget(options, kMediaPairFixedCost, kMediaCheckpointEvery, kMediaVisitLimit);
  DurationMap kept;
  SeenIdentities seen;
  std::uint64_t sequence = 0;

  for (auto& candidate : candidates) {
    if (ctx.status.photoLimit) return std::nullopt;  // the rest is left uncounted
    std::optional<media::MediaTrack> track;
    OpenedFacts opened;
    bool ok = false;
    std::string path = candidate_path(ctx, candidate);
    const auto stop = process_file(ctx, path, ok, [&]() -> EngineStatus {
      auto file = platform::FileReader::open(path, candidate.stamp.expanded(), candidate.changed_ticks);
      if (!file) return EngineError::failure(file.error());
      opened = OpenedFacts::of(file->probe());
      if (opened.index_known && seen.contains(opened.identity())) return std::nullopt;  // another name, not analysed
      // The descriptor stays open until the tools are done with it.
      auto result = media::analyze_media_track(tools, file->probe().file.get(), path, candidate.stamp.size,
                                               kind, ctx);
      if (!result) return result.error();
      track = std::move(*result);
      return std::nullopt;
    });
    if (stop) return stop;
    if (!ok || !track) continue;
    if (opened.index_known) seen.insert(opened.identity());
    ctx.status.mediaRead = saturating_add(ctx.status.mediaRead, 1);

    KeptMedia current{kept_record(ctx, candidate, std::move(path), opened, sequence++), std::move(track->fingerprint)};
    current.file.media = std::move(track->info);
    if (auto ended = search_media_pairs(ctx, budget, kept, current)) return ended;
    const std::uint32_t key = duration_key(current.file.media->duration);
    kept[key].push_back(std::move(current));
    at_pairing_hook("kept");
  }
  return std::nullopt;
}

}  // namespace brenza::scan
