// Similar video and audio benchmark (run by bench/media.sh, part of `make bench`).
//
//   brenza-media-bench analyze DIR [--runs N]
//       DIR/truth.txt lists the generated files, one per line: the kind ("video" or "audio"), the group
//       (files of one group are the same content; "-" marks content of its own) and the path under DIR.
//       The files of each kind lie in DIR/video and DIR/audio. For each kind:
//         - the similar-media scan runs through the engine over the kind's folder N times (default 3):
//           wall time, files per minute, the tools' CPU time, tool runs started, and the pairs found against
//           the ground truth (every run's pairs are checked; the figures are the median run's);
//         - every file is then analysed once more on its own, counting the tool runs each one started, with
//           one start-up sample of each sealed tool after each file (see startup_seconds): the start-up's
//           share of the analyses' wall time is the run counts times the median samples.
//       Prints markdown tables on standard output. Exits with 1 when a file needed more than eight tool runs
//       (loudly, on the error stream), when a scan failed or a generated file could not be analysed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "scan/engine.h"
#include "scan/media/media.h"

namespace fs = std::filesystem;
using namespace brenza;
using namespace brenza::scan;

namespace {

// The most tool runs one file may need: one probe and seven extractions.
constexpr std::uint64_t kMostRunsPerFile = 8;

using Clock = std::chrono::steady_clock;
using Pair = std::pair<std::string, std::string>;  // paths under DIR, the smaller first

[[noreturn]] void die(const std::string& text) {
  std::cerr << "brenza-media-bench: " << text << "\n";
  std::exit(2);
}

struct Entry {
  std::string kind;
  std::string group;
  std::string path;  // under DIR
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Pair ordered(std::string a, std::string b) {
  if (b < a) std::swap(a, b);
  return {std::move(a), std::move(b)};
}

struct ScanRun {
  double wall = 0;
  double tools_cpu = 0;
  std::uint64_t runs = 0;
  std::set<Pair> pairs;
  std::uint64_t analysed = 0;
  std::uint64_t errors = 0;
  std::vector<std::string> error_samples;
};

// One similar-media scan of `folder` through the engine, as a scan started from the page runs it, without
// the CPU limit.
ScanRun scan_folder(const fs::path& dir, const fs::path& folder, MediaKind kind) {
  Options options;
  options.roots = {*platform::check_no_reparse_ancestors(folder)};
  options.recursive = true;
  options.mediaKind = kind;
  options.filters.minCopies = 2;
  normalize_filters(options.filters);
  auto state = std::make_shared<ScanState>();
  EngineContext ctx(state, real_scan_clock(), 100);
  ctx.status.mediaKind = kind;

  ScanRun run;
  const std::uint64_t runs_before = media::media_tool_starts();
  const double cpu_before = children_cpu_seconds();
  const auto start = Clock::now();
  if (auto outcome = run_engine(ctx, options)) {
    die("the scan did not finish: " + (outcome->is_interrupted() ? std::string("interrupted") : outcome->error().display()));
  }
  run.wall = seconds_since(start);
  run.tools_cpu = children_cpu_seconds() - cpu_before;
  run.runs = media::media_tool_starts() - runs_before;
  run.analysed = ctx.status.mediaRead;
  run.errors = ctx.status.errors;
  run.error_samples = ctx.status.errorSamples;
  const fs::path root = *platform::check_no_reparse_ancestors(dir);
  for (const auto& group : ctx.groups) {
    if (group.files.size() != 2) die("a similar pair with " + std::to_string(group.files.size()) + " files");
    run.pairs.insert(ordered(fs::relative(group.files[0].path, root).string(),
                             fs::relative(group.files[1].path, root).string()));
  }
  return run;
}

// The start-up of a sealed tool: `-version` run from its sealed copy with the children's set-up, timed from
// just before the fork until the child was reaped, its output read to the end on this thread (no supervision
// poll). The run does no media work: what it measures is fork, exec, loading the tool and its libraries, and
// exit.
double startup_seconds(const media::VerifiedTool& tool, const std::string& name) {
  platform::ChildCommand command;
  command.program_fd = tool.program.memory.get();
  command.args = {name, "-version"};
  command.working_folder = tool.path.parent_path();
  const auto start = Clock::now();
  auto child = platform::start_child(command);
  if (!child) die("cannot start " + name + ": " + child.error().display());
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(child->output.get(), buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(name + " -version failed");
  return seconds_since(start);
}

struct PerFile {
  std::uint64_t most = 0;
  double mean = 0;
  std::uint64_t probes = 0;  // one per file: every analysis starts with the probe
  std::uint64_t runs = 0;
  double wall = 0;  // the analyses' own time, start-up samples left out
  std::vector<double> ffprobe_startups, ffmpeg_startups;
  std::vector<std::string> failures;
  std::vector<std::string> over;  // files that needed more than eight runs
};

// Every file analysed on its own, as the scan analyses it, counting the tool runs each one started; after
// each file, one start-up sample of each tool, so that the start-up figures and the analyses they are set
// against come from the same minutes of a shared machine.
PerFile count_runs_per_file(const media::MediaTools& tools, const fs::path& dir, const std::vector<Entry>& entries,
                            MediaKind kind) {
  PerFile result;
  auto state = std::make_shared<ScanState>();
  EngineContext ctx(state, real_scan_clock(), 100);
  for (const Entry& e : entries) {
    const fs::path path = dir / e.path;
    auto file = platform::open_regular_file(path);
    if (!file) die("cannot open " + path.string() + ": " + file.error().display());
    const std::uint64_t before = media::media_tool_starts();
    const auto start = Clock::now();
    auto track = media::analyze_media_track(tools, file->get(), path, fs::file_size(path), kind, ctx);
    result.wall += seconds_since(start);
    const std::uint64_t runs = media::media_tool_starts() - before;
    if (!track) result.failures.push_back(e.path + ": " + track.error().error().display());
    result.runs += runs;
    ++result.probes;
    result.most = std::max(result.most, runs);
    if (runs > kMostRunsPerFile) result.over.push_back(e.path + " (" + std::to_string(runs) + " runs)");
    result.ffprobe_startups.push_back(startup_seconds(tools.ffprobe, "ffprobe"));
    result.ffmpeg_startups.push_back(startup_seconds(tools.ffmpeg, "ffmpeg"));
  }
  result.mean = entries.empty() ? 0 : static_cast<double>(result.runs) / static_cast<double>(entries.size());
  return result;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string percent(double part, double whole) { return whole > 0 ? fixed(100.0 * part / whole, 1) + " %" : "n/a"; }

int int_option(int& i, int argc, char** argv) {
  if (i + 1 >= argc) die(std::string("missing value after ") + argv[i]);
  const int value = std::atoi(argv[++i]);
  if (value < 1) die(std::string("bad value for ") + argv[i - 1]);
  return value;
}

struct KindFigures {
  std::string kind;
  std::size_t files = 0;
  ScanRun median_run;
  std::vector<double> walls;
  PerFile per_file;
  std::size_t expected = 0, found = 0, hits = 0;
  std::vector<std::string> missed, wrong;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "analyze") {
    std::cerr << "usage: brenza-media-bench analyze DIR [--runs N]\n";
    return 2;
  }
  const fs::path dir = argv[2];
  int runs = 3;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs") runs = int_option(i, argc, argv);
    else die("unknown option " + arg);
  }

  std::ifstream truth(dir / "truth.txt");
  std::vector<Entry> entries;
  for (Entry e; truth >> e.kind >> e.group >> e.path;) entries.push_back(e);
  if (entries.empty()) die("no files listed in " + (dir / "truth.txt").string());

  auto found_tools = media::media_tools();
  if (auto* text = std::get_if<std::string>(&found_tools)) die(*text);
  const media::MediaTools& tools = *std::get<const media::MediaTools*>(found_tools);

  bool failed = false;
  std::vector<KindFigures> kinds;
  for (const auto& [kind_name, kind] : {std::pair{"video", MediaKind::video}, std::pair{"audio", MediaKind::audio}}) {
    KindFigures k;
    k.kind = kind_name;
    std::vector<Entry> mine;
    for (const Entry& e : entries) {
      if (e.kind == kind_name) mine.push_back(e);
    }
    k.files = mine.size();
    std::set<Pair> expected;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      for (std::size_t j = i + 1; j < mine.size(); ++j) {
        if (mine[i].group != "-" && mine[i].group == mine[j].group) expected.insert(ordered(mine[i].path, mine[j].path));
      }
    }
    k.expected = expected.size();

    std::vector<ScanRun> scans;
    for (int r = 0; r < runs; ++r) {
      std::cerr << "== " << kind_name << " scan, run " << r + 1 << " of " << runs << "\n";
      scans.push_back(scan_folder(dir, dir / kind_name, kind));
      const ScanRun& s = scans.back();
      if (s.errors != 0 || s.analysed != mine.size()) {
        std::cerr << "brenza-media-bench: the " << kind_name << " scan analysed " << s.analysed << " of " << mine.size()
                  << " files with " << s.errors << " errors\n";
        for (const auto& sample : s.error_samples) std::cerr << "  " << sample << "\n";
        failed = true;
      }
      if (r > 0 && s.pairs != scans.front().pairs) {
        std::cerr << "brenza-media-bench: the " << kind_name << " scan found other pairs in run " << r + 1 << "\n";
        failed = true;
      }
      k.walls.push_back(s.wall);
    }
    std::vector<std::size_t> order(scans.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scans[a].wall < scans[b].wall; });
    k.median_run = scans[order[order.size() / 2]];

