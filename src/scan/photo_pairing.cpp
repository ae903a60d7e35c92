// The photo stage. Photos are read in path order; each is fingerprinted, compared with the kept photos
// that share a byte of its hash at the same position (or, at the flexible level, differ from it there by
// one bit), and then kept and filed under its eight buckets.
#include <optional>

#include "scan/pairing.h"
#include "scan/photos/photos.h"
#include "scan/sort.h"

namespace brenza::scan {

namespace {

struct KeptPhoto {
  ResultFile file;
  photos::PhotoFingerprint fingerprint;
};

// A photo read in full and fingerprinted, with what its open file was.
struct ReadPhoto {
  photos::PhotoFingerprint fingerprint;
  OpenedFacts opened;
};

// Opens, reads and fingerprints one photo, with a control check before each chunk and after the
// fingerprint. A pause comes back as the pause signal: the photo is then read again from its start.
Result<ReadPhoto, EngineError> read_photo(EngineContext& ctx, const ScanCandidate& candidate, const std::string& path) {
  auto reader = photos::PhotoFileReader::open(path, candidate.stamp.expanded());
  if (!reader) return EngineError::failure(reader.error());
  for (bool more = true; more;) {
    if (auto signal = scan_control_check(ctx)) return *signal;
    auto chunk = reader->read_chunk();
    if (!chunk) return EngineError::failure(chunk.error());
    ctx.status.readBytes = saturating_add(ctx.status.readBytes, reader->last_chunk());
    at_pairing_hook("chunk");
    more = *chunk;
  }
  auto fingerprint = reader->finish();
  if (!fingerprint) return EngineError::failure(fingerprint.error());
  if (auto signal = scan_control_check(ctx)) return *signal;
  return ReadPhoto{*fingerprint, OpenedFacts::of(reader->probe())};
}

// Compares the new photo with every kept photo in its probe buckets and records the similar pairs. Stops at
// a limit (photoLimit set); returns only the interruption of a cancel.
EngineStatus search_photo_pairs(EngineContext& ctx, PairingBudget& budget, const photos::PhotoBuckets& buckets,
                                const std::vector<KeptPhoto>& kept, std::vector<std::uint64_t>& visited_for,
                                const KeptPhoto& current, std::uint64_t number, Similarity level) {
  for (const auto& key : photos::probe_keys(current.fingerprint.hash, level)) {
    const auto bucket = buckets.find(key);
    if (bucket == buckets.end()) continue;
    for (const std::uint64_t other : bucket->second) {
      bool over = false;
      if (auto stop = count_visit(ctx, budget, over)) return stop;
      if (over) return std::nullopt;
      // A photo can sit in several of the probed buckets: it is compared once.
      if (visited_for[other] == number + 1) continue;
      visited_for[other] = number + 1;
      const KeptPhoto& candidate = kept[other];
      const auto match = photos::compare_photo_fingerprints(current.fingerprint, candidate.fingerprint, level);
      if (!match.matched) continue;
      if (!append_pair(ctx, budget, candidate.file, current.file, match.score)) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

EngineStatus run_photo_pairing(EngineContext& ctx, const Options& options, std::vector<ScanCandidate> candidates) {
  const Similarity level = *options.photoSimilarity;
  sort_by_path_in(ctx.names, candidates);
  start_stage(ctx, ScanStage::photographing, candidates.size());
  at_pairing_hook("photographing");
  if (candidates.empty()) return std::nullopt;
  if (auto started = photos::start_image_library(); !started) return EngineError::failure(started.error());

  PairingBudget budget = pairing_budget(options, kPhotoPairFixedCost, kPhotoCheckpointEvery, kPhotoVisitLimit);
  std::vector<KeptPhoto> kept;
  std::vector<std::uint64_t> visited_for;  // per kept photo: 1 + the number of the last photo it was compared with
  photos::PhotoBuckets buckets;
  SeenIdentities seen;

  for (auto& candidate : candidates) {
    std::optional<ReadPhoto> read;
    bool ok = false;
    std::string path = candidate_path(ctx, candidate);
    const auto stop = process_file(ctx, path, ok, [&]() -> EngineStatus {
      auto attempt = read_photo(ctx, candidate, path);
      if (!attempt) return attempt.error();
      read = std::move(*attempt);
      return std::nullopt;
    });
    if (stop) return stop;
    if (!ok) continue;
    ctx.status.photosRead = saturating_add(ctx.status.photosRead, 1);
    if (ctx.status.photoLimit) continue;  // read and counted, but no longer compared nor kept
    const OpenedFacts& probe = read->opened;
    if (probe.index_known && !seen.insert(probe.identity()).second) continue;  // another name of a kept photo

    const std::uint64_t number = kept.size();
    KeptPhoto current{kept_record(ctx, candidate, std::move(path), probe, number), read->fingerprint};
    current.file.photo = photos::photo_info(current.fingerprint);
    if (auto ended = search_photo_pairs(ctx, budget, buckets, kept, visited_for, current, number, level)) return ended;
    photos::index_photo_hash(buckets, current.fingerprint, number);
    kept.push_back(std::move(current));
    visited_for.push_back(0);
    at_pairing_hook("kept");
  }
  return std::nullopt;
}

}  // namespace brenza::scan
