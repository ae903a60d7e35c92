// Review exclusions (the visibility rule, adding and removing folders) and the four commands of the
// results screen on a real Scanner: their refusals in order, and hiding real folders of a finished scan.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "results_fixture.h"
#include "scan/results.h"
#include "scan/review.h"
#include "scan_clock.h"
#include "test_support.h"

namespace brenza::scan {
namespace {

using test::make_group;

ReviewExclusions exclusions(const std::vector<std::string>& folders) {
  ReviewExclusions map;
  for (const auto& f : folders) add_review_exclusion(map, f);
  return map;
}

TEST(ReviewExclusion, HidesWhatLiesBelowAHiddenFolder) {
  struct Case {
    std::vector<std::string> hidden;
    std::string text;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {{}, "/x/Fotos/a.jpg", false},
      {{"/x/Fotos"}, "/x/Fotos/a.jpg", true},
      {{"/x/Fotos"}, "/x/Fotos/2020/b.jpg", true},
      {{"/x/Fotos"}, "/x/Fotos2020/c.jpg", false},
      {{"/x/Fotos"}, "/x/Fotos2/c.jpg", false},
      {{"/x/Fotos"}, "/x/fotos/a.jpg", false},  // names are case-sensitive
      {{"/x/fotos"}, "/x/Fotos/a.jpg", false},
      {{"/x/Fotos"}, "/x/Fotos", false},  // a folder's own path looks only at its ancestors
      {{"/x/Fotos"}, "/x/Fotos/", true},  // a trailing '/' is not special
      {{"/x/Fotos/"}, "/x/Fotos/a.jpg", true},
      {{"/x"}, "/x/Fotos/2020/b.jpg", true},
      {{"/"}, "/a.jpg", true},
      {{"/"}, "/x/Fotos/a.jpg", true},
      {{"/y", "/x/F"}, "/x/Fotos/a.jpg", false},
      {{"/y", "/x/Fotos/2020"}, "/x/Fotos/2020/b.jpg", true},
      {{"/x/Fo\\tos"}, "/x/Fo\\tos/a.jpg", true},  // '\' is part of a name
      {{"/x/Fo"}, "/x/Fo\\tos/a.jpg", false},
      {{"/x"}, "relativo/a.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The copies made for one request give the same answers, with few keys and with many.
    for (int padding : {0, 30}) {
      auto map = exclusions(c.hidden);
      for (int i = 0; i < padding; ++i) add_review_exclusion(map, "/otra/" + std::to_string(i));
      EXPECT_EQ(is_review_excluded(map, c.text), c.excluded);
      const ReviewKeys keys(map);
      EXPECT_EQ(keys.excludes(c.text), c.excluded);
      FolderMemo memo(keys);
      EXPECT_EQ(memo.excludes(c.text), c.excluded);
      EXPECT_EQ(memo.excludes(c.text), c.excluded);
    }
  }
}

TEST(ReviewExclusion, AddingAndRemovingGoByPathKey) {
  ReviewExclusions map;
  add_review_exclusion(map, "/x/Fotos/");
  add_review_exclusion(map, "/b");
  add_review_exclusion(map, "/");
  add_review_exclusion(map, "/x/Fotos");  // same key: takes the new display path
  add_review_exclusion(map, "/x/fotos");
  EXPECT_EQ(map, (ReviewExclusions{{"", "/"}, {"/b", "/b"}, {"/x/Fotos", "/x/Fotos"}, {"/x/fotos", "/x/fotos"}}));
  remove_review_exclusion(map, "/x/Fotos//");
  remove_review_exclusion(map, "/nada");
  remove_review_exclusion(map, "/B");
  EXPECT_EQ(map, (ReviewExclusions{{"", "/"}, {"/b", "/b"}, {"/x/fotos", "/x/fotos"}}));
  remove_review_exclusion(map, "/");
  EXPECT_EQ(map, (ReviewExclusions{{"/b", "/b"}, {"/x/fotos", "/x/fotos"}}));
}

// A real Scanner whose scan job the gate clock holds at its start until the test opens it.
class ReviewCommands : public ::testing::Test {
 protected:
  ReviewCommands() : context_(config::build_app_context({})), app_(context_, shell_) {
    context_.data_base = dir_.path() / "datos";
    root_ = *platform::check_no_reparse_ancestors(dir_.path()) / "raiz";
    for (const char* folder : {"Fotos/2020", "fotos", "Fotos2", "omitida"}) fs::create_directories(root_ / folder);
    brenza::test::write_file(root_ / "nota.txt", "a");
    brenza::test::make_user_link(root_ / "Fotos", root_ / "enlace");
  }
  ~ReviewCommands() override {
    clock_.open();
    test::wait_finished(scanner_);
  }

  // Starts a scan of the root (held at its start), with one folder of its own left out.
  std::uint64_t start() {
    Options options = test::valid_options(root_);
    options.excluded = {root_ / "omitida"};
    auto id = start_scan_job(app_, scanner_, std::move(options));
    EXPECT_TRUE(id.ok()) << id.error().display();
    return id.ok() ? *id : 0;
  }
  // Lets the scan end, then gives it the groups of the test.
  void finish(std::vector<ResultGroup> groups) {
    clock_.open();
    const std::uint64_t id = test::wait_finished(scanner_);
    auto state = *find_scan(scanner_, id);
    test::publish(*state, std::move(groups));
  }
  std::string change(std::uint64_t id, const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    auto changed = change_review_folders(scanner_, id, add, remove);
    return changed.ok() ? "ok" : changed.error().display();
  }
  std::vector<std::string> excluded(std::uint64_t id) { return review_scope(scanner_, id)->excluded; }
  std::string p(const std::string& below) const { return (root_ / below).string(); }

  brenza::test::TempDir dir_;
  config::AppContext context_;
  brenza::test::RecordingShell shell_;
  test::GateClock clock_;
  Scanner scanner_{clock_};
  App app_;  // last: its pool stops before the clock and the scanner go
  fs::path root_;
};

TEST_F(ReviewCommands, RefuseAMissingARunningOrAnOlderScan) {
  EXPECT_EQ(scan_results(scanner_, 0, 0, false).error().display(), kNoScan);
  EXPECT_EQ(scan_files(scanner_, 0, 0, 0).error().display(), kNoScan);
  EXPECT_EQ(review_scope(scanner_, 0).error().display(), kNoScan);
  EXPECT_EQ(change(0, {}, {}), kNoScan);
  EXPECT_EQ(review_scope(scanner_, 1).error().display(), kScanGone);

  const std::uint64_t id = start();
  ASSERT_EQ(id, 1u);
  EXPECT_EQ(scan_results(scanner_, id, 0, false).error().display(), kScanInProgress);
  EXPECT_EQ(scan_files(scanner_, id, 0, 0).error().display(), kScanInProgress);
  EXPECT_EQ(review_scope(scanner_, id).error().display(), kWaitForScan);
  EXPECT_EQ(change(id, {p("Fotos")}, {}), kWaitForScan);
  EXPECT_EQ(scan_results(scanner_, id + 1, 0, false).error().display(), kScanGone);
  EXPECT_EQ(scan_files(scanner_, id + 1, 0, 0).error().display(), kScanGone);
  EXPECT_EQ(review_scope(scanner_, id + 1).error().display(), kScanGone);
  EXPECT_EQ(change(id + 1, {}, {}), kScanGone);

  finish({make_group({{p("Fotos/a.jpg")}, {p("fotos/b.jpg")}})});
  {
    // A file action (or a scan start) holds the file-operation lock: the change is refused at once,
    // before the scan is even looked up.
    auto held = scanner_.try_file_operation();
    ASSERT_TRUE(held.owns_lock());
    EXPECT_EQ(change(id, {p("Fotos")}, {}), kWaitForOperation);
    EXPECT_EQ(change(id + 1, {}, {}), kWaitForOperation);
    // Reading goes on meanwhile.
    EXPECT_TRUE(scan_results(scanner_, id, 0, false).ok());
    EXPECT_TRUE(review_scope(scanner_, id).ok());
  }
  EXPECT_EQ(scan_files(scanner_, id, 1, 0).error().display(), kGroupUnavailable);
  EXPECT_EQ(change(id, {p("Fotos")}, {}), "ok");
  EXPECT_EQ(excluded(id), std::vector<std::string>{p("Fotos")});
}

TEST_F(ReviewCommands, AddEntriesAreCheckedBeforeAnythingChanges) {
  const std::uint64_t id = start();
  finish({});
  ASSERT_EQ(change(id, {p("fotos")}, {}), "ok");
  const std::vector<std::string> before{p("fotos")};

  struct Case {
    std::vector<std::string> add;
    std::string message;
  };
  const std::string check = std::string(kFolderCheckFailed);
  const std::vector<Case> cases = {
      {{"Fotos"}, std::string(kChooseFolder)},
      {{""}, std::string(kChooseFolder)},
      {{p("Fotos"), "raiz/Fotos"}, std::string(kChooseFolder)},
      {{p("Fotos"), p("falta")}, check + p("falta") + "."},
      {{p("nota.txt")}, check + p("nota.txt") + "."},
      {{p("enlace")}, check + p("enlace") + "."},
      {{p("enlace/2020")}, check + p("enlace/2020") + "."},
      {{p("falta"), "Fotos"}, check + p("falta") + "."},  // the first failing entry decides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(change(id, c.add, {p("fotos")}), c.message);
    EXPECT_EQ(excluded(id), before);  // not even the removal was applied
  }
}

TEST_F(ReviewCommands, ManyNestedFoldersAreHiddenInOneChange) {
  const std::uint64_t id = start();
  finish({});
  // A folder and every one of its subfolders, sent deepest first and once more as typed differently.
  std::vector<std::string> add;
  fs::path folder = root_ / "hondo";
  for (int i = 0; i < 400; ++i) {
    folder /= "n";
    add.push_back(folder.string());
  }
  fs::create_directories(folder);
  std::vector<std::string> expected = add;
  std::sort(expected.begin(), expected.end());
  std::reverse(add.begin(), add.end());
  add.push_back(add.back() + "/./");
  EXPECT_EQ(change(id, add, {}), "ok");
  EXPECT_EQ(excluded(id), expected);
  // One link below them all still refuses the whole change.
  brenza::test::make_user_link(root_ / "Fotos", folder / "enlace");
  add.push_back((folder / "enlace").string());
  EXPECT_EQ(change(id, add, {}), std::string(kFolderCheckFailed) + add.back() + ".");
}

TEST_F(ReviewCommands, HidingAndShowingRealFoldersChangesThePages) {
  const std::uint64_t id = start();
  finish({
      make_group({{p("Fotos/a.jpg")}, {p("Fotos/2020/b.jpg")}, {p("Fotos2/c.jpg")}}),
      make_group({{p("fotos/d.jpg")}, {p("Fotos/e.jpg")}}),
      make_group({{p("Fotos/f.jpg")}, {p("Fotos/2020/g.jpg")}}),
  });
  auto counts = [&] {
    auto page = scan_results(scanner_, id, 0, false);
    std::vector<std::uint64_t> copies;
    for (const auto& g : page->groups) copies.push_back(g.copies);
    return copies;
  };
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{3, 2, 2}));

