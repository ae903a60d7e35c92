// Exact detection on small trees made by the tests: what is grouped in each mode, what changes during a
// scan, hard links, pause and cancel, and the warnings and eligibility of the files kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/mounts.h"
#include "scan/engine.h"
#include "scan/exact.h"
#include "scan/finalize.h"
#include "scan/scanner.h"
#include "scan_clock.h"
#include "test_support.h"
#include "thread_waits.h"

namespace brenza::scan {
namespace {

using brenza::test::TempDir;

std::string bytes_of(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

struct Outcome {
  std::vector<std::vector<std::string>> groups;  // names relative to the root, each group in path order
  ScanStatus status;
  std::vector<ResultGroup> raw;
  bool interrupted = false;
};

class Exact : public ::testing::Test {
 protected:
  Exact() { root_ = *platform::check_no_reparse_ancestors(dir_.path()); }
  ~Exact() override { set_exact_hook(nullptr); }

  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories((root_ / name).parent_path());
    brenza::test::write_file(root_ / name, bytes);
  }

  Outcome run(Mode mode, std::uint64_t min_copies = 2, std::uint64_t sample_kib = 16, bool verify = false) {
    Options options;
    options.roots = {root_};
    options.recursive = true;
    options.mode = mode;
    options.sampleKib = sample_kib;
    options.verifyBytes = verify;
    options.filters.minCopies = min_copies;
    normalize_filters(options.filters);
    state_ = std::make_shared<ScanState>();  // each run is a new scan
    EngineContext ctx(state_, real_scan_clock(), 100);
    ctx.status.possibleOnly = mode == Mode::quick;
    Outcome result;
    auto outcome = run_engine(ctx, options);
    result.interrupted = outcome && outcome->is_interrupted();
    EXPECT_TRUE(!outcome || outcome->is_interrupted()) << outcome->error().display();
    for (const auto& group : ctx.groups) {
      std::vector<std::string> names;
      for (const auto& file : group.files) names.push_back(fs::relative(file.path, root_).string());
      result.groups.push_back(names);
    }
    std::sort(result.groups.begin(), result.groups.end());
    result.status = ctx.status;
    result.raw = std::move(ctx.groups);
    return result;
  }

  TempDir dir_;
  fs::path root_;
  std::shared_ptr<ScanState> state_ = std::make_shared<ScanState>();
};

using Groups = std::vector<std::vector<std::string>>;

TEST_F(Exact, WhatEachModeGroups) {
  const std::string mib = bytes_of(1 << 20, 1);
  std::string other = mib;  // equal in its three samples, different between them
  other[300'000] ^= 1;
  write("a/muestras1", mib);
  write("b/muestras2", other);
  write("a/igual49152", bytes_of(49'152, 2));
  write("b/igual49152", bytes_of(49'152, 2));
  write("a/igual49153", bytes_of(49'153, 3));
  write("b/igual49153", bytes_of(49'153, 3));
  write("a/vacio", "");
  write("b/vacio", "");
  write("c/solo", bytes_of(49'153, 4));

  const Groups exact = {{"a/igual49152", "b/igual49152"}, {"a/igual49153", "b/igual49153"}, {"a/vacio", "b/vacio"}};
  Groups quick = exact;
  quick.push_back({"a/muestras1", "b/muestras2"});
  std::sort(quick.begin(), quick.end());

  struct Case {
    Mode mode;
    Groups groups;
  };
  for (const auto& c : {Case{Mode::quick, quick}, Case{Mode::standard, exact}, Case{Mode::deep, exact}}) {
    Outcome r = run(c.mode);
    EXPECT_EQ(r.groups, c.groups) << name_of(c.mode);
    EXPECT_EQ(r.status.errors, 0u);
    EXPECT_EQ(r.status.groups, c.groups.size());
    if (c.mode == Mode::quick) {
      EXPECT_EQ(r.status.recoverable, 0u) << "quick groups are only possible duplicates";
    } else {
      EXPECT_EQ(r.status.recoverable, 49'152u + 49'153u);
    }
  }

  // Standard reads the 49,152-byte pair whole while sampling, the three 49,153-byte files three samples
  // each and then the matching pair whole, and the 1 MiB pair in its samples and then whole.
  Outcome standard = run(Mode::standard);
  const std::uint64_t samples = 3 * 16'384;
  EXPECT_EQ(standard.status.readBytes, 2 * 49'152 + samples + 2 * (samples + 49'153) + 2 * (samples + (1u << 20)));
}

TEST_F(Exact, CustomSampleAndVerification) {
  // With 4 KiB samples a 12,289-byte file is sampled; files differing in the middle gap stay apart.
  std::string base = bytes_of(12'289, 5);
  std::string gap = base;
  gap[5'000] ^= 1;
  write("x1", base);
  write("x2", base);
  write("x3", gap);
  Outcome r = run(Mode::custom, 2, 4, true);
  EXPECT_EQ(r.groups, (Groups{{"x1", "x2"}}));
}

TEST_F(Exact, HardLinksAreOneFile) {
  const std::string content = bytes_of(70'000, 6);
  write("a", content);
  write("c", content);
  ASSERT_EQ(::link((root_ / "a").c_str(), (root_ / "b").c_str()), 0);
  for (Mode mode : {Mode::standard, Mode::deep}) {
    Outcome r = run(mode);
    ASSERT_EQ(r.groups.size(), 1u) << name_of(mode);
    EXPECT_EQ(r.groups[0].size(), 2u) << "the second name of a is dropped";
    EXPECT_EQ(r.status.skipped, 1u);
    // Removing c frees its bytes; removing a name of a frees nothing.
    EXPECT_EQ(r.status.recoverable, 70'000u);
  }
  // Only two names of one file: no group at all.
  fs::remove(root_ / "c");
  EXPECT_TRUE(run(Mode::standard).groups.empty());
}

TEST_F(Exact, RecoverableCountsFilesWithoutOtherNames) {
  const std::string content = bytes_of(1000, 7);
  for (const char* name : {"d1/x", "d2/x", "d3/x"}) write(name, content);
  fs::create_directories(root_.parent_path() / "fuera");
  struct Case {
    int linked;
    std::uint64_t recoverable;
  };
  for (const auto& c : {Case{0, 2000}, Case{1, 2000}, Case{2, 1000}, Case{3, 0}}) {
    for (int i = 1; i <= 3; ++i) {
      const fs::path outside = root_.parent_path() / "fuera" / std::to_string(i);
      fs::remove(outside);
      if (i <= c.linked) {
        ASSERT_EQ(::link((root_ / ("d" + std::to_string(i)) / "x").c_str(), outside.c_str()), 0);
      }
    }
    EXPECT_EQ(run(Mode::standard).status.recoverable, c.recoverable) << c.linked << " linked";
  }
}

TEST_F(Exact, FilesThatChangeAreLeftOut) {
  const std::string content = bytes_of(300'000, 8);
  write("a", content);
  write("b", content);
  write("c", content);

  // Modified after the walk: recorded and left out.
  set_exact_hook([&](std::string_view where) {
    if (where == "partial") brenza::test::write_file(root_ / "c", bytes_of(300'000, 9));
  });
  Outcome modified = run(Mode::standard);
  EXPECT_EQ(modified.groups, (Groups{{"a", "b"}}));
  EXPECT_EQ(modified.status.errors, 1u);
  ASSERT_EQ(modified.status.errorSamples.size(), 1u);
  EXPECT_NE(modified.status.errorSamples[0].find("el archivo cambió desde la enumeración"), std::string::npos);

  // Appended to during the byte comparison: never identical.
  write("c", content);
  bool appended = false;
  set_exact_hook([&](std::string_view where) {
    if (where != "compare" || appended) return;
    appended = true;
    std::ofstream(root_ / "b", std::ios::app) << "más";
  });
  Outcome grown = run(Mode::deep);
  EXPECT_TRUE(appended);
  EXPECT_EQ(grown.groups, (Groups{{"a", "c"}}));
  EXPECT_EQ(grown.status.errors, 1u);

  // minCopies 3 and one member gone before it is compared: no group.
  write("b", content);
  set_exact_hook([&](std::string_view where) {
    if (where == "verifying") fs::remove(root_ / "c");
  });
  Outcome gone = run(Mode::deep, 3);
  EXPECT_TRUE(gone.groups.empty());
  EXPECT_EQ(gone.status.errors, 1u);
}

TEST_F(Exact, AFileThatChangesDuringTheComparisonCostsOnlyItself) {
  // Identical files compared byte by byte; one of them is touched right after the n-th chunk compared.
  // The file that changed is the one recorded and left out, whether it is the member being compared or
  // the representative of the class; the unchanged copies stay together.
  const std::string content = bytes_of(300'000, 12);  // three chunks
  struct Case {
    std::vector<std::string> files;
    std::string touched;
    int after_chunk;
    Groups groups;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, "a", 1, {{"b", "c"}}},            // the representative, while b is compared
      {{"a", "b", "c", "d"}, "a", 4, {{"b", "c", "d"}}},  // while c is compared, after b joined
      {{"a", "b", "c"}, "b", 1, {{"a", "c"}}},            // the member being compared
      {{"a", "b", "c"}, "c", 4, {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.touched + " after chunk " + std::to_string(c.after_chunk));
    for (const char* name : {"a", "b", "c", "d"}) fs::remove(root_ / name);
    for (const auto& name : c.files) write(name, content);
    int chunks = 0;
    set_exact_hook([&](std::string_view where) {
      if (where != "compare" || ++chunks != c.after_chunk) return;
      const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / c.touched).c_str(), times, 0), 0);
    });
    const Outcome r = run(Mode::deep);
    EXPECT_EQ(r.groups, c.groups);
    EXPECT_EQ(r.status.errors, 1u);
    EXPECT_EQ(r.status.errorSamples,
              std::vector<std::string>{(root_ / c.touched).string() + " — el archivo cambió desde la enumeración"});
  }
}

TEST_F(Exact, PauseRereadsTheFileAndCancelEndsCleanly) {
  const std::string big = bytes_of(4 << 20, 10);
  write("a", big);
  write("b", big);
  const Outcome plain = run(Mode::standard);
  ASSERT_EQ(plain.groups.size(), 1u);

  // Paused in the middle of the whole-file read, resumed from another thread.
  int reads = 0;
  std::thread resumer;
  set_exact_hook([&](std::string_view where) {
    if (where != "read" || ++reads != 10) return;
    state_->set_control(ScanControl::paused);
    // The engine notices the pause at its very next check; it is resumed once it waits for that.
    resumer = std::thread([this, engine = brenza::test::current_thread_id()] {
      brenza::test::wait_until_blocked(engine);
      std::lock_guard lock(state_->control_lock);
      state_->set_control(ScanControl::running);
      state_->control_changed.notify_all();
    });
  });
  const Outcome paused = run(Mode::standard);
  resumer.join();
  EXPECT_EQ(paused.groups, plain.groups);
  EXPECT_GT(paused.status.readBytes, plain.status.readBytes) << "the paused file is read again";
  EXPECT_EQ(paused.status.errors, 0u);

  // Cancelled while hashing: the engine ends with the interruption and no error is counted.
  set_exact_hook([&](std::string_view where) {
    if (where == "hashing") state_->set_control(ScanControl::cancelling);
  });
  const Outcome cancelled = run(Mode::standard);
  EXPECT_TRUE(cancelled.interrupted);
  EXPECT_EQ(cancelled.status.errors, 0u);
  EXPECT_TRUE(cancelled.groups.empty());
}

TEST_F(Exact, WarningsAndEligibility) {
  const std::string photo = bytes_of(5000, 11);
  write("fotos/viaje.jpg", photo);
  write("fotos/.oculta.jpg", photo);
  write("fotos/solo-lectura.jpg", photo);
  write("programa/foto.jpg", photo);
  write("programa/app.EXE", "x");
  write("programa/motor.Dll", "y");
  write("fotos/datos.zip", photo);
  ::chmod((root_ / "fotos/solo-lectura.jpg").c_str(), 0444);

  Options options;
  options.roots = {root_};
  options.recursive = true;
  options.filters.minCopies = 2;
  options.filters.hidden = true;
  normalize_filters(options.filters);
  EngineContext ctx(state_, real_scan_clock(), 100);
  ASSERT_FALSE(run_engine(ctx, options).has_value());
  ASSERT_EQ(ctx.groups.size(), 1u);
  std::map<std::string, std::pair<std::optional<std::string>, bool>> seen;
  for (const auto& f : ctx.groups[0].files) seen[fs::relative(f.path, root_).string()] = {f.warning, f.eligible};

  const bool fixed = platform::is_fixed_drive_path(root_);
  using W = std::optional<std::string>;
  const std::map<std::string, std::pair<W, bool>> expected = {
      {"fotos/viaje.jpg", {std::nullopt, fixed}},
      {"fotos/.oculta.jpg", {W("Archivo oculto o con atributos de sistema."), fixed}},
      {"fotos/solo-lectura.jpg", {std::nullopt, false}},
      {"programa/foto.jpg", {W("La carpeta contiene ejecutables y bibliotecas de una aplicación."), fixed}},
      {"fotos/datos.zip", {W("El tipo de archivo no permite determinar si otra aplicación lo necesita."), fixed}},
  };
  EXPECT_EQ(seen, expected);

  // A file on tmpfs is never offered for removal.
  if (fs::is_directory("/dev/shm")) {
    TempDir unused;
    const fs::path shm = "/dev/shm/brenza-test-" + std::to_string(::getpid());
    brenza::test::write_file(shm, "x");
    EXPECT_FALSE(eligible_for_removal(shm, 0, true));
    fs::remove(shm);
  }
}

TEST_F(Exact, AFolderMovedOrLinkedAfterTheWalkIsRefused) {
  // Files of one folder are opened through that folder, resolved once per stage; a folder moved away, or
  // replaced by a link to where it went, after the walk or between two stages, costs its files their place.
  struct Case {
    const char* stage;
    bool link;
  };
  const std::string content = bytes_of(300'000, 11);
  for (const Case c : {Case{"partial", false}, Case{"partial", true}, Case{"hashing", true},
                       Case{"verifying", false}, Case{"verifying", true}}) {
    SCOPED_TRACE(std::string(c.stage) + (c.link ? ", replaced by a link" : ", moved"));
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* name : {"sub/a", "sub/b", "keep/c", "keep/d"}) write(name, content);
    set_exact_hook([&](std::string_view where) {
      if (where != c.stage) return;
      fs::rename(root_ / "sub", root_ / "moved");
      if (c.link) fs::create_directory_symlink(root_ / "moved", root_ / "sub");
    });
    Outcome r = run(Mode::standard);
    EXPECT_EQ(r.groups, (Groups{{"keep/c", "keep/d"}}));
    EXPECT_EQ(r.status.errors, 2u);
  }
}

TEST_F(Exact, AFolderMovedWhileEarlierGroupsAreVerifiedIsRefused) {
  // Two groups with a member in "sub" each: once the first group is done, "sub" moves away. The second
  // group's member must not be reported at the path its file has left.
  for (const Mode mode : {Mode::standard, Mode::deep}) {
    SCOPED_TRACE(mode == Mode::deep ? "deep" : "standard");
    fs::remove_all(root_);
    fs::create_directories(root_);
    write("keep/c", bytes_of(300'000, 11));
    write("sub/a", bytes_of(300'000, 11));
    write("keep/d", bytes_of(300'000, 12));
    write("sub/b", bytes_of(300'000, 12));
    int groups_started = 0;
    set_exact_hook([&](std::string_view where) {
      if (where == "group" && ++groups_started == 2) fs::rename(root_ / "sub", root_ / "moved");
    });
    Outcome r = run(mode);
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.status.errors, 1u);
  }
}

TEST_F(Exact, NoCandidatesPassesThroughEmptyStages) {
  Outcome r = run(Mode::deep);
  EXPECT_TRUE(r.groups.empty());
  EXPECT_EQ(r.status.stage, ScanStage::verifying);
  EXPECT_EQ(r.status.total, 0u);
}

}  // namespace
}  // namespace brenza::scan
