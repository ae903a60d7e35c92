// The terms text, the consent record and the gate in front of the dispatcher.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <sstream>

#include "command_names.h"
#include "dispatch.h"
#include "license.h"
#include "program.h"
#include "test_support.h"

namespace brenza {
namespace {

using license::License;
using test::read_file;
using test::TempDir;
using test::write_file;

// Checks the built-in terms text against its distribution file and a fixed layout, then the
// consent record and the command gate. check_terms_acceptance reports acceptance only for a record
// byte-for-byte equal to the text, and then sets the License flag; store_terms_acceptance writes
// the record and sets the flag. Once the flag is set it holds for that License without rereading,
// so cases that model a new run make a fresh License. The Gate fixture builds an App over a
// RecordingShell and points its data base at a temporary folder. Until consent, terms_gate lets
// only five command names through to the dispatcher.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in{std::string(text)};
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Counts code points, not bytes: the limit is on what the reader sees.
std::size_t width(const std::string& line) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é" is C3 A9,
  // only C3 counts, and its width is 1.
  std::size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(TermsText, HasTheRequiredShape) {
  const std::string_view text = terms_text;
  EXPECT_EQ(text.size(), 2769u);
  // This is an ASSERT so that the substr(3) below always skips a real byte-order mark.
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
  EXPECT_TRUE(text.ends_with("\n"));
  // Exactly one final line feed, so getline yields no empty last line and a trailing blank cannot
  // pass the layout checks.
  EXPECT_FALSE(text.ends_with("\n\n"));
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  // The built-in text is the distribution file's bytes.
  EXPECT_EQ(std::string(text), read_file(BRENZA_SOURCE_DIR "/distribucion/Licencia de uso.txt"));

  const auto lines = lines_of(text.substr(3));
  std::size_t separators = 0, separator_at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(width(lines[i]), 78u) << "line " << i + 1;
    // A separator is a line of exactly 60 hyphens. The ASSERTs keep the neighbour lookups at i - 1
    // and i + 1 inside the vector before they are read.
    if (lines[i] == std::string(60, '-')) {
      ++separators;
      separator_at = i;
      ASSERT_GT(i, 0u);
      ASSERT_LT(i + 1, lines.size());
      EXPECT_TRUE(lines[i - 1].empty());
      EXPECT_TRUE(lines[i + 1].empty());
    }
  }
  // A single separator splits the text into the two halves checked below. With none, separator_at
  // would stay 0 and the first check_half call would underflow.
  ASSERT_EQ(separators, 1u);

  // Each half: title, rights holder, blank, then four numbered sections separated by blank lines.
  auto check_half = [&](std::size_t from, std::size_t to) {
    // At least one line must follow the title, holder and blank lines, so from + 2 is in range and
    // the loop has something to count.
    ASSERT_LT(from + 3, to);
    EXPECT_FALSE(lines[from].empty());
    EXPECT_FALSE(lines[from + 1].empty());
    EXPECT_TRUE(lines[from + 2].empty());
    int section = 0;
    bool at_heading = true;
    // A non-empty line right after a blank starts the next section and must begin with its number.
    // Later lines of the same paragraph are not counted, and repeated blanks only keep at_heading
    // set.
    for (std::size_t i = from + 3; i < to; ++i) {
      if (lines[i].empty()) {
        at_heading = true;
        continue;
      }
      if (at_heading) {
        ++section;
        EXPECT_TRUE(lines[i].starts_with(std::to_string(section) + ".")) << lines[i];
        at_heading = false;
      }
    }
    EXPECT_EQ(section, 4);
  };
  check_half(0, separator_at - 1);
  check_half(separator_at + 2, lines.size());
}

class Consent : public ::testing::Test {
 protected:
  // The "datos" subfolder does not exist until a test or accept() creates it.
  fs::path data() const { return dir_ / "datos"; }
  fs::path record() const { return data() / std::string(license::kRecordName); }
  Result<bool> status() { return license::check_terms_acceptance(data(), license_); }
  Result<void> accept() { return license::store_terms_acceptance(data(), license_); }