  // Different spellings of one folder collapse into one entry with the canonical display path.
  EXPECT_EQ(change(id, {p("Fotos/"), p("Fotos2/../Fotos"), p("./Fotos")}, {}), "ok");
  EXPECT_EQ(excluded(id), std::vector<std::string>{p("Fotos")});
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{1, 1}));
  auto files = scan_files(scanner_, id, 0, 0);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].display_path(), p("Fotos2/c.jpg"));

  // Removals come first: a folder in both lists ends hidden. Removing an unknown folder is no error.
  EXPECT_EQ(change(id, {p("fotos")}, {p("fotos"), p("nada")}), "ok");
  EXPECT_EQ(excluded(id), (std::vector<std::string>{p("Fotos"), p("fotos")}));
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{1}));

  EXPECT_EQ(change(id, {}, {p("Fotos") + "/", p("fotos")}), "ok");
  EXPECT_TRUE(excluded(id).empty());
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{3, 2, 2}));

  EXPECT_EQ(change(id, {"/"}, {}), "ok");
  EXPECT_EQ(excluded(id), std::vector<std::string>{"/"});
  EXPECT_TRUE(counts().empty());
  EXPECT_EQ(change(id, {}, {"/"}), "ok");
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{3, 2, 2}));

  auto scope = review_scope(scanner_, id);
  ASSERT_TRUE(scope.ok());
  EXPECT_EQ(serialize_review_scope(*scope).dump(),
            OrderedJson({{"roots", {root_.string()}}, {"skipped", {p("omitida")}}, {"excluded", OrderedJson::array()},
                         {"recursive", true}, {"hidden", false}, {"system", false}})
                .dump());
}

}  // namespace
}  // namespace brenza::scan
