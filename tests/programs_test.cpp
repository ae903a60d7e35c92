// What the build makes for the two programs: the page table packed from the built pages, and the loopback
// host run as a copy. These need the pages built (Node.js); the other test programs do not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "config.h"
#include "page_table.h"
#include "test_support.h"

namespace brenza {
namespace {

using test::TempDir;
using test::write_file;

TEST(Pages, BothWindowsOpenPagesOfTheTable) {
  const config::AppContext c = config::build_app_context(pages::embedded_pages());
  ASSERT_EQ(c.windows.size(), 2u);
  for (const auto& w : c.windows) EXPECT_TRUE(pages::lookup(c.pages, "/" + w.url).has_value()) << w.url;
}

TEST(PageTable, EveryBuiltFileIsPackedAndUnpacksToItsSize) {
  const auto table = pages::embedded_pages();
  ASSERT_FALSE(table.empty());
  std::set<std::string> paths;
  for (const auto& entry : table) {
    paths.insert(entry.path);
    auto bytes = pages::lookup(table, entry.path);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.plain_size) << entry.path;
    // The table is the built folder, byte for byte.
    EXPECT_EQ(*bytes, test::read_file(fs::path(BRENZA_BUILD_DIR "/dist") / (entry.path + 1))) << entry.path;
  }
  EXPECT_TRUE(paths.count("/index.html"));
  EXPECT_TRUE(paths.count("/splash.html"));
  bool hashed_script = false;
  for (const auto& p : paths) hashed_script |= p.starts_with("/assets/") && p.ends_with(".js");
  EXPECT_TRUE(hashed_script);
  // Lookup is by exact path only.
  for (std::string_view miss : {"index.html", "/INDEX.HTML", "/index.html/", "/../index.html", "/"}) {
    EXPECT_FALSE(pages::lookup(table, miss).has_value()) << miss;
  }
}

TEST(PageTable, EachEntryIsUnpackedOnceHoweverOftenItIsAskedFor) {
  const auto table = pages::embedded_pages();
  // Every entry asked for once, then each again many times: only the first asking unpacks.
  std::vector<std::string_view> first;
  for (const auto& entry : table) first.push_back(pages::lookup(table, entry.path).value_or(""));
  const std::size_t unpacked = pages::unpacked_count();
  for (int round = 0; round < 200; ++round) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      const auto again = pages::lookup(table, table[i].path);
      ASSERT_TRUE(again.has_value()) << table[i].path;
      ASSERT_EQ(again->data(), first[i].data()) << table[i].path << ": the same bytes are served every time";
    }
  }
  EXPECT_EQ(pages::unpacked_count(), unpacked);
  EXPECT_LE(unpacked, table.size());
}

// Runs a copy of the loopback host from `folder` until it prints its windows or exits; returns the exit
// code (or -1 when it was still running and had to be stopped) and its output.
struct RunResult {
  int code;
  std::string out, err;
};
RunResult run_copy(const fs::path& exe, const fs::path& home) {
  std::string cmd = "cd / && env HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "xdg").string() +
                    "' timeout -s TERM 10 '" + exe.string() + "' > '" + (home / "out").string() + "' 2> '" +
                    (home / "err").string() + "' & pid=$!; for i in $(seq 100); do grep -q '^main ' '" +
                    (home / "out").string() + "' && { kill -TERM $pid; wait $pid; exit 200; }; kill -0 $pid 2>/dev/null "
                    "|| break; sleep 0.05; done; wait $pid";
  int status = std::system(cmd.c_str());
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return {code == 200 ? -1 : code, test::read_file(home / "out"), test::read_file(home / "err")};
}

TEST(DevhostCopy, PortableModeIsDecidedBesideTheCopiedExecutable) {
  TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "app");
  const fs::path exe = dir / "app/brenza-devhost";
  fs::copy_file(BRENZA_BUILD_DIR "/brenza-devhost", exe);

  // Installed mode: no Datos beside it.
  RunResult installed = run_copy(exe, dir / "home");
  EXPECT_EQ(installed.code, -1) << installed.err;
  EXPECT_FALSE(fs::exists(dir / "app/Datos"));

  // Portable mode: Datos appears beside the copy.
  write_file(dir / "app/portable.flag", "");
  RunResult portable = run_copy(exe, dir / "home");
  EXPECT_EQ(portable.code, -1) << portable.err;
  EXPECT_TRUE(fs::is_directory(dir / "app/Datos"));

  // An invalid flag ends start-up with code 1 and the full message.
  fs::remove(dir / "app/portable.flag");
  fs::create_directory(dir / "app/portable.flag");
  RunResult invalid = run_copy(exe, dir / "home");
  EXPECT_EQ(invalid.code, 1);
  EXPECT_NE(invalid.err.find("No se pudo abrir Tarvik Brenza.\n\nEl indicador del modo portable no es válido."),
            std::string::npos)
      << invalid.err;
}

}  // namespace
}  // namespace brenza