  TempDir dir_;
  License license_;
};

TEST_F(Consent, RecordContentMustBeExactlyTheText) {
  const std::string text(terms_text);
  std::string crlf;
  // Builds the CRLF variant by replacing every line feed with CR LF.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string content;
    bool accepted;
  };
  const Case cases[] = {
      {"exact", text, true},
      {"one more line feed (2,770 bytes)", text + "\n", false},
      {"one byte short", text.substr(0, text.size() - 1), false},
      {"carriage-return line ends", crlf, false},
      {"without byte-order mark", text.substr(3), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // A fresh License for each case, because a flag set by an earlier accepted case would stay
    // set.
    License fresh;
    fs::create_directories(data());
    write_file(record(), c.content);
    auto got = license::check_terms_acceptance(data(), fresh);
    // Every malformed content is still a successful read that reports false, never an error.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.accepted) << c.name;
    EXPECT_EQ(fresh.given(), c.accepted) << c.name;
    EXPECT_EQ(read_file(record()), c.content) << c.name << ": the record is left alone";
  }
}

TEST_F(Consent, NoDataFolderYetThenAccept) {
  auto before = status();
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(*before);
  EXPECT_FALSE(fs::exists(data())) << "asking must not create the folder";

  ASSERT_TRUE(accept().ok());
  EXPECT_TRUE(license_.given());
  EXPECT_EQ(read_file(record()), std::string(terms_text));
  // The loop fails on any directory entry other than the record.
  for (const auto& entry : fs::directory_iterator(data())) {
    EXPECT_EQ(entry.path().filename(), license::kRecordName) << "no temporary file is left behind";
  }

  // Once given, consent holds for the run even when the record disappears.
  fs::remove(record());
  // Uses the same license_ whose flag is already set, so the missing record is not consulted.
  auto after = status();
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(*after);

  // A new run reads the record again.
  License next_run;
  auto next = license::check_terms_acceptance(data(), next_run);
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE(*next);
}

TEST_F(Consent, AcceptReplacesAnOtherRecordAndIgnoresLeftovers) {
  fs::create_directories(data());
  write_file(record(), "otro texto");
  // An unrelated file with a temporary-looking name; storing must neither read it nor delete it.
  const fs::path leftover = data() / "terminos-0d6f6c5e-8a61-4cbb-9a57-2a1f0e5b7c11.tmp";
  write_file(leftover, "a medias");
  ASSERT_TRUE(accept().ok());
  EXPECT_EQ(read_file(record()), std::string(terms_text));
  EXPECT_EQ(read_file(leftover), "a medias");
}

TEST_F(Consent, RecordThatIsNotARegularFileIsAReadError) {
  const std::string prefix = "No se pudo leer la aceptación: ";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // Each kind of non-regular record is an error, not a plain refusal. This includes a link whose
  // target holds the exact text, so the check does not follow links. Opening a FIFO for reading
  // would block without a writer, which is why that case must not hang.
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"FIFO (must not hang)", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"socket",
       [](const fs::path& p) { test::make_socket_file(p); }},
      {"link to a valid record",
       [this](const fs::path& p) {
         write_file(dir_ / "real.txt", std::string(terms_text));
         test::make_user_link(dir_ / "real.txt", p);
       }},
  };
  for (const auto& c : cases) {
    // Each case leaves a different kind of object at the record path, so the folder is rebuilt
    // first.
    fs::remove_all(data());
    fs::create_directories(data());
    c.make(record());
    License fresh;
    auto got = license::check_terms_acceptance(data(), fresh);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(got.error().display().starts_with(prefix)) << c.name << ": " << got.error().display();
    EXPECT_FALSE(fresh.given()) << c.name;
  }
}

