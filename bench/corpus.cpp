// brenza-corpus: the benchmark's corpus generator and result checker.
//
//   brenza-corpus generate [--seed N] [--small N] [--large N] [--large-min-mib N] [--large-max-mib N]
//                          [--folders N] CORPUS_DIR MANIFEST
//   brenza-corpus check [--strict] MANIFEST FORMAT OUTPUT
//
// `generate` writes a deterministic tree of files into CORPUS_DIR (which must not exist yet) and the
// expected duplicate sets into MANIFEST. The expected sets come from the generation itself: every file is
// an instance of one "content", and two contents are different by construction (see Content below), so
// the manifest never depends on any duplicate finder.
//
// `check` reads one tool's answer (FORMAT "blocks": groups of paths separated by empty lines, as written
// by jdupes, fdupes and brenza-bench; "rmlint-json": rmlint's json output) and compares it with MANIFEST
// after the same normalisation on both sides:
//   - every name is replaced by its file (device, inode): hard-linked names are one member, whether a tool
//     lists every name, one name, or some of them;
//   - a group with fewer than two distinct files left is dropped (names of one file are not duplicates);
//   - a group of empty files is dropped (most finders leave empty files out by default).
// --strict also checks the exact layout brenza-bench promises: absolute paths, paths in path order inside
// a group, groups ordered by their first path, exactly one empty line between groups.
// Exit status: 0 when the sets are equal, 1 when they differ, 2 on a usage or input error.

#include <sys/stat.h>
#include <sys/types.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------------
// Deterministic pseudo-random numbers: splitmix64 for seeding, xoshiro256** for streams. Both are fully
// defined in this file, so the corpus is the same on every machine and compiler.

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& word : s_) word = splitmix64(seed);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [lo, hi], both inclusive (rejection sampling, no modulo bias).
  std::uint64_t range(std::uint64_t lo, std::uint64_t hi) {
    const std::uint64_t span = hi - lo;
    if (span == UINT64_MAX) return next();
    const std::uint64_t n = span + 1;
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    std::uint64_t x = next();
    while (x >= limit) x = next();
    return lo + x % n;
  }

  bool chance(unsigned percent) { return range(0, 99) < percent; }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> s_{};
};

// ---------------------------------------------------------------------------------------------------
// Contents. Each file of the corpus holds one content; files holding the same content are the expected
// duplicates. Two different contents never have equal bytes:
//   - a content of 8 bytes or more starts with its own serial number (8 bytes, little endian), and the
//     rest is a pseudo-random stream of its seed;
//   - a "twin" copies another content (same serial, same stream) and flips one byte between the three
//     16 KiB samples (head, middle, tail) that a sampling finder reads; twins of one base use distinct
//     flip values, so they differ from their base and from each other, while every sample stays equal;
//   - a content shorter than 8 bytes is the little-endian form of a counter kept per size, so two such
//     contents of one size differ.

constexpr std::uint64_t kSample = 16 * 1024;
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Sizes on and around the sample boundaries: 3 samples of 16 KiB = 49,152 bytes is the largest file
// read whole in the sampling stage; 49,153 is the smallest one sampled.
static constexpr std::uint64_t kEdges[] = {1,     2,     7,     8,     9,     4095,  4096,  4097,  16383,
                                         16384, 16385, 32767, 32768, 49151, 49152, 49153, 49154, 65535,
                                         65536};

struct Content {
  std::uint64_t size = 0;
  std::uint64_t serial = 0;  // for size >= 8; for shorter ones the per-size counter
  std::uint64_t seed = 0;
  std::uint64_t flip_at = 0;
  std::uint8_t flip = 0;  // 0: not a twin
};

struct FileEntry {
  std::size_t content = 0;
  std::vector<std::string> names;  // relative paths; the first is created, the others are hard links
};

struct Folder {
  std::string path;  // relative, "" for the corpus root
  unsigned depth = 0;
  unsigned children = 0;
};

// The byte ranges a sampling finder never reads in a file of `size` bytes (size > 3 samples): between
// the head and the middle sample, and between the middle and the tail sample.
std::uint64_t pick_gap_offset(std::uint64_t size, Rng& rng) {
  const std::uint64_t mid = (size - kSample) / 2;
  const std::uint64_t gap1_begin = kSample, gap1_end = mid;
  const std::uint64_t gap2_begin = mid + kSample, gap2_end = size - kSample;
  const std::uint64_t gap1 = gap1_end > gap1_begin ? gap1_end - gap1_begin : 0;
  const std::uint64_t gap2 = gap2_end > gap2_begin ? gap2_end - gap2_begin : 0;
  if (gap1 + gap2 == 0) throw std::logic_error("a twin needs a size above three samples");
  const std::uint64_t k = rng.range(0, gap1 + gap2 - 1);
  return k < gap1 ? gap1_begin + k : gap2_begin + (k - gap1);
}

