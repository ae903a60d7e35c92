// The storage walk on its own, for the comparison with `find`:
//
//   brenza-storage-bench generate DIR FILES   writes a tree of FILES small files (and some empty folders)
//   brenza-storage-bench large|empty DIR      walks DIR with that tool and prints the report's counts
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "scan/utilities/storage_walk.h"

namespace {

namespace fs = std::filesystem;
using brenza::scan::Kind;
using brenza::scan::utilities::InspectionCell;
using brenza::scan::utilities::inspect_walk;

int generate(const fs::path& root, unsigned long files) {
  // 100 files per folder, 20 folders per level, so the tree is a few levels deep like a user's folders.
  std::uint64_t state = 20240601;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (unsigned long i = 0; i < files; ++i) {
    const unsigned long folder = i / 100;
    fs::path dir = root / ("d" + std::to_string(folder % 20)) / ("e" + std::to_string(folder / 20 % 20)) /
                   ("f" + std::to_string(folder / 400));
    if (i % 100 == 0) {
      fs::create_directories(dir);
      if (folder % 7 == 0) fs::create_directories(dir / "vacia" / "tambien");
    }
    std::ofstream out(dir / ("archivo-" + std::to_string(i) + ".dat"), std::ios::binary);
    out << std::string(static_cast<std::size_t>(next() % 512), 'x');
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "generate") return generate(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (argc != 3 || (std::string(argv[1]) != "large" && std::string(argv[1]) != "empty")) {
    std::fprintf(stderr, "usage: brenza-storage-bench generate DIR FILES | large DIR | empty DIR\n");
    return 2;
  }
  brenza::scan::InspectionOptions options;
  options.kind = std::string(argv[1]) == "large" ? Kind::large : Kind::empty;
  options.roots = {fs::path(argv[2])};
  options.recursive = true;
  InspectionCell cell;
  auto report = inspect_walk(options, cell);
  std::printf("files %llu folders %llu matched %llu errors %llu entries %llu\n",
              static_cast<unsigned long long>(report.files), static_cast<unsigned long long>(report.folders),
              static_cast<unsigned long long>(report.matched), static_cast<unsigned long long>(report.errors),
              static_cast<unsigned long long>(cell.progress.load()));
  return report.errors == 0 ? 0 : 1;
}
