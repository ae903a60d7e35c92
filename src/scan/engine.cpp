// The body of one scan.
#include "scan/engine.h"

#include "scan/exact.h"
#include "scan/walk.h"

namespace brenza::scan {

// Similar photos and similar media are compared by stages this version does not have yet; such a scan
// ends after the walk without claiming results it did not compute.
inline constexpr std::string_view kSimilarUnavailable =
    "Esta versión aún no compara fotografías ni audio o vídeo similares: el análisis se detuvo tras la "
    "enumeración.";

EngineStatus run_engine(EngineContext& ctx, const Options& options) {
  std::vector<ScanCandidate> candidates;
  if (auto stop = enumerate_candidates(ctx, options, candidates)) return stop;
  if (options.photoSimilarity || options.mediaKind) {
    publish_progress(ctx, true);
    return EngineError::failure(Error::message(std::string(kSimilarUnavailable)));
  }
  return run_exact_detection(ctx, options, std::move(candidates));
}

}  // namespace brenza::scan