// Fills `out` with the bytes of `c` from `offset` on.
void fill(const Content& c, std::uint64_t offset, std::uint8_t* out, std::size_t len, Rng& stream) {
  if (c.size < 8) {
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(c.serial >> (8 * (offset + i)));
    return;
  }
  // The stream is consumed in 8-byte words; callers ask for whole words except at the end of a file.
  for (std::size_t i = 0; i < len; i += 8) {
    const std::uint64_t word = stream.next();
    std::memcpy(out + i, &word, std::min<std::size_t>(8, len - i));
  }
  if (offset == 0) std::memcpy(out, &c.serial, std::min<std::size_t>(8, len));
  if (c.flip != 0 && c.flip_at >= offset && c.flip_at < offset + len) out[c.flip_at - offset] ^= c.flip;
}

std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

void write_content(const std::string& path, const Content& c, std::vector<std::uint8_t>& buffer) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(errno_text("cannot create", path));
  Rng stream(c.seed);
  std::uint64_t offset = 0;
  while (offset < c.size) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), c.size - offset));
    fill(c, offset, buffer.data(), len, stream);
    std::size_t done = 0;
    while (done < len) {
      const ssize_t n = ::write(fd, buffer.data() + done, len - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const std::string message = errno_text("cannot write", path);
        ::close(fd);
        throw std::runtime_error(message);
      }
      done += static_cast<std::size_t>(n);
    }
    offset += len;
  }
  if (::close(fd) != 0) throw std::runtime_error(errno_text("cannot close", path));
}

// ---------------------------------------------------------------------------------------------------
// Path order: component by component, each component compared by its bytes. This is the order in which
// brenza-bench lists paths.

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j;
  }
  return parts;
}

