// Photo fingerprint benchmark (run by bench/photos.sh, part of `make bench`).
//
//   brenza-photos-bench generate DIR [--photos N] [--width W] [--height H] [--seed S]
//       Writes N JPEG photos into DIR in groups of four: an original; the same picture stored turned a
//       quarter and tagged with the EXIF orientation that shows it upright again; the original
//       re-encoded at a lower quality; the original resized to 3/4. DIR/truth.txt lists every file with
//       its group: the ground truth of which photos are similar.
//   brenza-photos-bench fingerprint DIR
//       Fingerprints every photo of DIR/truth.txt through the program's checked read, then pairs them at
//       each similarity level through the bucket index and the comparison, and prints the pairs found
//       against the ground truth. Prints the fingerprinting time on its own line ("fingerprint-seconds").
#include <fcntl.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/identity.h"
#include "scan/photos/photos.h"

namespace fs = std::filesystem;
using namespace brenza;
using namespace brenza::scan;

namespace {

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

[[noreturn]] void die(const std::string& text) {
  std::cerr << "brenza-photos-bench: " << text;
  if (vips_error_buffer()[0] != '\0') std::cerr << ": " << vips_error_buffer();
  std::cerr << "\n";
  std::exit(2);
}

// `out` by reference: it is read only after the call that fills it has run.
Image check(int rc, VipsImage*& out, const char* what) {
  if (rc != 0) die(what);
  return Image(std::exchange(out, nullptr));
}

// A photo-like picture: smooth colour fields (noise enlarged from a small grid) with grain on top.
Image synthesise(int width, int height, int seed) {
  VipsImage* out = nullptr;
  std::vector<Image> bands;
  for (int b = 0; b < 3; ++b) {
    bands.push_back(check(vips_gaussnoise(&out, 8, 6, "sigma", 70.0, "mean", 128.0, "seed", seed * 3 + b + 1, nullptr),
                          out, "noise"));
  }
  VipsImage* joined_in[3] = {bands[0].get(), bands[1].get(), bands[2].get()};
  Image joined = check(vips_bandjoin(joined_in, &out, 3, nullptr), out, "bandjoin");
  Image smooth = check(vips_resize(joined.get(), &out, width / 8.0, "vscale", height / 6.0, "kernel",
                                   VIPS_KERNEL_CUBIC, nullptr),
                       out, "resize");
  Image grain = check(vips_gaussnoise(&out, width, height, "sigma", 6.0, "mean", 0.0, "seed", seed + 7919, nullptr),
                      out, "grain");
  Image sum = check(vips_add(smooth.get(), grain.get(), &out, nullptr), out, "add");
  Image cast = check(vips_cast_uchar(sum.get(), &out, nullptr), out, "cast");
  Image cropped = check(vips_crop(cast.get(), &out, 0, 0, width, height, nullptr), out, "crop");
  return check(vips_copy(cropped.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), out, "copy");
}

void save_jpeg(VipsImage* image, const fs::path& path, int quality) {
  if (vips_jpegsave(image, path.c_str(), "Q", quality, nullptr) != 0) die("jpegsave " + path.string());
}

int generate(const fs::path& dir, int photos, int width, int height, int seed) {
  fs::create_directories(dir);
  std::ofstream truth(dir / "truth.txt");
  int written = 0;
  for (int group = 0; written < photos; ++group) {
    Image picture = synthesise(width, height, seed * 1000 + group);
    // Keep the picture in memory once: it feeds four files.
    VipsImage* out = vips_image_copy_memory(picture.get());
    if (out == nullptr) die("render");
    Image held(out);
    char name[64];
    auto add = [&](const char* kind) {
      std::snprintf(name, sizeof name, "g%04d-%s.jpg", group, kind);
      truth << name << ' ' << group << '\n';
      ++written;
      return dir / name;
    };
    save_jpeg(held.get(), add("original"), 90);
    if (written < photos) {
      Image turned = check(vips_rot(held.get(), &out, VIPS_ANGLE_D90, nullptr), out, "rot");
      Image tagged = check(vips_copy(turned.get(), &out, nullptr), out, "copy");
      vips_image_set_int(tagged.get(), VIPS_META_ORIENTATION, 8);  // turn back a quarter to display
      save_jpeg(tagged.get(), add("rotated"), 90);
    }
    if (written < photos) {
      // Re-encoded: decoded from the original file and saved again at a lower quality.
      std::snprintf(name, sizeof name, "g%04d-original.jpg", group);
      VipsImage* loaded = vips_image_new_from_file((dir / name).c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
      if (loaded == nullptr) die("load");
      Image original(loaded);
      save_jpeg(original.get(), add("reencoded"), 60);
    }
    if (written < photos) {
      Image smaller = check(vips_resize(held.get(), &out, 0.75, nullptr), out, "resize");
      save_jpeg(smaller.get(), add("resized"), 85);
    }
  }
  std::cout << written << " photos of " << width << " x " << height << " in " << (written + 3) / 4
            << " groups of up to 4 (original, rotated with EXIF orientation, re-encoded, resized)\n";
  return 0;
}

struct Entry {
  std::string name;
  int group = 0;
};

int fingerprint(const fs::path& dir) {
  std::ifstream truth(dir / "truth.txt");
  std::vector<Entry> entries;
  for (Entry e; truth >> e.name >> e.group;) entries.push_back(e);
  if (entries.empty()) die("no photos listed in " + (dir / "truth.txt").string());

  std::vector<photos::PhotoFingerprint> prints;
  prints.reserve(entries.size());
  std::uint64_t bytes = 0;
  int failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Entry& e : entries) {
    const fs::path path = dir / e.name;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto state = platform::read_file_state(fd.get());
    if (!state) die("cannot stat " + path.string());
    fd.reset();
    auto print = photos::fingerprint_photo_file(path, state->stamp);
    if (!print) {
      std::cerr << e.name << ": " << print.error().display() << "\n";
      ++failures;
      prints.emplace_back();
      continue;
    }
    bytes += print->size;
    prints.push_back(*print);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fingerprint-seconds %.3f\n", seconds);
  std::printf("photos %zu, %.1f MiB read, %d failed\n", entries.size(), static_cast<double>(bytes) / 1048576.0, failures);

  std::set<std::pair<std::size_t, std::size_t>> expected;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[i].group == entries[j].group) expected.insert({i, j});
    }
  }
  std::printf("| level | pairs found | true | false | missed of %zu | lowest true score |\n", expected.size());
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (Similarity level : {Similarity::veryStrict, Similarity::strict, Similarity::balanced, Similarity::flexible}) {
    // As the scan pairs photos: each one against those already kept that share a bucket.
    photos::PhotoBuckets buckets;
    std::set<std::pair<std::size_t, std::size_t>> found;
    int lowest = 101;
    for (std::size_t n = 0; n < prints.size(); ++n) {
      if (prints[n].format.empty()) continue;
      std::set<std::uint64_t> visited;
      for (const photos::BucketKey key : photos::probe_keys(prints[n].hash, level)) {
        auto bucket = buckets.find(key);
        if (bucket == buckets.end()) continue;
        for (std::uint64_t kept : bucket->second) {
          if (!visited.insert(kept).second) continue;
          const photos::PhotoMatch match = photos::compare_photo_fingerprints(prints[n], prints[kept], level);
          if (!match.matched) continue;
          found.insert({kept, n});
          if (expected.count({kept, n})) lowest = std::min(lowest, int{match.score});
        }
      }
      photos::index_photo_hash(buckets, prints[n], n);
    }
    std::size_t hits = 0;
    for (const auto& pair : found) hits += expected.count(pair);
    std::printf("| %s | %zu | %zu | %zu | %zu | %s |\n", std::string(name_of(level)).c_str(), found.size(), hits,
                found.size() - hits, expected.size() - hits, lowest > 100 ? "-" : std::to_string(lowest).c_str());
  }
  return failures == 0 ? 0 : 1;
}

int int_option(int& i, int argc, char** argv) {
  if (i + 1 >= argc) die(std::string("missing value after ") + argv[i]);
  return std::atoi(argv[++i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto started = photos::start_image_library(); !started) die(started.error().display());
  if (argc >= 3 && std::string(argv[1]) == "generate") {
    int photos_count = 300, width = 4000, height = 3000, seed = 1;
    for (int i = 3; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--photos") photos_count = int_option(i, argc, argv);
      else if (arg == "--width") width = int_option(i, argc, argv);
      else if (arg == "--height") height = int_option(i, argc, argv);
      else if (arg == "--seed") seed = int_option(i, argc, argv);
      else die("unknown option " + arg);
    }
    return generate(argv[2], photos_count, width, height, seed);
  }
  if (argc == 3 && std::string(argv[1]) == "fingerprint") return fingerprint(argv[2]);
  std::cerr << "usage: brenza-photos-bench generate DIR [--photos N] [--width W] [--height H] [--seed S]\n"
               "       brenza-photos-bench fingerprint DIR\n";
  return 2;
}
