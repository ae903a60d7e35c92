// A program with a finished scan of a small tree, for the tests of the file actions: the tree lies on a
// fixed local disk (the system's temporary folder, or the build folder when that one is a RAM disk), the
// data folder and XDG_DATA_HOME (with the home trash) are folders of the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "dispatch.h"
#include "platform/files.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/volume_id.h"
#include "program.h"
#include "scan/file_actions.h"
#include "scan/scanner.h"
#include "test_support.h"

namespace brenza::test {

// A temporary folder on a fixed local disk.
class FixedTempDir {
 public:
  FixedTempDir() {
    fs::path base = fs::temp_directory_path();
    if (!platform::is_fixed_drive_path(*platform::check_no_reparse_ancestors(base))) {
      base = fs::path(BRENZA_BUILD_DIR) / "test-fixtures";
      fs::create_directories(base);
    }
    std::string pattern = (base / "brenza-acciones-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = *platform::check_no_reparse_ancestors(pattern);
  }
  ~FixedTempDir() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A result file as the scan records it, read from the disk now.
inline scan::ResultFile result_file_of(const fs::path& path, std::uint64_t id = 0) {
  scan::ResultFile file;
  auto folder = platform::open_folder_path(path.parent_path());
  auto state = platform::read_entry_state(folder->get(), path.filename());
  if (!state) throw std::runtime_error("cannot read " + path.string());
  file.stamp = state->stamp;
  file.path = path.native();
  file.display_path = platform::display_path(path);
  file.index_known = true;
  file.file_index = state->inode;
  auto fd = platform::open_regular_file(path);
  file.volume = fd ? platform::volume_number(fd->get(), state->device) : 0;
  file.links = state->links;
  file.modified = state->stamp.modified;
  file.id = id;
  return file;
}

class ActionsTest : public ::testing::Test {
 protected:
  ActionsTest() : context_(config::build_app_context({})), app_(context_, shell_) {
    context_.data_base = dir_.path() / "datos";
    xdg_ = dir_.path() / "xdg";
    ::setenv("XDG_DATA_HOME", xdg_.c_str(), 1);
    register_states(app_);
    root_ = dir_.path() / "arbol";
    fs::create_directories(root_);
  }
  ~ActionsTest() override { ::unsetenv("XDG_DATA_HOME"); }

  fs::path at(const std::string& relative) const { return root_ / relative; }
  void put(const std::string& relative, const std::string& bytes) {
    fs::create_directories(at(relative).parent_path());
    write_file(at(relative), bytes);
  }

  Reply call(const std::string& name, Json args = Json::object()) {
    return call_and_wait([&](CommandCall&& c) { dispatch_command(app_, std::move(c)); }, name, std::move(args));
  }
  // The reply's text: a rejection's message, or the JSON of a success.
  std::string text(const std::string& name, Json args = Json::object()) { return call(name, std::move(args)).body; }

  // Scans the tree (deep mode, hidden files included) and returns the scan's id once it has finished.
  std::uint64_t scan() {
    Json options{{"roots", {root_.string()}}, {"excluded", Json::array()}, {"recursive", true}, {"mode", "deep"},
                 {"verifyBytes", true}, {"sampleKib", 64}, {"filters", {{"minCopies", 2}, {"hidden", true}}}};
    Reply started = call("start_scan", {{"options", options}});
    EXPECT_EQ(started.kind, Reply::Kind::JsonText) << started.body;
    const std::uint64_t id = std::stoull(started.body);
    for (;;) {
      Json status = Json::parse(call("scan_status").body);
      if (status["finishedAt"].is_number()) break;
      std::this_thread::yield();
    }
    return id;
  }

  Json status() { return Json::parse(call("scan_status").body); }

  // A finished scan whose results are `groups` (made by the test), with the status counting them.
  std::uint64_t publish(std::vector<scan::ResultGroup> groups, std::uint64_t duplicates) {
    const std::uint64_t id = scan();
    auto state = *scan::find_scan(app_.state<scan::Scanner>(), id);
    std::lock_guard results(state->results_lock);
    std::lock_guard status_lock(state->status_lock);
    state->status_snapshot.groups = groups.size();
    state->status_snapshot.duplicates = duplicates;
    state->status_snapshot.recoverable = 0;
    for (auto& group : groups) scan::classify_group(group);
    state->result_groups = std::move(groups);
    return id;
  }

  // The stored group holding `relative`, and that file's id in it.
  std::pair<std::uint64_t, std::uint64_t> locate(std::uint64_t id, const std::string& relative) {
    auto state = *scan::find_scan(app_.state<scan::Scanner>(), id);
    std::lock_guard lock(state->results_lock);
    for (std::size_t g = 0; g < state->result_groups.size(); ++g) {
      for (const auto& file : state->result_groups[g].files) {
        if (file.path == at(relative).native()) return {g, file.id};
      }
    }
    ADD_FAILURE() << relative << " is in no group";
    return {0, 0};
  }

  Json action_args(std::uint64_t id, const std::string& relative, bool acknowledge = false,
                   std::optional<std::string> keep = std::nullopt) {
    auto [group, file] = locate(id, relative);
    Json args{{"id", id}, {"group", group}, {"file", file}, {"acknowledge", acknowledge}};
    if (keep) args["keep"] = locate(id, *keep).second;
    return args;
  }

  fs::path quarantine_root() const { return dir_.path() / "datos" / ".TarvikBrenza-Cuarentena"; }

  FixedTempDir dir_;
  config::AppContext context_;
  RecordingShell shell_;
  App app_;
  fs::path root_;
  fs::path xdg_;
};

}  // namespace brenza::test