int compare_paths(std::string_view a, std::string_view b) {
  const auto pa = components(a), pb = components(b);
  const std::size_t n = std::min(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int c = pa[i].compare(pb[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
  return 0;
}

bool path_less(const std::string& a, const std::string& b) { return compare_paths(a, b) < 0; }

// ---------------------------------------------------------------------------------------------------
// The corpus plan.

struct Params {
  std::uint64_t seed = 20240601;
  std::uint64_t small = 20000;
  std::uint64_t large = 40;
  std::uint64_t large_min_mib = 8;
  std::uint64_t large_max_mib = 64;
  std::uint64_t folders = 240;
};

class Plan {
 public:
  explicit Plan(const Params& p) : p_(p), rng_(p.seed) {}

  void build() {
    make_folders();
    plan_small();
    plan_twins();
    plan_large();
  }

  std::vector<Folder> folders;
  std::vector<Content> contents;
  std::vector<FileEntry> files;

  // What the description reports.
  std::uint64_t small_files = 0, large_files = 0, empty_files = 0, extra_links = 0, twin_files = 0;

 private:
  std::size_t new_content(std::uint64_t size) {
    Content c;
    c.size = size;
    if (size < 8) {
      c.serial = short_counters_[size]++;
      if (size > 0 && size < 8 && c.serial >> (8 * size) != 0)
        throw std::logic_error("too many different contents of " + std::to_string(size) + " bytes");
    } else {
      c.serial = ++serial_;
    }
    c.seed = rng_.next();
    contents.push_back(c);
    return contents.size() - 1;
  }

  std::size_t new_twin(std::size_t base, std::uint8_t flip) {
    Content c = contents[base];
    c.flip = flip;
    c.flip_at = pick_gap_offset(c.size, rng_);
    contents.push_back(c);
    return contents.size() - 1;
  }

  const Folder& random_folder() { return folders[rng_.range(0, folders.size() - 1)]; }

  std::string join(const Folder& f, const std::string& name) { return f.path.empty() ? name : f.path + "/" + name; }

  std::string small_name() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "f%06llu.dat", static_cast<unsigned long long>(name_counter_++));
    return join(random_folder(), buf);
  }

  std::string large_name() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "g%06llu.bin", static_cast<unsigned long long>(name_counter_++));
    return join(random_folder(), buf);
  }

  std::string link_name() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "h%06llu.dat", static_cast<unsigned long long>(name_counter_++));
    return join(random_folder(), buf);
  }

  enum class Kind { small, twin, large };

  // Adds `copies` separate files holding content `c`; returns the index of the first.
  std::size_t add_copies(std::size_t c, std::uint64_t copies, Kind kind) {
    const std::size_t first = files.size();
    for (std::uint64_t i = 0; i < copies; ++i) {
      files.push_back({c, {kind == Kind::large ? large_name() : small_name()}});
      if (kind == Kind::small) ++small_files;
      if (kind == Kind::twin) ++twin_files;
      if (kind == Kind::large) ++large_files;
      if (contents[c].size == 0) ++empty_files;
    }
    return first;
  }

  void add_links(std::size_t file, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) files[file].names.push_back(link_name());
    extra_links += count;
  }

  // A small size: two in five below 4 KiB (many size collisions), the rest anywhere up to 64 KiB.
  std::uint64_t small_size() { return rng_.chance(40) ? rng_.range(1, 4 * kKiB) : rng_.range(1, 64 * kKiB); }

  void make_folders() {
    folders.push_back({"", 0, 0});
    char buf[16];
    for (std::uint64_t i = 0; i < p_.folders; ++i) {
      // Prefer shallow parents so the tree is wide near the root and reaches four levels.
      std::size_t parent = 0;
      do parent = static_cast<std::size_t>(rng_.range(0, folders.size() - 1));
      while (folders[parent].depth >= 4 || (folders[parent].depth >= 2 && rng_.chance(50)));
      std::snprintf(buf, sizeof buf, "d%03u", folders[parent].children++);
      folders.push_back({join(folders[parent], buf), folders[parent].depth + 1, 0});
    }
  }

  void plan_small() {
    const std::uint64_t target = p_.small;
    for (const std::uint64_t size : kEdges) {
      for (int g = 0; g < 2; ++g) add_copies(new_content(size), rng_.range(2, 5), Kind::small);
      for (int u = 0; u < 2; ++u) add_copies(new_content(size), 1, Kind::small);
    }
    // Empty files: one content, many names; they are present in the tree but left out of the comparison.
    const std::size_t empty = new_content(0);
    add_copies(empty, std::max<std::uint64_t>(2, target / 500), Kind::small);

    // Duplicate groups of 2 to 5 copies at random sizes.
    const std::uint64_t groups = target / 20;
    std::vector<std::size_t> group_firsts;
    for (std::uint64_t g = 0; g < groups; ++g) group_firsts.push_back(add_copies(new_content(small_size()), rng_.range(2, 5), Kind::small));

    // Hard links: an extra name on one copy of some groups (2 files, 3 names); one to two extra names on
    // unique files (no duplicate at all); and a few groups whose copies are all names of a single file.
    const std::uint64_t linked = std::max<std::uint64_t>(1, target / 500);
    for (std::uint64_t i = 0; i < linked && i < group_firsts.size(); ++i) add_links(group_firsts[i * 7 % group_firsts.size()], 1);
    for (std::uint64_t i = 0; i < linked; ++i) add_links(add_copies(new_content(small_size()), 1, Kind::small), rng_.range(1, 2));
    for (std::uint64_t i = 0; i < std::max<std::uint64_t>(1, target / 4000); ++i)
      add_links(add_copies(new_content(small_size()), 1, Kind::small), 2);

    // The rest: files whose content exists once.
    while (small_files < target) add_copies(new_content(small_size()), 1, Kind::small);
  }

  // Sets of files equal in their three samples but different between them. Per set: the base twice (a
  // duplicate group), twin 1 once, twin 2 twice (its own group), twin 3 once; a sampling finder would put
  // all six files in one group.
  void plan_twins() {
    static constexpr std::uint64_t kSizes[] = {49153, 49154, 49155, 50000, 65536, 98305, 1048576, 4 * kMiB + 7};
    for (const std::uint64_t size : kSizes) {
      for (int set = 0; set < 2; ++set) {
        const std::size_t base = new_content(size);
        add_copies(base, 2, Kind::twin);
        add_copies(new_twin(base, 1), 1, Kind::twin);
        add_copies(new_twin(base, 2), 2, Kind::twin);
        add_copies(new_twin(base, 3), 1, Kind::twin);
      }
    }
  }

  void plan_large() {
    const std::uint64_t n = p_.large;
    if (n == 0) return;
    const std::uint64_t lo = p_.large_min_mib * kMiB, hi = p_.large_max_mib * kMiB;
    auto size = [&] { return rng_.range(lo, hi); };
    std::uint64_t made = 0;
    auto add = [&](std::size_t c, std::uint64_t copies) {
      const std::size_t first = add_copies(c, copies, Kind::large);
      made += copies;
      return first;
    };
    // Duplicate groups of 2 or 3 copies (one with an extra hard link), one sample-twin set, files of one
    // size with different contents, then unique files.
    const std::uint64_t groups = std::max<std::uint64_t>(1, n / 6);
    for (std::uint64_t i = 0; i < groups && made + 3 <= n; ++i) {
      const std::size_t first = add(new_content(size()), rng_.range(2, 3));
      if (i == 0) add_links(first, 1);
    }
    if (made + 4 <= n) {
      const std::size_t base = new_content(size());
      add(base, 2);
      add(new_twin(base, 1), 1);
      add(new_twin(base, 2), 1);
    }
    for (int i = 0; i < 2 && made + 2 <= n; ++i) {
      const std::uint64_t s = size();
      add(new_content(s), 1);
      add(new_content(s), 1);
    }
    while (made < n) add(new_content(size()), 1);
  }

  Params p_;
  Rng rng_;
  std::uint64_t serial_ = 0;
  std::array<std::uint64_t, 8> short_counters_{};
  std::uint64_t name_counter_ = 0;
};