    for (const Pair& p : k.median_run.pairs) {
      if (expected.count(p)) {
        ++k.hits;
      } else {
        k.wrong.push_back(p.first + " ~ " + p.second);
      }
    }
    k.found = k.median_run.pairs.size();
    for (const Pair& p : expected) {
      if (!k.median_run.pairs.count(p)) k.missed.push_back(p.first + " ~ " + p.second);
    }

    std::cerr << "== " << kind_name << ": tool runs of each file\n";
    k.per_file = count_runs_per_file(tools, dir, mine, kind);
    for (const auto& f : k.per_file.failures) {
      std::cerr << "brenza-media-bench: " << f << "\n";
      failed = true;
    }
    kinds.push_back(std::move(k));
  }

  // Scans.
  std::printf("| kind | files | scan wall s (median of %d) | all runs' wall s | files per minute | tools' CPU s | "
              "tool runs | runs per file: mean | runs per file: max |\n",
              runs);
  std::printf("|---|---:|---:|---|---:|---:|---:|---:|---:|\n");
  double all_wall = 0;
  std::size_t all_files = 0;
  for (const KindFigures& k : kinds) {
    std::string walls;
    for (double w : k.walls) walls += (walls.empty() ? "" : ", ") + fixed(w, 2);
    std::printf("| %s | %zu | %s | %s | %s | %s | %llu | %s | %llu |\n", k.kind.c_str(), k.files,
                fixed(k.median_run.wall, 2).c_str(), walls.c_str(),
                fixed(60.0 * static_cast<double>(k.files) / k.median_run.wall, 1).c_str(),
                fixed(k.median_run.tools_cpu, 2).c_str(), static_cast<unsigned long long>(k.median_run.runs),
                fixed(k.per_file.mean, 2).c_str(), static_cast<unsigned long long>(k.per_file.most));
    all_wall += k.median_run.wall;
    all_files += k.files;
  }
  std::printf("| both | %zu | %s | | %s | | | | |\n", all_files, fixed(all_wall, 2).c_str(),
              fixed(60.0 * static_cast<double>(all_files) / all_wall, 1).c_str());

