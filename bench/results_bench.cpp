// Paging a large finished result: times one results page (20 groups of one class) and one page of files
// over 100,000 stored groups, without and with folders hidden from review, as the page asks for them
// while the user moves through the pager.
//
//   brenza-results-bench [GROUPS] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scan/result_group.h"
#include "scan/results.h"
#include "scan/review.h"
#include "scan/scanner.h"

namespace {

using namespace brenza::scan;
using Clock = std::chrono::steady_clock;

// Deterministic groups of 2 to 5 copies spread over a photo library; about 3 % carry a warning.
std::vector<ResultGroup> make_groups(std::size_t count) {
  std::vector<ResultGroup> groups;
  groups.reserve(count);
  std::uint64_t seed = 20240601;
  auto next = [&] {
    // A linear congruential step over the 64-bit seed; wrapping on overflow is intended, and only
    // the upper 31 bits are returned, so every run with the same count builds the same groups.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  const char* libraries[] = {"/home/ana/Imágenes/Fotos", "/home/ana/Descargas", "/media/ana/Copia/Fotos",
                             "/home/ana/Documentos/Escaneos", "/srv/compartido/Fotos"};
  for (std::size_t g = 0; g < count; ++g) {
    ResultGroup& group = groups.emplace_back();
    // Group sizes run from 1,000 to 5,000,999 bytes.
    group.bytes = 1000 + next() % 5'000'000;
    // Two to five copies per group.
    const std::size_t copies = 2 + next() % 4;
    std::uint64_t singles = 0;
    for (std::size_t i = 0; i < copies; ++i) {
      ResultFile& file = group.files.emplace_back();
      // Each copy draws its own root, year (2010 to 2024) and month (1 to 12), so the copies of
      // one group usually sit in different folders.
      const std::string folder = std::string(libraries[next() % 5]) + "/" + std::to_string(2010 + next() % 15) + "/" +
                                 std::to_string(next() % 12 + 1);
      file.path = folder + "/IMG_" + std::to_string(g) + "_" + std::to_string(i) + ".jpg";
      file.id = static_cast<std::uint32_t>(i);
      // About one file in 20 has a second link; only files with a single link count toward what
      // deleting can recover.
      file.links = next() % 20 == 0 ? 2 : 1;
      if (file.links == 1) ++singles;
      file.stamp.modified_ticks = brenza::platform::ticks_from_time(1'600'000'000, 0);
      file.stamp.has_modified = true;
      file.eligible = true;
      // Each file has a 1 in 100 chance of a warning, so a group of n files carries at least one
      // with roughly n in 100 odds.
      if (next() % 100 < 1) file.warning = "La carpeta contiene ejecutables y bibliotecas de una aplicación.";
    }
    // Recoverable space is the bytes times the smaller of copies minus one and single-link files.
    // For example, 3 copies with one of them doubly linked gives min(2, 2) = 2 times the bytes,
    // and with two doubly linked it gives min(2, 1) = 1.
    group.recoverable = group.bytes * std::min<std::uint64_t>(copies - 1, singles);
  }
  return groups;
}

struct Timing {
  double median_ms = 0;
  double max_ms = 0;
};

template <class Fn>
Timing measure(int rounds, Fn&& fn) {
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // Sorted samples give ms[size/2] as the median, the upper middle one for even counts, and the
  // last sample as the max. With one round both figures are that one sample; main rejects zero
  // rounds, so ms is never empty.
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments that are not numbers parse as 0 and are rejected just below.
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
  if (count == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: brenza-results-bench [GROUPS>0] [ROUNDS>0]\n");
    return 2;
  }

  auto state = std::make_shared<ScanState>();
  auto groups = make_groups(count);
  std::size_t files = 0;
  for (const auto& g : groups) files += g.files.size();
  // Classification is timed once, before the groups are moved into the shared state.
  const Timing classify = measure(1, [&] {
    for (auto& g : groups) classify_group(g);
  });
  {
    std::lock_guard lock(state->results_lock);
    state->result_groups = std::move(groups);
  }
  {
    // The scan is marked finished before any page is asked for.
    std::lock_guard lock(state->control_lock);
    state->set_control(ScanControl::finished);
  }

  // The first page supplies the personal and attention group counts that the later requests use to
  // place their offsets.
  auto first = results_page(*state, 0, false);
  if (!first) return 1;
  const std::uint64_t personal = first->personal;
  const std::uint64_t attention = first->attention;
  std::printf("%zu groups, %zu files (%llu personal, %llu attention groups); classes set in %.1f ms\n", count, files,
              static_cast<unsigned long long>(personal), static_cast<unsigned long long>(attention),
              classify.median_ms);
  std::printf("%-44s %12s %12s %8s\n", "request", "median ms", "max ms", "total");

  auto run = [&](const char* label) {
    struct Request {
      const char* name;
      bool attention;
      std::uint64_t offset;
    };
    // Pages hold 20 groups, so the last page starts 20 before the end. For example, 90,000
    // personal groups give offset 89,980; with 20 or fewer the offset is 0.
    const Request requests[] = {
        {"personal, first page", false, 0},
        {"personal, middle page", false, personal / 2},
        {"personal, last page", false, personal > 20 ? personal - 20 : 0},
        {"attention, first page", true, 0},
    };
    for (const auto& req : requests) {
      std::uint64_t total = 0;
      // Only the last round's total is kept for the printed row.
      const Timing t = measure(rounds, [&] { total = results_page(*state, req.offset, req.attention)->total; });
      std::printf("%-44s %12.2f %12.2f %8llu\n", (std::string(label) + ": " + req.name).c_str(), t.median_ms,
                  t.max_ms, static_cast<unsigned long long>(total));
    }
    // Asks for the files of the group in the middle of the stored list, from offset 0.
    const Timing t = measure(rounds, [&] { (void)files_page(*state, count / 2, 0); });
    std::printf("%-44s %12.2f %12.2f %8s\n", (std::string(label) + ": files of one group").c_str(), t.median_ms,
                t.max_ms, "-");
  };

  run("no hidden folder");
  {
    std::lock_guard lock(state->review_lock);
    for (const char* folder : {"/home/ana/Descargas", "/media/ana/Copia/Fotos/2015", "/srv/compartido",
                               "/home/ana/Imágenes/Fotos/2012/3", "/home/otra", "/tmp"}) {
      add_review_exclusion(state->review_exclusions, folder);
    }
  }
  // Six folders are hidden at this point.
  run("6 hidden folders");
  {
    // Many small folders hidden one by one, as a user reviewing month by month might.
    std::lock_guard lock(state->review_lock);
    // Four years times ten months adds 40 folders, making 46 hidden in all.
    for (int year = 2010; year < 2014; ++year) {
      for (int month = 1; month <= 10; ++month) {
        add_review_exclusion(state->review_exclusions,
                             "/home/ana/Documentos/Escaneos/" + std::to_string(year) + "/" + std::to_string(month));
      }
    }
  }
  run("46 hidden folders");
  return 0;
}