std::string absolute(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) throw std::runtime_error(errno_text("cannot resolve", path));
  std::string result(real);
  std::free(real);
  return result;
}

std::string human_bytes(std::uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return buf;
}

using Groups = std::vector<std::vector<std::string>>;

void write_blocks(const std::string& path, Groups groups) {
  for (auto& g : groups) std::sort(g.begin(), g.end(), path_less);
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return path_less(a.front(), b.front()); });
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  bool first = true;
  for (const auto& g : groups) {
    if (!first) out << '\n';
    first = false;
    for (const auto& p : g) out << p << '\n';
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

int generate(const Params& params, const std::string& corpus_arg, const std::string& manifest) {
  if (::mkdir(corpus_arg.c_str(), 0755) != 0) throw std::runtime_error(errno_text("cannot create", corpus_arg));
  const std::string root = absolute(corpus_arg);

  Plan plan(params);
  plan.build();

  for (std::size_t i = 1; i < plan.folders.size(); ++i) {
    const std::string path = root + "/" + plan.folders[i].path;
    if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error(errno_text("cannot create", path));
  }

  std::vector<std::uint8_t> buffer(1 * kMiB);
  std::uint64_t bytes = 0, names = 0;
  std::vector<std::vector<std::string>> by_content(plan.contents.size());
  for (const auto& f : plan.files) {
    const std::string first = root + "/" + f.names.front();
    write_content(first, plan.contents[f.content], buffer);
    bytes += plan.contents[f.content].size;
    for (std::size_t k = 0; k < f.names.size(); ++k) {
      const std::string name = root + "/" + f.names[k];
      if (k > 0 && ::link(first.c_str(), name.c_str()) != 0) throw std::runtime_error(errno_text("cannot link", name));
      by_content[f.content].push_back(name);
      ++names;
    }
  }

  // Ground truth: all names of all files sharing one content. Groups made only of names of one file stay
  // in the manifest; the checker's normalisation drops them on both sides.
  Groups truth;
  std::uint64_t expected = 0, expected_copies = 0;
  std::vector<std::uint64_t> files_of(plan.contents.size());
  for (const auto& f : plan.files) ++files_of[f.content];
  for (std::size_t c = 0; c < by_content.size(); ++c) {
    if (by_content[c].size() < 2) continue;
    truth.push_back(by_content[c]);
    const std::uint64_t distinct = files_of[c];
    if (plan.contents[c].size > 0 && distinct >= 2) {
      ++expected;
      expected_copies += distinct - 1;
    }
  }
  write_blocks(manifest, truth);

  std::printf("seed %llu; %zu folders up to 4 levels deep\n", static_cast<unsigned long long>(params.seed),
              plan.folders.size());
  std::printf("%llu small files (1 byte to 64 KiB, %llu of them empty) and %llu large files (%llu to %llu MiB)\n",
              static_cast<unsigned long long>(plan.small_files), static_cast<unsigned long long>(plan.empty_files),
              static_cast<unsigned long long>(plan.large_files), static_cast<unsigned long long>(params.large_min_mib),
              static_cast<unsigned long long>(params.large_max_mib));
  std::printf("%llu names in all (%llu extra hard-link names), %s of file data\n",
              static_cast<unsigned long long>(names), static_cast<unsigned long long>(plan.extra_links),
              human_bytes(bytes).c_str());
  std::printf("%llu files of 49,153 bytes to 4 MiB in sets equal in their three 16 KiB samples (head, middle,"
              " tail) but different between them, and one such set among the large files\n",
              static_cast<unsigned long long>(plan.twin_files));
  std::string edges;
  for (const std::uint64_t size : kEdges) edges += (edges.empty() ? "" : ", ") + std::to_string(size);
  std::printf("two duplicate groups and two single files at each of %s bytes\n", edges.c_str());
  std::printf("expected: %llu duplicate sets of non-empty files, %llu redundant copies\n",
              static_cast<unsigned long long>(expected), static_cast<unsigned long long>(expected_copies));
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Checking.

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits text into groups at empty lines; with `strict`, `problems` receives every layout violation.
Groups parse_blocks(const std::string& text, bool strict, std::vector<std::string>& problems) {
  Groups groups;
  std::vector<std::string> current;
  std::size_t line_no = 0, empties = 0;
  std::size_t pos = 0;
  if (strict && !text.empty() && text.back() != '\n') problems.push_back("the output does not end with a line break");
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (line.empty()) {
      if (strict && (groups.empty() && current.empty()))
        problems.push_back("line " + std::to_string(line_no) + ": empty line before the first group");
      if (!current.empty()) {
        groups.push_back(std::move(current));
        current.clear();
        empties = 1;
      } else if (++empties > 1 && strict) {
        problems.push_back("line " + std::to_string(line_no) + ": more than one empty line between groups");
      }
      continue;
    }
    empties = 0;
    if (strict && line.front() != '/') problems.push_back("line " + std::to_string(line_no) + ": not an absolute path");
    if (strict && !current.empty() && compare_paths(current.back(), line) >= 0)
      problems.push_back("line " + std::to_string(line_no) + ": not after the previous path of its group in path order");
    current.push_back(std::move(line));
  }
  if (!current.empty()) groups.push_back(std::move(current));
  else if (strict && !groups.empty()) problems.push_back("an empty line after the last group");
  if (strict) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i].size() < 2) problems.push_back("group " + std::to_string(i + 1) + " has a single path");
      if (i > 0 && compare_paths(groups[i - 1].front(), groups[i].front()) >= 0)
        problems.push_back("group " + std::to_string(i + 1) + " is not after the previous group by its first path");
    }
  }
  return groups;
}

