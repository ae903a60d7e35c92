// The orders in which the program puts its lists.
#include <gtest/gtest.h>

#include <optional>

#include "scan/names.h"
#include "scan/sort.h"

namespace brenza::scan {
namespace {

// The sorts are run on small local types, and the tag fields show where each item ended up.
struct File {
  std::string shown;
  const std::string& display_path() const { return shown; }
};
// similarity is set only for scored groups; the others are exact groups, ordered by their byte
// counts.
struct Group {
  std::optional<std::uint8_t> similarity;
  std::uint64_t recoverable = 0;
  std::uint64_t bytes = 0;
  std::vector<File> files;
  int tag = 0;
};
struct Candidate {
  struct {
    std::uint64_t size;
  } stamp;
  fs::path path;
};
struct QuarantineItem {
  std::uint64_t moved;
  std::string original;
  int tag;
};
struct LargeFile {
  std::uint64_t bytes;
  std::string path;
};
struct Proposal {
  std::string destination;
  int tag;
};
struct Child {
  std::string name;
};

// Maps each item through f. decltype's operand is never evaluated, so items[0] is never read when
// the vector is empty.
template <class T, class F>
std::vector<decltype(std::declval<F>()(std::declval<T>()))> project(const std::vector<T>& items, F f) {
  std::vector<decltype(f(items[0]))> out;
  for (const auto& i : items) out.push_back(f(i));
  return out;
}

TEST(ComparePaths, ComponentOrder) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Paths compare name by name. Repeated slashes, trailing slashes and "." vanish, ".." stays as a
  // name, capitals sort before lower case, and an absolute path sorts before a relative one.
  const Case cases[] = {
      {"/a/b", "/a b", -1},  // "a" ends first; as text "/a b" < "/a/b"
      {"/a/b", "/a-b", -1},
      {"/A", "/a", -1},
      {"/a/", "/a", 0},
      {"/a//b", "/a/b", 0},
      {"/a/./b", "/a/b", 0},
      {"/a/../b", "/a/x", -1},  // ".." before any name
      {"/x", "x", -1},         // the root comes before a name
      {"/a\\b", "/a", 1},      // a backslash is part of the name
      {"/", "/", 0},
  };
  // Only the sign of compare_paths is checked, so any negative or any positive value passes.
  for (const auto& c : cases) {
    const auto got = compare_paths(c.a, c.b);
    const int sign = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
  }
  // compare_text is plain byte order: a space (0x20) sorts below '/' (0x2F), the reverse of the
  // first case above.
  EXPECT_TRUE(compare_text("/a b", "/a/b") < 0);
  EXPECT_TRUE(compare_text("/a", "/a b") < 0);
  EXPECT_TRUE(compare_text("b", "\xc3\xa9") < 0);  // bytes compare unsigned
}

TEST(PathDepth, CountsRootAndNames) {
  // The root counts as one level and each name as one more; a trailing slash adds nothing.
  EXPECT_EQ(path_depth("/"), 1u);
  EXPECT_EQ(path_depth("/home"), 2u);
  EXPECT_EQ(path_depth("/home/ana/"), 3u);
  EXPECT_EQ(path_depth("a/b"), 2u);
}

TEST(SortResultGroups, PairsByScoreThenExactGroups) {
  std::vector<Group> groups = {
      {std::nullopt, 500, 100, {{"/z"}}, 1}, {90, 0, 0, {{"/b"}}, 2},      {100, 0, 0, {{"/c"}}, 3},
      {std::nullopt, 0, 10, {{"/a"}}, 4},    {std::nullopt, 0, 20, {{"/y"}}, 5}, {std::nullopt, 0, 10, {{"/a b"}}, 6},
      {90, 0, 0, {{"/a"}}, 7},
  };
  sort_result_groups(groups);
  // Worked order: scored groups come first by score, 100 (tag 3), then the two 90s by first path,
  // /a (7) before /b (2). Exact groups follow: tag 1 with 500 recoverable and 100 bytes, then tag
  // 5 with 20 bytes. Tags 4 and 6 are equal in both, and /a comes before /a b.
  EXPECT_EQ(project(groups, [](const Group& g) { return g.tag; }), (std::vector<int>{3, 7, 2, 1, 5, 4, 6}));
  std::vector<Group> empty;
  sort_result_groups(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(SortRoots, ByDepthKeepingTheGivenOrderOfEqualDepths) {
  std::vector<fs::path> roots = {"/Data/Fotos", "/mnt/d/Data", "/", "/Fotos", "/mnt"};
  sort_scan_roots_by_depth(roots);
  // Depths: / is 1; /Fotos and /mnt are 2 and keep their given order; /Data/Fotos is 3;
  // /mnt/d/Data is 4.
  EXPECT_EQ(roots, (std::vector<fs::path>{"/", "/Fotos", "/mnt", "/Data/Fotos", "/mnt/d/Data"}));
  std::vector<fs::path> scan = {"/a/b/c", "/a"};
  sort_scan_roots_by_depth(scan);
  EXPECT_EQ(scan.front(), fs::path("/a"));
}

TEST(SortCandidates, BySizeAndByPath) {
  std::vector<Candidate> by_size = {{{5}, "/a"}, {{0}, "/b"}, {{5}, "/c"}, {{3}, "/d"}};
  sort_candidates_by_size(by_size);
  // Sizes ascend with zero first; the order of the two 5s is not checked.
  EXPECT_EQ(project(by_size, [](const Candidate& c) { return c.stamp.size; }),
            (std::vector<std::uint64_t>{0, 3, 5, 5}));
}

// Walked files are kept as a folder's path and a name: ordering them must give the order of their joined
// paths, whatever the folders' depths.
TEST(SortCandidates, AFolderAndANameCompareAsTheirJoinedPath) {
  // Folders and names are each stored once and referred to by index.
  ScanNames names;
  struct Walked {
    std::uint32_t folder;
    ScanNames::NameRef name;
  };
  // The table mixes trailing slashes, spaces, dots, capitals, the bytes 0x01 and 0xff, and
  // relative folders, all cases where a split comparison could part from the joined one.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"/", "a"},     {"/a", "b"},   {"/a/b", "c"},     {"/a b", "c"}, {"/A", "z"},    {"/a", "b c"},
      {"/a/", "b"},   {"/a", "a"},   {"/a/b/c", "d"},   {"/", "a b"},  {"/a.", "b"},   {"/a", "\xff"},
      {"/a", "\x01"}, {"rel", "x"},  {"rel/x", "y"},
  };
  std::vector<Walked> walked;
  for (const auto& [folder, name] : table) walked.push_back({names.add_folder(folder), names.add_name(name)});
  // Every ordered pair, each item against itself included, must compare the same split as joined.
  for (const Walked& a : walked) {
    for (const Walked& b : walked) {
      EXPECT_EQ(compare_paths(names.folder(a.folder), names.name(a.name), names.folder(b.folder), names.name(b.name)),
                compare_paths(names.path(a.folder, a.name), names.path(b.folder, b.name)))
          << names.path(a.folder, a.name) << " against " << names.path(b.folder, b.name);
    }
  }
  sort_by_path_in(names, walked);
  std::vector<std::string> sorted;
  for (const Walked& w : walked) sorted.push_back(names.path(w.folder, w.name));
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                             [](const std::string& a, const std::string& b) { return compare_paths(a, b) < 0; }));
  // /A/z leads because "A" sorts below "a" and every absolute path comes before the relative rel
  // entries.
  EXPECT_EQ(sorted.front(), "/A/z");
}

