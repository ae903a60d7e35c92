// brenza-bench: runs the exact-duplicate engine on one folder, without pages or host, and prints the groups
// it found: one group per block, one absolute path per line, paths in path order, groups ordered by their
// first path, blocks separated by one empty line. It runs the two halves of an exact scan (the walk, then
// exact detection) itself, so that it links only the engine's code: the similar-pairing code and its image
// and media libraries are never loaded, and the memory measured is the engine's.
//   brenza-bench --mode standard|deep|quick <folder>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "platform/files.h"
#include "scan/engine.h"
#include "scan/exact.h"
#include "scan/walk.h"
#include "scan/scanner.h"
#include "scan/sort.h"

using namespace brenza;
using namespace brenza::scan;

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "--mode") != 0) {
    std::fprintf(stderr, "uso: brenza-bench --mode standard|deep|quick <carpeta>\n");
    return 2;
  }
  Options options;
  const std::string mode = argv[2];
  if (mode == "standard") {
    options.mode = Mode::standard;
  } else if (mode == "deep") {
    options.mode = Mode::deep;
  } else if (mode == "quick") {
    options.mode = Mode::quick;
  } else {
    std::fprintf(stderr, "brenza-bench: modo desconocido: %s\n", argv[2]);
    return 2;
  }
  auto root = platform::check_no_reparse_ancestors(argv[3]);
  if (!root) {
    std::fprintf(stderr, "brenza-bench: %s\n", root.error().display().c_str());
    return 1;
  }
  options.roots = {*root};
  options.recursive = true;
  options.indexLimitMib = 1024;
  options.filters.minCopies = 2;
  normalize_filters(options.filters);

  auto state = std::make_shared<ScanState>();
  EngineContext ctx(state, real_scan_clock(), 100);
  ctx.status.possibleOnly = options.mode == Mode::quick;
  std::vector<ScanCandidate> candidates;
  EngineStatus outcome = enumerate_candidates(ctx, options, candidates);
  if (!outcome) outcome = run_exact_detection(ctx, options, std::move(candidates));
  if (outcome) {
    std::fprintf(stderr, "brenza-bench: el análisis no terminó: %s\n",
                 outcome->is_interrupted() ? "cancelado" : outcome->error().display().c_str());
    return 1;
  }
  for (auto& group : ctx.groups) sort_by_path_order(group.files);
  std::sort(ctx.groups.begin(), ctx.groups.end(), [](const ResultGroup& a, const ResultGroup& b) {
    return compare_paths(a.files.front().path, b.files.front().path) < 0;
  });
  // Written group by group through the stream's buffer: the output is never held whole in memory.
  bool first = true;
  for (const auto& group : ctx.groups) {
    if (!first) std::fputc('\n', stdout);
    first = false;
    for (const auto& file : group.files) {
      std::fwrite(file.path.data(), 1, file.path.size(), stdout);
      std::fputc('\n', stdout);
    }
  }
  std::fprintf(stderr, "grupos %zu, errores %llu, leídos %llu bytes\n", ctx.groups.size(),
               static_cast<unsigned long long>(ctx.status.errors),
               static_cast<unsigned long long>(ctx.status.readBytes));
  return 0;
}