// rmlint's json: one object per reported file; the duplicates of one set share their checksum and size.
// A set made only of names of one file is reported without a checksum (rmlint does not read it); its
// members share their disk and inode instead.
Groups parse_rmlint_json(const std::string& text) {
  const auto doc = nlohmann::json::parse(text);
  std::map<std::pair<std::uint64_t, std::string>, std::vector<std::string>> sets;
  for (const auto& item : doc) {
    if (!item.is_object() || item.value("type", "") != "duplicate_file") continue;
    std::string key;
    if (item.contains("checksum")) key = "checksum " + item.at("checksum").get<std::string>();
    else
      key = "file " + std::to_string(item.at("disk_id").get<std::uint64_t>()) + " " +
            std::to_string(item.at("inode").get<std::uint64_t>());
    sets[{item.at("size").get<std::uint64_t>(), key}].push_back(item.at("path").get<std::string>());
  }
  Groups groups;
  for (auto& [key, paths] : sets) groups.push_back(std::move(paths));
  return groups;
}

using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
using Canonical = std::set<std::vector<FileKey>>;

struct Normalised {
  Canonical sets;
  std::map<FileKey, std::string> name_of;  // one name per file, for messages
  std::vector<std::string> problems;
};

Normalised normalise(const Groups& groups) {
  Normalised n;
  for (const auto& g : groups) {
    std::set<FileKey> keys;
    bool empty = false;
    for (const auto& path : g) {
      struct stat st{};
      if (::lstat(path.c_str(), &st) != 0) {
        n.problems.push_back(errno_text("cannot read the listed path", path));
        continue;
      }
      if (!S_ISREG(st.st_mode)) {
        n.problems.push_back("not a regular file: " + path);
        continue;
      }
      const FileKey key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      keys.insert(key);
      n.name_of.emplace(key, path);
      empty = st.st_size == 0;
    }
    if (empty || keys.size() < 2) continue;
    n.sets.insert(std::vector<FileKey>(keys.begin(), keys.end()));
  }
  return n;
}

