// The body of one scan.
#include "scan/engine.h"

#include "scan/walk.h"

namespace brenza::scan {

// Until the comparison stages exist, a scan reports what it enumerated and claims no results.
inline constexpr std::string_view kDetectionUnavailable =
    "Esta versión aún no compara el contenido de los archivos: el análisis se detuvo tras la enumeración.";

EngineStatus run_engine(EngineContext& ctx, const Options& options) {
  std::vector<ScanCandidate> candidates;
  if (auto stop = enumerate_candidates(ctx, options, candidates)) return stop;
  publish_progress(ctx, true);
  return EngineError::failure(Error::message(std::string(kDetectionUnavailable)));
}

}  // namespace brenza::scan
