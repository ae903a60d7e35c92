// Runs a fuzz target without libFuzzer: once for each file given, and for each file of each folder given
// (in name order). Exits 0 once every input has run; a fault aborts as it would under the fuzzer. A folder
// without files is an error, so a replay of a missing corpus cannot pass unnoticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " FILE-OR-FOLDER...\n";
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path given = argv[i];
    std::error_code error;
    if (fs::is_directory(given, error)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(given)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      if (files.empty()) {
        std::cerr << given << ": no inputs\n";
        return 2;
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(given, error)) {
      inputs.push_back(given);
    } else {
      std::cerr << given << ": not found\n";
      return 2;
    }
  }
  for (const auto& path : inputs) {
    std::string bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    bool ok = in != nullptr;
    char buf[65536];
    while (ok) {
      const std::size_t n = std::fread(buf, 1, sizeof buf, in);
      bytes.append(buf, n);
      if (n < sizeof buf) {
        ok = std::ferror(in) == 0;
        break;
      }
    }
    if (in != nullptr) std::fclose(in);
    if (!ok) {
      std::cerr << path << ": cannot read\n";
      return 2;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << inputs.size() << " inputs ran\n";
  return 0;
}