std::string describe(const std::vector<FileKey>& set, const Normalised& n) {
  std::vector<std::string> names;
  for (const auto& k : set) names.push_back(n.name_of.at(k));
  std::sort(names.begin(), names.end(), path_less);
  std::string s;
  for (const auto& name : names) s += (s.empty() ? "" : ", ") + name;
  return "{" + s + "}";
}

int check(bool strict, const std::string& manifest, const std::string& format, const std::string& output) {
  std::vector<std::string> layout;
  Groups answer;
  if (format == "blocks") answer = parse_blocks(read_file(output), strict, layout);
  else if (format == "rmlint-json") answer = parse_rmlint_json(read_file(output));
  else throw std::runtime_error("unknown format " + format);
  std::vector<std::string> unused;
  const Normalised want = normalise(parse_blocks(read_file(manifest), false, unused));
  if (!want.problems.empty()) throw std::runtime_error("the manifest does not match the corpus: " + want.problems.front());
  const Normalised got = normalise(answer);

  std::vector<const std::vector<FileKey>*> missing, extra;
  for (const auto& s : want.sets)
    if (!got.sets.contains(s)) missing.push_back(&s);
  for (const auto& s : got.sets)
    if (!want.sets.contains(s)) extra.push_back(&s);

  const bool same = missing.empty() && extra.empty() && got.problems.empty() && layout.empty();
  if (same) {
    std::printf("same: %zu sets\n", want.sets.size());
    return 0;
  }
  std::printf("different: %zu of %zu expected sets missing, %zu unexpected sets, %zu unreadable paths, %zu layout problems\n",
              missing.size(), want.sets.size(), extra.size(), got.problems.size(), layout.size());
  constexpr std::size_t kShow = 5;
  for (std::size_t i = 0; i < std::min(kShow, missing.size()); ++i)
    std::fprintf(stderr, "  missing %s\n", describe(*missing[i], want).c_str());
  for (std::size_t i = 0; i < std::min(kShow, extra.size()); ++i)
    std::fprintf(stderr, "  unexpected %s\n", describe(*extra[i], got).c_str());
  for (std::size_t i = 0; i < std::min(kShow, got.problems.size()); ++i)
    std::fprintf(stderr, "  %s\n", got.problems[i].c_str());
  for (std::size_t i = 0; i < std::min(kShow, layout.size()); ++i) std::fprintf(stderr, "  layout: %s\n", layout[i].c_str());
  return 1;
}

std::uint64_t number(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw std::runtime_error(option + " needs a whole number, not \"" + text + "\"");
  return v;
}

int usage() {
  std::fprintf(stderr,
               "usage: brenza-corpus generate [--seed N] [--small N] [--large N] [--large-min-mib N]\n"
               "                              [--large-max-mib N] [--folders N] CORPUS_DIR MANIFEST\n"
               "       brenza-corpus check [--strict] MANIFEST blocks|rmlint-json OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  try {
    if (args[0] == "generate") {
      Params p;
      std::vector<std::string> positional;
      const std::map<std::string, std::uint64_t*> options = {
          {"--seed", &p.seed},           {"--small", &p.small},     {"--large", &p.large},
          {"--large-min-mib", &p.large_min_mib}, {"--large-max-mib", &p.large_max_mib}, {"--folders", &p.folders}};
      for (std::size_t i = 1; i < args.size(); ++i) {
        const auto it = options.find(args[i]);
        if (it == options.end()) {
          positional.push_back(args[i]);
          continue;
        }
        if (i + 1 == args.size()) return usage();
        *it->second = number(args[i], args[i + 1]);
        ++i;
      }
      if (positional.size() != 2) return usage();
      if (p.large_min_mib == 0 || p.large_min_mib > p.large_max_mib) throw std::runtime_error("bad large file sizes");
      if (p.small < 2000) throw std::runtime_error("--small must be at least 2000");
      return generate(p, positional[0], positional[1]);
    }
    if (args[0] == "check") {
      std::size_t i = 1;
      bool strict = false;
      if (i < args.size() && args[i] == "--strict") {
        strict = true;
        ++i;
      }
      if (args.size() - i != 3) return usage();
      return check(strict, args[i], args[i + 1], args[i + 2]);
    }
    return usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brenza-corpus: %s\n", e.what());
    return 2;
  }
}
