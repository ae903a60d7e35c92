// The body of one scan.
#include "scan/engine.h"

#include "scan/exact.h"
#include "scan/pairing.h"
#include "scan/walk.h"

namespace brenza::scan {

EngineStatus run_engine(EngineContext& ctx, const Options& options) {
  std::vector<ScanCandidate> candidates;
  if (auto stop = enumerate_candidates(ctx, options, candidates)) return stop;
  if (options.photoSimilarity) return run_photo_pairing(ctx, options, std::move(candidates));
  if (options.mediaKind) return run_media_pairing(ctx, options, std::move(candidates));
  return run_exact_detection(ctx, options, std::move(candidates));
}

}  // namespace brenza::scan
