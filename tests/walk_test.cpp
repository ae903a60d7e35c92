// The enumeration of a scan on small trees made by each test: hidden names, links, special files, mount
// points, exclusions, nested and repeated roots, filters and the index budget.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <set>

#include "platform/files.h"
#include "scan/walk.h"
#include "scan_clock.h"
#include "test_support.h"

namespace brenza::scan {
namespace {

using brenza::test::make_user_link;
using brenza::test::TempDir;
using brenza::test::write_file;
using test::FakeScanClock;

// Creates a named pipe with mode 0600 and fails the current test if mkfifo does not return 0.
void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

void make_socket(const fs::path& path) { brenza::test::make_socket_file(path); }

// Results of one walk: the value enumerate_candidates returns (empty when the walk ends normally),
// the counters left in the context, and the set of candidate paths.
struct Outcome {
  EngineStatus stop;
  ScanStatus status;
  std::set<std::string> files;  // paths relative to the temporary folder
};

class Walk : public ::testing::Test {
 protected:
  // Root paths are built from base_ and candidate paths are made relative to it, so both use the
  // same checked form of the temporary folder; the dereference assumes the check succeeds.
  Walk() { base_ = *platform::check_no_reparse_ancestors(dir_.path()); }
  fs::path at(const std::string& rel) const { return base_ / rel; }
  void file(const std::string& rel, const std::string& bytes = "x") {
    fs::create_directories(at(rel).parent_path());
    write_file(at(rel), bytes);
  }
  // The first root only seeds the default options; the roots are then rebuilt, with an empty
  // string standing for base_ itself.
  Options options(std::vector<std::string> roots) {
    Options o = test::valid_options(at(roots.front()));
    o.roots.clear();
    for (const auto& r : roots) o.roots.push_back(r.empty() ? base_ : at(r));
    return o;
  }
  // Each call starts from a fresh ScanState and context, so counters and candidates never carry
  // over between walks in one test.
  Outcome walk(const Options& o) {
    auto state = std::make_shared<ScanState>();
    EngineContext ctx(state, clock_, 100);
    std::vector<ScanCandidate> found;
    Outcome out;
    out.stop = enumerate_candidates(ctx, o, found);
    out.status = ctx.status;
    // Candidates do not hold a full path; candidate_path rebuilds it from the context's name
    // tables before it is made relative.
    for (const auto& c : found) out.files.insert(fs::path(candidate_path(ctx, c)).lexically_relative(base_).string());
    return out;
  }