TEST_F(Consent, FailuresToStoreKeepTheFlagOffAndSayWhy) {
  const std::string prefix = "No se pudo guardar la aceptación: ";
  // The data folder cannot be determined: the shell's text follows the prefix.
  auto none = license::store_terms_acceptance(Error::message("sin carpeta"), license_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(), prefix + "sin carpeta");
  // Without a data folder, asking gives the shell's text unchanged.
  auto asked = license::check_terms_acceptance(Error::message("sin carpeta"), license_);
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error().display(), "No se pudo leer la aceptación: sin carpeta");

  // A link in the data folder's path is refused.
  fs::create_directories(dir_ / "real");
  // The data path runs through a link named "enlace"; nothing may be written behind it, in "real".
  test::make_user_link(dir_ / "real", dir_ / "enlace");
  auto linked = license::store_terms_acceptance(dir_ / "enlace" / "datos", license_);
  ASSERT_FALSE(linked.ok());
  EXPECT_TRUE(linked.error().display().starts_with(prefix)) << linked.error().display();
  EXPECT_FALSE(fs::exists(dir_ / "real" / "datos" / std::string(license::kRecordName)));

  // A directory in the record's place cannot be replaced: the temporary file is removed again.
  fs::create_directories(record());
  auto blocked = accept();
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().display().starts_with(prefix)) << blocked.error().display();
  EXPECT_TRUE(blocked.error().display().ends_with(")")) << "system errors carry their code";
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(data())) ++entries;
  // The single entry is that directory; the temporary file written before the failed replace is
  // gone.
  EXPECT_EQ(entries, 1u);
  EXPECT_FALSE(license_.given());
}

class Gate : public ::testing::Test {
 protected:
  Gate() : context_(config::build_app_context({})), app_(context_, shell_) {
    // Set before register_states, so the consent record is read from and written to the temporary
    // folder.
    context_.data_base = dir_.path();
    register_states(app_);
  }
  Reply call(const std::string& name, const std::string& window = "main") {
    // Runs the gate as the handler for one call with an empty object payload and waits for its
    // Reply.
    return test::call_and_wait([&](CommandCall&& c) { license::terms_gate(app_, std::move(c)); }, name,
                               Json::object(), window);
  }
  TempDir dir_;
  config::AppContext context_;
  test::RecordingShell shell_;
  App app_;
};

TEST_F(Gate, OnlyFiveCommandsPassBeforeConsent) {
  const std::string refusal = "Acepta los términos de uso antes de continuar.";
  // Every known command name other than the five is refused with the same text, and the unknown
  // name below is too.
  for (const auto& name : test::kCommandNames) {
    const bool always = name == "terms_status" || name == "accept_terms" || name == "close_application" ||
                        name == "splash_painted" || name == "finish_startup";
    if (always) continue;
    Reply reply = call(std::string(name));
    EXPECT_EQ(reply.kind, Reply::Kind::Rejection) << name;
    EXPECT_EQ(reply.body, refusal) << name;
  }
  EXPECT_EQ(call("nonexistent").body, refusal);

  // The five reach the dispatcher: the built ones answer, the others are left to the host's not-found text.
  EXPECT_EQ(call("terms_status").body, "false");
  // The start-up handshake passes too (from the splash, where neither call waits for anything).
  EXPECT_EQ(call("splash_painted", "splash").body, "null");
  EXPECT_EQ(call("finish_startup", "splash").body, "null");

  EXPECT_EQ(call("accept_terms").body, "null");
  EXPECT_TRUE(app_.state<License>().given());
  EXPECT_EQ(call("terms_status").body, "true");

  // After consent the gate hands every call to the dispatcher, which does not know unbuilt names.
  bool handled = license::terms_gate(app_, CommandCall{"nonexistent", Json::object(), "main", [](Reply) {}});
  EXPECT_FALSE(handled);
  EXPECT_EQ(call("close_application").body, "null");
  // close_application reaches the shell and records exit code 0.
  EXPECT_EQ(shell_.exit_code, 0);
}

}  // namespace
}  // namespace brenza
