// The body of one scan.
#include "scan/engine.h"

#include "scan/exact.h"
#include "scan/pairing.h"
#include "scan/walk.h"

namespace brenza::scan {

EngineStatus run_engine(EngineContext& ctx, const Options& options) {
  std::vector<ScanCandidate> candidates;
  EngineStatus outcome = enumerate_candidates(ctx, options, candidates);
  if (!outcome) {
    if (options.photoSimilarity) {
      outcome = run_photo_pairing(ctx, options, std::move(candidates));
    } else if (options.mediaKind) {
      outcome = run_media_pairing(ctx, options, std::move(candidates));
    } else {
      outcome = run_exact_detection(ctx, options, std::move(candidates));
    }
  }
  // The results hold their own paths: the walk's names and folder facts go now, not with the scan.
  ctx.names.clear();
  std::vector<EngineContext::FolderFacts>().swap(ctx.folder_facts);
  return outcome;
}

}  // namespace brenza::scan
