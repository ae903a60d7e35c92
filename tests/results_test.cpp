// Results pages: the two classes and their counters, paging, the recomputed counts of groups with
// files under hidden folders, the files of one group, and the reply text.
#include <gtest/gtest.h>

#include <climits>

#include "results_fixture.h"
#include "scan/results.h"
#include "scan/review.h"

namespace brenza::scan {
namespace {

using test::WantedFile;
using test::finished_scan;
using test::hide;
using test::make_group;

// Collects each page group's index, its position in the whole stored result, so pages can be
// compared with plain vectors.
std::vector<std::uint64_t> indexes(const ResultsPage& page) {
  std::vector<std::uint64_t> out;
  for (const auto& g : page.groups) out.push_back(g.index);
  return out;
}

// Collects file ids in page order for the same kind of comparison.
std::vector<std::uint64_t> ids(const std::vector<ResultFile>& files) {
  std::vector<std::uint64_t> out;
  for (const auto& f : files) out.push_back(f.id);
  return out;
}

// 50 groups: 3 and 30 have one file and are counted in neither class, 10, 25 and 49 hold a file
// with a warning, and the other 45 are personal.
TEST(ResultsPage, PagesEachClassAndCountsTheWholeResult) {
  // 45 personal and 3 attention groups, with two groups left with a single file among them.
  std::vector<ResultGroup> groups;
  std::vector<std::uint64_t> personal, attention;
  for (std::uint64_t p = 0; p < 50; ++p) {
    const std::string dir = "/d/" + std::to_string(p) + "/";
    if (p == 3 || p == 30) {
      groups.push_back(make_group({{dir + "solo.txt"}}));
    } else if (p == 10 || p == 25 || p == 49) {
      groups.push_back(make_group({{dir + "a.txt"}, {dir + "b.dll", "Es un componente"}}));
      attention.push_back(p);
    } else {
      groups.push_back(make_group({{dir + "a.txt"}, {dir + "b.txt"}}));
      personal.push_back(p);
    }
  }
  ASSERT_EQ(personal.size(), 45u);
  auto state = finished_scan(std::move(groups));

  struct Case {
    bool attention;
    std::uint64_t offset;
    std::uint64_t total;
    std::vector<std::uint64_t> expected;
  };
  // Pages hold 20 groups: 45 personal groups give pages of 20, 20 and 5. An offset at or past the
  // end, even UINT64_MAX, gives an empty page, not an error. Attention offset 2 returns index 49,
  // so indexes keep their place in the whole list.
  const std::vector<Case> cases = {
      {false, 0, 45, {personal.begin(), personal.begin() + 20}},
      {false, 20, 45, {personal.begin() + 20, personal.begin() + 40}},
      {false, 40, 45, {personal.begin() + 40, personal.end()}},
      {false, 45, 45, {}},
      {false, UINT64_MAX, 45, {}},
      {true, 0, 3, attention},
      {true, 2, 3, {49}},
      {true, 3, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "attention " << c.attention << " offset " << c.offset);
    // The personal and attention counters are the same for either class; total is the size of the
    // class asked for.
    auto page = results_page(*state, c.offset, c.attention);
    ASSERT_TRUE(page.ok()) << page.error().display();
    EXPECT_EQ(page->total, c.total);
    EXPECT_EQ(page->personal, 45u);
    EXPECT_EQ(page->attention, 3u);
    EXPECT_EQ(indexes(*page), c.expected);
  }
}

// Each case publishes one group, hides folders and reads both classes. make_group uses 10 bytes
// and stores recoverable = 10 × min(files − 1, single-link files). With hidden files, recoverable
// becomes 10 per visible single-link copy: 1 visible gives 10 and 5 visible give 50. A visible
// copy with 2 links adds 0, and a quick scan (possible_only) gives 0.
TEST(ResultsPage, RecountsGroupsWithFilesUnderHiddenFolders) {
  struct Expect {
    std::uint64_t copies, hidden, recoverable;
    std::vector<std::uint64_t> files;
  };
  struct Case {
    const char* name;
    ResultGroup group;
    std::vector<std::string> hidden;
    bool possible_only;
    bool attention;                // the class the group should be counted in
    std::optional<Expect> listed;  // none: counted in no class and listed nowhere
  };
  // 2^62: four visible copies make 2^64, one more than UINT64_MAX can hold, so the count
  // saturates.
  const std::uint64_t huge = std::uint64_t{1} << 62;
  // An exact group stays with one visible copy, but a similar pair needs both. Hiding matches
  // whole folder names, case-sensitive, at any depth. A warning on a hidden file still puts the
  // group in attention.
  const std::vector<Case> cases = {
      {"no exclusion keeps the stored counts",
       make_group({{"/v/a.txt"}, {"/v/b.txt"}, {"/v/c.txt", {}, 2}}), {}, false, false, Expect{3, 0, 20, {0, 1, 2}}},
      {"two of three copies hidden, the visible one has one link",
       make_group({{"/h/a.txt"}, {"/h/b.txt"}, {"/v/c.txt"}}), {"/h"}, false, false, Expect{1, 2, 10, {2}}},
      {"the visible copy has another name on the disk",
       make_group({{"/h/a.txt"}, {"/h/b.txt"}, {"/v/c.txt", {}, 2}}), {"/h"}, false, false, Expect{1, 2, 0, {2}}},
      {"a quick scan frees nothing for sure",
       make_group({{"/h/a.txt"}, {"/v/b.txt"}, {"/v/c.txt"}}), {"/h"}, true, false, Expect{2, 1, 0, {1, 2}}},
      {"hidden at any depth", make_group({{"/x/Fotos/2020/01/a.jpg"}, {"/y/b.jpg"}}), {"/x/Fotos"}, false, false,
       Expect{1, 1, 10, {1}}},
      {"a sibling folder with a longer name stays visible",
       make_group({{"/x/Fotos/a.jpg"}, {"/x/Fotos2/b.jpg"}, {"/x/Fotos2/c.jpg"}}), {"/x/Fotos"}, false, false,
       Expect{2, 1, 20, {1, 2}}},
      {"folders differing in case are different folders",
       make_group({{"/x/Fotos/a.jpg"}, {"/x/fotos/b.jpg"}}), {"/x/fotos"}, false, false, Expect{1, 1, 10, {0}}},
      {"the first four visible files in stored order",
       make_group({{"/v/0"}, {"/h/1"}, {"/v/2"}, {"/h/3"}, {"/v/4"}, {"/v/5"}, {"/v/6"}}), {"/h"}, false, false,
       Expect{5, 2, 50, {0, 2, 4, 5}}},
      {"a product beyond 64 bits is held at the largest value",
       make_group({{"/h/a"}, {"/v/b"}, {"/v/c"}, {"/v/d"}, {"/v/e"}}, huge), {"/h"}, false, false,
       Expect{4, 1, UINT64_MAX, {1, 2, 3, 4}}},
      {"a similar pair with one file hidden is gone", make_group({{"/h/a.jpg"}, {"/v/b.jpg"}}, 0, 90), {"/h"}, false,
       false, std::nullopt},
      {"a similar pair with both files visible stays", make_group({{"/v/a.jpg"}, {"/v/b.jpg"}}, 0, 90), {"/h"}, false,
       false, Expect{2, 0, 0, {0, 1}}},
      {"a group with every file hidden is gone", make_group({{"/h/a"}, {"/h/b/c"}}), {"/h"}, false, false,
       std::nullopt},
      {"hiding / hides everything", make_group({{"/v/a"}, {"/w/b"}}), {"/"}, false, false, std::nullopt},
      {"a group left with one stored file is gone", make_group({{"/v/a"}}), {}, false, false, std::nullopt},
      {"a warning on a hidden file still makes the class",
       make_group({{"/h/a.exe", "Es un componente"}, {"/v/b.exe"}, {"/v/c.exe"}}), {"/h"}, false, true,
       Expect{2, 1, 20, {1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case, so one case's exclusions never affect the next.
    auto state = finished_scan({c.group}, c.possible_only);
    hide(*state, c.hidden);
    for (bool attention : {false, true}) {
      auto page = results_page(*state, 0, attention);
      ASSERT_TRUE(page.ok());
      // The group should appear only on the page of its own class, and only if it is listed at
      // all.
      const bool here = c.listed && attention == c.attention;
      EXPECT_EQ(page->personal, c.listed && !c.attention ? 1u : 0u);
      EXPECT_EQ(page->attention, c.listed && c.attention ? 1u : 0u);
      EXPECT_EQ(page->total, here ? 1u : 0u);
      ASSERT_EQ(page->groups.size(), here ? 1u : 0u);
      if (!here) continue;
      const PageGroup& g = page->groups[0];
      EXPECT_EQ(g.index, 0u);
      // Similarity and bytes pass through unchanged; only copies, hidden, recoverable and files
      // are recomputed.
      EXPECT_EQ(g.similarity, c.group.similarity);
      EXPECT_EQ(g.bytes, c.group.bytes);
      EXPECT_EQ(g.copies, c.listed->copies);
      EXPECT_EQ(g.hidden, c.listed->hidden);
      EXPECT_EQ(g.recoverable, c.listed->recoverable);
      EXPECT_EQ(ids(g.files), c.listed->files);
    }
  }
}

TEST(ResultsPage, ShowingTheRootAgainShowsEverything) {
  auto state = finished_scan({make_group({{"/a/1"}, {"/b/2"}}), make_group({{"/c/3", "aviso"}, {"/d/4"}}),
                              make_group({{"/e/5"}, {"/e/6"}})});
  // Only the two counters are read, and they do not depend on the class argument.
  auto counts = [&] {
    auto page = results_page(*state, 0, false);
    return std::pair(page->personal, page->attention);
  };
  // Groups 0 and 2 are personal; group 1 has a warned file and counts as attention.
  EXPECT_EQ(counts(), std::pair(std::uint64_t{2}, std::uint64_t{1}));
  hide(*state, {"/"});
  EXPECT_EQ(counts(), std::pair(std::uint64_t{0}, std::uint64_t{0}));
  {
    std::lock_guard lock(state->review_lock);
    // Removing the "/" exclusion must leave the list empty, so no trace of it hides anything
    // afterwards.
    remove_review_exclusion(state->review_exclusions, "/");
    EXPECT_TRUE(state->review_exclusions.empty());
  }
  EXPECT_EQ(counts(), std::pair(std::uint64_t{2}, std::uint64_t{1}));
}

TEST(ResultsPage, AClassFollowsTheFilesAfterTheGroupChanges) {
  auto state = finished_scan({make_group({{"/a/1", "aviso"}, {"/a/2"}, {"/a/3"}})});
  EXPECT_EQ(results_page(*state, 0, true)->total, 1u);
  {
    // A file action removes the only file with a warning, then refreshes the group.
    std::lock_guard lock(state->results_lock);
    auto& group = state->result_groups[0];
    group.files.erase(group.files.begin());
    classify_group(group);
  }
  auto page = results_page(*state, 0, false);
  EXPECT_EQ(page->personal, 1u);
  EXPECT_EQ(page->attention, 0u);
}

TEST(FilesPage, PagesTheVisibleFilesOfOneGroup) {
  std::vector<WantedFile> many;
  std::vector<std::uint64_t> visible;
  for (std::uint64_t i = 0; i < 132; ++i) {
    // i = 5, 16, …, 126 gives 12 hidden files; the other 120 are visible.
    const bool hidden = i % 11 == 5;  // 12 hidden, 120 visible
    many.push_back({(hidden ? "/h/" : "/v/") + std::to_string(i)});
    if (!hidden) visible.push_back(i);
  }
  ASSERT_EQ(visible.size(), 120u);
  auto state = finished_scan({make_group(many), make_group({{"/v/solo"}})});
  hide(*state, {"/h"});

  struct Case {
    std::uint64_t group, offset;
    std::vector<std::uint64_t> expected;
  };
  // Files pages hold 50 visible files in stored order; offsets at or past 120 give an empty page.
  const std::vector<Case> cases = {
      {0, 0, {visible.begin(), visible.begin() + 50}},
      {0, 50, {visible.begin() + 50, visible.begin() + 100}},
      {0, 100, {visible.begin() + 100, visible.end()}},
      {0, 120, {}},
      {0, UINT64_MAX, {}},
      {1, 0, {0}},  // a group with a single file still returns it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << " offset " << c.offset);
    auto files = files_page(*state, c.group, c.offset);
    ASSERT_TRUE(files.ok()) << files.error().display();
    EXPECT_EQ(ids(*files), c.expected);
  }
  // Group index 2 is one past the two stored groups; neither it nor UINT64_MAX is available.
  for (std::uint64_t past : {std::uint64_t{2}, UINT64_MAX}) {
    auto files = files_page(*state, past, 0);
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error().display(), kGroupUnavailable);
  }
}

TEST(ResultsPage, ARunningScanIsRefused) {
  ScanState state;
  // A default ScanState is set to running, paused and cancelling in turn; both page functions
  // refuse every one of them with kScanInProgress.
  for (auto control : {ScanControl::running, ScanControl::paused, ScanControl::cancelling}) {
    {
      std::lock_guard lock(state.control_lock);
      state.set_control(control);
    }
    EXPECT_EQ(results_page(state, 0, false).error().display(), kScanInProgress);
    EXPECT_EQ(files_page(state, 0, 0).error().display(), kScanInProgress);
  }
}

TEST(ResultsJson, MembersInOrderAndAbsentValues) {
  ResultGroup exact = make_group({{"/v/a \"1\".txt"}, {"/v/b.txt", "Archivo oculto o con atributos de sistema."}});
  // 50,000 ticks before the epoch serialize as -5, so "modified" is in milliseconds at 10,000
  // ticks each.
  exact.files[0].stamp.modified_ticks = platform::ticks_from_time(0, 0) - 50'000;  // 5 ms before 1970
  exact.files[0].stamp.has_modified = true;
  // Links is set to 3 after make_group, so the stored recoverable of 10 comes from both files
  // counting as single-link at build time.
  exact.files[1].eligible = true;
  exact.files[1].links = 3;
  ResultGroup pair = make_group({{"/v/c.jpg"}, {"/v/d.jpg"}}, 0, 97);
  auto state = finished_scan({pair, exact});

  // The similar pair (index 0) is personal and carries "similarity":97. The exact group (index 1)
  // is attention through the warning on b.txt; its JSON has no similarity member at all. Quotes in
  // paths are escaped.
  EXPECT_EQ(serialize_results_page(*results_page(*state, 0, false)).dump(),
            R"({"total":1,"personal":1,"attention":1,"groups":[{"index":0,"similarity":97,"bytes":0,)"
            R"("recoverable":0,"copies":2,"hidden":0,"files":[)"
            R"({"id":0,"path":"/v/c.jpg","warning":null,"eligible":false,"modified":null,"links":1},)"
            R"({"id":1,"path":"/v/d.jpg","warning":null,"eligible":false,"modified":null,"links":1}]}]})");
  EXPECT_EQ(serialize_results_page(*results_page(*state, 0, true)).dump(),
            R"({"total":1,"personal":1,"attention":1,"groups":[{"index":1,"bytes":10,)"
            R"("recoverable":10,"copies":2,"hidden":0,"files":[)"
            R"({"id":0,"path":"/v/a \"1\".txt","warning":null,"eligible":false,"modified":-5,"links":1},)"
            R"({"id":1,"path":"/v/b.txt","warning":"Archivo oculto o con atributos de sistema.","eligible":true,)"
            R"("modified":null,"links":3}]}]})");
  // A default page serializes with zero counters and an empty groups array.
  EXPECT_EQ(serialize_results_page(ResultsPage{}).dump(), R"({"total":0,"personal":0,"attention":0,"groups":[]})");
}

TEST(ResultsJson, APathThatIsNotTextIsShownInItsReadableForm) {
  ResultFile file;
  // These path bytes do not form valid text; the readable form set beside them is what the JSON
  // shows, while path keeps the raw bytes.
  file.path = "/v/a\xff.txt";
  file.set_display_path("/v/a\xef\xbf\xbd.txt");
  EXPECT_EQ(file.path, "/v/a\xff.txt");
  EXPECT_EQ(serialize_result_file(file)["path"], "/v/a\xef\xbf\xbd.txt");
  // A path that reads as text is shown as it is, with no second copy to drift from it.
  file.path = "/v/b.txt";
  // Setting a display path equal to the path stores no separate copy, so display_path() follows
  // later changes to path.
  file.set_display_path("/v/b.txt");
  file.path = "/v/c.txt";
  EXPECT_EQ(file.display_path(), "/v/c.txt");
}

TEST(ResultsJson, PictureAndRecordingFactsComeLast) {
  ResultFile photo;
  photo.path = "/v/c.jpg";
  photo.links = 1;
  // The photo facts are given as format, size, width, height but serialized as size, width,
  // height, format, after all the file's own members.
  photo.photo = photos::PhotoInfo{"JPEG", 2048, 640, 480};
  EXPECT_EQ(serialize_result_file(photo).dump(),
            R"({"id":0,"path":"/v/c.jpg","warning":null,"eligible":false,"modified":null,"links":1,)"
            R"("photo":{"size":2048,"width":640,"height":480,"format":"JPEG"}})");
  ResultFile song;
  song.path = "/v/d.mp3";
  // Media members left empty serialize as null. Links was never set here and shows 0.
  song.media = media::MediaInfo{MediaKind::audio, 4.5, 900, "MP3", "mp3", 64000, {}, {}, {}, "Título", {}, 0};
  EXPECT_EQ(serialize_result_file(song).dump(),
            R"({"id":0,"path":"/v/d.mp3","warning":null,"eligible":false,"modified":null,"links":0,)"
            R"("media":{"kind":"audio","duration":4.5,"size":900,"format":"MP3","codec":"mp3","bitrate":64000,)"
            R"("width":null,"height":null,"fps":null,"title":"Título","artist":null}})");
}

}  // namespace
}  // namespace brenza::scan