TEST(SortHistoryPaths, NamesDescendingAsText) {
  std::vector<fs::path> paths = {"/h/1000-a.json", "/h/999-b.json", "/h/1001-c.json"};
  sort_history_paths(paths);
  // The order is descending text: "999" beats "1001" on its first byte, so numbers in names are
  // not compared by value.
  EXPECT_EQ(paths, (std::vector<fs::path>{"/h/999-b.json", "/h/1001-c.json", "/h/1000-a.json"}));
}

TEST(SortQuarantineItems, MovedDescendingThenOriginalStable) {
  std::vector<QuarantineItem> rows = {{100, "/b", 1}, {200, "/z", 2}, {100, "/a", 3}, {100, "/b", 4}};
  sort_quarantine_items(rows);
  // 200 comes first. Among the 100s, /a (3) precedes /b, and the two equal /b rows keep their
  // input order, 1 then 4.
  EXPECT_EQ(project(rows, [](const QuarantineItem& r) { return r.tag; }), (std::vector<int>{2, 3, 1, 4}));
}

TEST(SortStorageLists, LargeFilesEmptyFoldersProposals) {
  std::vector<LargeFile> large = {{10, "/b"}, {20, "/c"}, {10, "/a"}};
  sort_large_files(large);
  // Large files sort by bytes descending, then by path.
  EXPECT_EQ(project(large, [](const LargeFile& f) { return f.path; }), (std::vector<std::string>{"/c", "/a", "/b"}));
  std::vector<LargeFile> empty_folders = {{0, "/b"}, {0, "/a b"}, {0, "/a/b"}};
  sort_empty_folders(empty_folders);
  // Empty folders sort as plain text, which puts "/a b" before "/a/b", unlike compare_paths in the
  // first test.
  EXPECT_EQ(project(empty_folders, [](const LargeFile& f) { return f.path; }),
            (std::vector<std::string>{"/a b", "/a/b", "/b"}));
  std::vector<Proposal> plan = {{"/x/b", 1}, {"/x/a", 2}, {"/x/b", 3}};
  sort_proposals(plan);
  // Proposals sort by destination, and equal destinations keep their input order, 1 before 3.
  EXPECT_EQ(project(plan, [](const Proposal& p) { return p.tag; }), (std::vector<int>{2, 1, 3}));
}

TEST(SortFolderChildren, LowerCaseKeyThenListingOrder) {
  std::vector<Child> children = {{"b"}, {"A"}, {"\xc3\x89"}, {"a"}};  // b, A, É, a
  sort_folder_children(children);
  // "A" and "a" share the key "a" and keep their listing order. É comes last, because its first
  // byte 0xC3 is above any ASCII letter.
  EXPECT_EQ(project(children, [](const Child& c) { return c.name; }),
            (std::vector<std::string>{"A", "a", "b", "\xc3\x89"}));
  std::vector<Child> one = {{"x"}};
  sort_folder_children(one);
  EXPECT_EQ(one.front().name, "x");
}

}  // namespace
}  // namespace brenza::scan