  // Start-up.
  std::printf("\nStart-up of the sealed tools against the analyses' wall time, from the second pass (every file "
              "analysed on its own, one `-version` sample of each tool after each file):\n\n");
  std::printf("| kind | analyses' wall s | ffprobe runs | ffmpeg runs | ffprobe start-up ms (median) | "
              "ffmpeg start-up ms (median) | start-up s (runs × medians) | share of the wall time |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const KindFigures& k : kinds) {
    // Every analysis starts with exactly one probe; the other runs are ffmpeg's.
    const PerFile& f = k.per_file;
    const double probes = static_cast<double>(f.probes);
    const double mpegs = static_cast<double>(f.runs) - probes;
    const double probe_start = median(f.ffprobe_startups), mpeg_start = median(f.ffmpeg_startups);
    const double start_up = probes * probe_start + mpegs * mpeg_start;
    std::printf("| %s | %s | %.0f | %.0f | %s | %s | %s | %s |\n", k.kind.c_str(), fixed(f.wall, 2).c_str(), probes,
                mpegs, fixed(1000 * probe_start, 1).c_str(), fixed(1000 * mpeg_start, 1).c_str(),
                fixed(start_up, 2).c_str(), percent(start_up, f.wall).c_str());
  }

  // Pairs.
  std::printf("\nPairs found by the median scan against the generator's ground truth (all pairs within a group):\n\n");
  std::printf("| kind | pairs in the ground truth | found | true | missed | false |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const KindFigures& k : kinds) {
    std::printf("| %s | %zu | %zu | %zu | %zu | %zu |\n", k.kind.c_str(), k.expected, k.found, k.hits, k.missed.size(),
                k.wrong.size());
  }
  for (const KindFigures& k : kinds) {
    for (const auto& m : k.missed) std::printf("- missed: %s\n", m.c_str());
    for (const auto& w : k.wrong) std::printf("- false: %s\n", w.c_str());
  }
  std::fflush(stdout);

  for (const KindFigures& k : kinds) {
    if (!k.per_file.over.empty()) {
      std::cerr << "\nbrenza-media-bench: FAILED: " << k.kind << " files needed more than " << kMostRunsPerFile
                << " tool runs:\n";
      for (const auto& o : k.per_file.over) std::cerr << "  " << o << "\n";
      failed = true;
    }
  }
  return failed ? 1 : 0;
}