  TempDir dir_;
  fs::path base_;
  FakeScanClock clock_;
};

// Folders counted are r and r/sub; the hidden folder and the link that loops back to r are
// skipped, not entered.
TEST_F(Walk, SkipsDotNamesLinksAndSpecialFilesWithoutOpeningThem) {
  file("r/a.txt");
  file("r/.oculto.txt");
  file("r/.carpeta/b.txt");
  file("r/sub/c.txt");
  make_user_link(at("r"), at("r/sub/bucle"));  // a loop through a link
  make_user_link(at("r/a.txt"), at("r/enlace.txt"));
  make_fifo(at("r/tuberia"));
  make_socket(at("r/enchufe"));

  auto plain = walk(options({"r"}));
  ASSERT_FALSE(plain.stop.has_value());
  EXPECT_EQ(plain.files, (std::set<std::string>{"r/a.txt", "r/sub/c.txt"}));
  EXPECT_EQ(plain.status.files, 2u);
  EXPECT_EQ(plain.status.folders, 2u);
  EXPECT_EQ(plain.status.skipped, 6u);  // two dot names, two links, the FIFO, the socket
  EXPECT_EQ(plain.status.dataBytes, 2u);
  EXPECT_EQ(plain.status.errors, 0u);

  Options hidden = options({"r"});
  hidden.filters.hidden = true;
  auto all = walk(hidden);
  EXPECT_EQ(all.files, (std::set<std::string>{"r/a.txt", "r/.oculto.txt", "r/.carpeta/b.txt", "r/sub/c.txt"}));
  // With hidden names allowed, .carpeta becomes a third folder and the two dot names leave the
  // skipped count: 6 - 2 = 4.
  EXPECT_EQ(all.status.folders, 3u);
  EXPECT_EQ(all.status.skipped, 4u);

  Options flat = options({"r"});
  flat.recursive = false;
  auto top = walk(flat);
  EXPECT_EQ(top.files, (std::set<std::string>{"r/a.txt"}));
  EXPECT_EQ(top.status.folders, 1u);
  EXPECT_EQ(top.status.skipped, 5u);  // the subfolder (and the link in it) ignored without a count
}

// Of the five roots, "r/sub" lies inside "r", "r/" repeats "r", the link is refused and "falta"
// does not exist; only "r" is walked, giving folders r, sub and deep.
TEST_F(Walk, RootsAreCheckedDedupedAndNestedOnesDropped) {
  file("r/a.txt");
  file("r/sub/b.txt");
  file("r/sub/deep/c.txt");
  make_user_link(at("r"), at("enlace"));

  Options o = options({"r/sub", "r", "r/", "enlace", "falta"});
  auto nested = walk(o);
  ASSERT_FALSE(nested.stop.has_value());
  EXPECT_EQ(nested.files, (std::set<std::string>{"r/a.txt", "r/sub/b.txt", "r/sub/deep/c.txt"}));
  EXPECT_EQ(nested.status.folders, 3u);
  // One error each for the link root and the missing root, with samples kept in the order the
  // roots were given.
  EXPECT_EQ(nested.status.errors, 2u);
  ASSERT_EQ(nested.status.errorSamples.size(), 2u);
  EXPECT_EQ(nested.status.errorSamples[0], at("enlace").string() + " — enlace simbólico que otro usuario puede cambiar: " + at("enlace").string());
  EXPECT_EQ(nested.status.errorSamples[1], at("falta").string() + " — " + system_error_text(ENOENT));

  // Without recursion "r/sub" is no longer covered by "r", so it is walked as its own root:
  // folders r and sub, and deep stays unread.
  o.recursive = false;
  auto flat = walk(o);
  EXPECT_EQ(flat.files, (std::set<std::string>{"r/a.txt", "r/sub/b.txt"}));
  EXPECT_EQ(flat.status.folders, 2u);
}

TEST_F(Walk, ExclusionsAndProtectedPlacesAreSkipped) {
  file("r/a.txt");
  file("r/fuera/b.txt");
  file("r/dentro/c.txt");
  Options o = options({"r"});
  o.excluded = {at("r/fuera")};
  // /etc is added as a raw root; it is counted as skipped rather than walked or reported as an
  // error.
  o.roots.push_back("/etc");
  auto out = walk(o);
  ASSERT_FALSE(out.stop.has_value());
  EXPECT_EQ(out.files, (std::set<std::string>{"r/a.txt", "r/dentro/c.txt"}));
  EXPECT_EQ(out.status.skipped, 2u);  // the excluded folder and /etc

  make_user_link(at("r"), at("enlace"));
  o.excluded = {at("enlace")};
  auto failed = walk(o);
  // An exclusion that cannot be checked ends the whole walk before any folder is opened, so
  // nothing is found and no folder is counted.
  ASSERT_TRUE(failed.stop.has_value());
  EXPECT_EQ(failed.stop->error().display(),
            "No se pudo comprobar la exclusión " + at("enlace").string() + ": enlace simbólico que otro usuario puede cambiar: " +
                at("enlace").string());
  EXPECT_TRUE(failed.files.empty());
  EXPECT_EQ(failed.status.folders, 0u);
}

TEST_F(Walk, MountPointsAreEnteredPseudoFileSystemsAndLoopsSkipped) {
  file("r/a.txt");
  fs::create_directories(at("r/disco"));
  fs::create_directories(at("r/proc"));
  fs::create_directories(at("r/sub/espejo"));
  // Mounting needs privileges, so the test is skipped instead of failing when tmpfs cannot be
  // mounted.
  if (::mount("tmpfs", at("r/disco").c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "No se puede montar aquí (" << system_error_text(errno) << "): se necesita CAP_SYS_ADMIN.";
  }
  // Unmounts at scope exit, also after a failed assertion, in reverse order so the bind mount made
  // last goes first; MNT_DETACH lets it succeed even if something is still open.
  struct Unmount {
    std::vector<fs::path> points;
    ~Unmount() {
      for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } unmount{{at("r/disco")}};
  file("r/disco/b.txt");
  // The proc mount is optional; have_proc records whether it was made, and the expected skip count
  // depends on it.
  if (::mount("proc", at("r/proc").c_str(), "proc", 0, nullptr) == 0) unmount.points.push_back(at("r/proc"));
  const bool have_proc = unmount.points.size() == 2;
  // Binding r onto r/sub/espejo makes r appear inside its own subtree, a loop the walk must not
  // follow.
  ASSERT_EQ(::mount(at("r").c_str(), at("r/sub/espejo").c_str(), nullptr, MS_BIND, nullptr), 0);
  unmount.points.push_back(at("r/sub/espejo"));

  auto out = walk(options({"r"}));
  ASSERT_FALSE(out.stop.has_value());
  EXPECT_EQ(out.files, (std::set<std::string>{"r/a.txt", "r/disco/b.txt"}));
  // The bind mount shows "r" again inside itself: that folder is on the path already.
  EXPECT_EQ(out.status.skipped, have_proc ? 2u : 1u);

  // The unit filter names the mount point a file lies on.
  Options unit = options({"r"});
  // Only files whose mount point is r/disco pass, so r/a.txt on the outer file system is left out.
  unit.filters.unit = at("r/disco").string();
  EXPECT_EQ(walk(unit).files, (std::set<std::string>{"r/disco/b.txt"}));
}

// The sample stamp has size 100 and modified time 5,000, so each bound is tested at exactly these
// values and one step past them; the cases show the bounds are inclusive.
TEST_F(Walk, FiltersHoldAtTheirBounds) {
  const fs::path p = "/datos/Fotos/Viaje.JPG";
  platform::Stamp stamp;
  stamp.size = 100;
  stamp.modified = 5'000;
  struct Case {
    const char* what;
    std::function<void(Filters&)> set;
    fs::path path;
    bool expected;
  };
  // Name matches the file name only and folder matches the parent path, both regardless of case;
  // only the last extension counts, and a name that starts with a dot has none.
  const Case cases[] = {
      {"min equal", [](Filters& f) { f.minBytes = 100; }, p, true},
      {"min above", [](Filters& f) { f.minBytes = 101; }, p, false},
      {"max equal", [](Filters& f) { f.maxBytes = 100; }, p, true},
      {"max below", [](Filters& f) { f.maxBytes = 99; }, p, false},
      {"modified from equal", [](Filters& f) { f.modifiedFrom = 5'000; }, p, true},
      {"modified to below", [](Filters& f) { f.modifiedTo = 4'999; }, p, false},
      {"created bound, no birth time", [](Filters& f) { f.createdFrom = -1'000; }, p, false},
      {"name part", [](Filters& f) { f.name = "viaje"; }, p, true},
      {"name elsewhere", [](Filters& f) { f.name = "fotos"; }, p, false},
      {"folder part", [](Filters& f) { f.folder = "datos/fotos"; }, p, true},
      {"folder not in the name", [](Filters& f) { f.folder = "viaje"; }, p, false},
      {"extension", [](Filters& f) { f.extensions = {"png", "jpg"}; }, p, true},
      {"double extension", [](Filters& f) { f.extensions = {"tar.gz"}; }, "/d/a.tar.gz", false},
      {"category", [](Filters& f) { f.category = "image"; }, p, true},
      {"no extension is other", [](Filters& f) { f.category = "other"; }, "/d/LEEME", true},
      {"dot name has no extension", [](Filters& f) { f.category = "document"; }, "/d/.txt", false},
      {"unit elsewhere", [](Filters& f) { f.unit = "/no-existe"; }, p, false},
  };
  for (const auto& c : cases) {
    Options o = test::valid_options("/datos");
    c.set(o.filters);
    // Each case is matched only after normalize_filters has run on the values the case set.
    normalize_filters(o.filters);
    EXPECT_EQ(matches_filters(o, c.path, stamp), c.expected) << c.what;
  }
  // Extension checks ignore case, as "WebP" and "TS" show.
  EXPECT_TRUE(is_photo_extension("/a/b.WebP"));
  EXPECT_FALSE(is_photo_extension("/a/b.gif"));
  EXPECT_TRUE(is_media_extension(MediaKind::video, "/a/b.TS"));
  EXPECT_FALSE(is_media_extension(MediaKind::audio, "/a/b.mp4"));
}

// Media candidates cost 3 x path length + 256 + 12,288 each; with one root and no subfolder the total is
// the sum of the candidates' costs once the root is popped.
TEST_F(Walk, TheBudgetAdmitsExactlyItsLimit) {
  // 1 MiB, the limit that indexLimitMib = 1 stands for.
  constexpr std::uint64_t kBudget = 1'048'576;  // indexLimitMib 1
  for (const bool over : {false, true}) {
    TempDir dir;
    const fs::path root = *platform::check_no_reparse_ancestors(dir.path());
    const std::uint64_t target = kBudget + (over ? 1 : 0);
    // Each candidate costs 3 x length + 12,544. For 79 files, 1,048,576 - 79 x 12,544 = 57,600 = 3
    // x 19,200; for 80 files, 1,048,577 - 80 x 12,544 = 45,057 = 3 x 15,019.
    const std::uint64_t n = over ? 80 : 79;  // so that (target - n x 12,544) is a multiple of 3
    ASSERT_EQ((target - n * 12'544) % 3, 0u);
    std::uint64_t total_length = (target - n * 12'544) / 3;
    for (std::uint64_t i = 0; i < n; ++i) {
      // Each path takes the floor of what is left over the files still to make, so the lengths
      // differ by at most one and add up exactly to total_length; for example 19,200 / 79 gives
      // 243 for the first file.
      const std::uint64_t length = total_length / (n - i);
      total_length -= length;
      const std::string id = std::to_string(i) + "-";
      // The path length counts the root and one separator; the rest is the file name, which must
      // fit the usual 255-byte name limit.
      const std::uint64_t name_length = length - root.native().size() - 1;
      ASSERT_LE(name_length, 255u);
      // A numeric prefix keeps the names distinct, and ".mp4" makes each file a video candidate;
      // the padding fills the name to exactly name_length.
      std::string name = id + std::string(name_length - id.size() - 4, 'v') + ".mp4";
      write_file(root / name, "");
    }
    Options o = test::valid_options(root);
    o.mediaKind = MediaKind::video;
    o.indexLimitMib = 1;
    auto state = std::make_shared<ScanState>();
    EngineContext ctx(state, clock_, 100);
    std::vector<ScanCandidate> found;
    auto stop = enumerate_candidates(ctx, o, found);
    // One byte over the budget stops the walk with kBudgetReached and leaves no candidates, while
    // the exact budget admits all n files.
    if (over) {
      ASSERT_TRUE(stop.has_value());
      EXPECT_EQ(stop->error().display(), kBudgetReached);
      EXPECT_TRUE(found.empty());
    } else {
      EXPECT_FALSE(stop.has_value()) << stop->error().display();
      EXPECT_EQ(found.size(), n);
    }
  }
}

TEST_F(Walk, ACancelStopsTheWalkAndDropsEverything) {
  file("r/a.txt");
  auto state = std::make_shared<ScanState>();
  EngineContext ctx(state, clock_, 100);
  {
    // The control state is changed under its lock before the walk starts, so the walk sees the
    // cancel from its very first check.
    std::lock_guard lock(state->control_lock);
    state->set_control(ScanControl::cancelling);
  }
  std::vector<ScanCandidate> found;
  auto stop = enumerate_candidates(ctx, options({"r"}), found);
  ASSERT_TRUE(stop.has_value());
  EXPECT_TRUE(stop->is_interrupted());
  EXPECT_TRUE(found.empty());
}

// A candidate keeps its stamp in a smaller form: what it gives back must be the stamp the file system
// reports, or every later checked open would take the file for changed.
TEST_F(Walk, ACandidateGivesBackTheStampTheFileSystemReports) {
  file("r/a.txt");
  file("r/sub/b.txt");
  auto state = std::make_shared<ScanState>();
  EngineContext ctx(state, clock_, 100);
  std::vector<ScanCandidate> found;
  ASSERT_FALSE(enumerate_candidates(ctx, options({"r"}), found).has_value());
  ASSERT_EQ(found.size(), 2u);
  // For each candidate, the parent folder is reopened and read again, so the kept stamp, changed
  // ticks, folder inode and folder name are each compared with what the file system reports now.
  for (const auto& c : found) {
    const fs::path path = candidate_path(ctx, c);
    auto folder = platform::open_folder_path(path.parent_path());
    ASSERT_TRUE(folder);
    auto state_now = platform::read_entry_state(folder->get(), path.filename());
    ASSERT_TRUE(state_now);
    EXPECT_EQ(c.stamp.expanded(), state_now->stamp) << path;
    EXPECT_EQ(c.changed_ticks, state_now->changed_ticks) << path;
    EXPECT_EQ(ctx.walked_folders.at(c.folder).inode, platform::read_file_state(folder->get())->inode) << path;
    EXPECT_EQ(ctx.names.folder(c.folder), path.parent_path().native());
  }
  // Without a birth time the stamp has none either.
  platform::Stamp no_birth;
  // A stamp with size and modified time but no birth time, with nanoseconds in the ticks and the
  // milliseconds derived from them, must come back unchanged from KeptStamp.
  no_birth.size = 7;
  no_birth.modified_ticks = platform::ticks_from_time(1'700'000'000, 123'456'789);
  no_birth.modified = platform::millis_from_ticks(no_birth.modified_ticks);
  EXPECT_EQ(KeptStamp::of(no_birth).expanded(), no_birth);
}

}  // namespace
}  // namespace brenza::scan
