// Display text, comparison keys, excluded names, protected places and the text helpers under them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/volume_id.h"

namespace brenza::platform {
namespace {

TEST(DisplayPath, DecodesUtf8AndReplacesInvalidBytes) {
  struct Case {
    std::string raw, shown;
  };
  // Each invalid piece becomes U+FFFD, written as the bytes EF BF BD. A lone byte, or a sequence
  // cut before its end, gives one replacement. The encoded surrogate, which UTF-8 forbids, gives
  // one per byte, three in all.
  const Case cases[] = {
      {"", ""},
      {"/a/Fotos", "/a/Fotos"},
      {"/a\\b/c", "/a\\b/c"},                       // a backslash is part of a name
      {"/ñandú/é", "/ñandú/é"},
      {"/x\xff/y", "/x\xEF\xBF\xBD/y"},             // a stray byte
      {"/x\xe2\x82/y", "/x\xEF\xBF\xBD/y"},         // a cut sequence is one replacement
      {"/x\xed\xa0\x80", "/x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
  };
  // Streaming c.raw after the check names the failing input in the report.
  for (const auto& c : cases) EXPECT_EQ(display_path(fs::path(c.raw)), c.shown) << c.raw;
}

TEST(PathKey, KeepsCaseAndDropsTrailingSeparators) {
  struct Case {
    std::string path, key;
  };
  // Only trailing separators go, so "/" and "//" both reduce to the empty key. A trailing
  // backslash stays because it is an ordinary name character here.
  const Case cases[] = {{"/a/Fotos", "/a/Fotos"}, {"/a/fotos/", "/a/fotos"}, {"/a/b///", "/a/b"},
                        {"/", ""},                {"//", ""},                {"/a\\", "/a\\"}};
  for (const auto& c : cases) EXPECT_EQ(path_key(fs::path(c.path)), c.key) << c.path;
  // Keys compare byte for byte, so names that differ only in case never share a key.
  EXPECT_NE(path_key(fs::path("/a/Fotos")), path_key(fs::path("/a/fotos")));
  EXPECT_EQ(collect_path_keys({"/x/", "/Y"}), (std::vector<std::string>{"/x", "/Y"}));
}

TEST(IsExcludedPath, NamesAndKeys) {
  const std::vector<std::string> none;
  const std::vector<std::string> ana{"/home/ana"};
  // The empty key is the key of "/" (see the PathKey cases), so this list has to exclude every
  // path.
  const std::vector<std::string> root{""};
  struct Case {
    const char* path;
    const std::vector<std::string>& keys;
    bool excluded;
  };
  // Windows system names count only directly below a mount point, and their case is ignored. Linux
  // names such as lost+found must match exactly. Trash folders are ".Trash" alone or followed by a
  // dash and digits. The quarantine name matches at any depth and in any case. A key covers itself
  // and what lies below it, but not a sibling that only shares its letters.
  const Case cases[] = {
      {"/Recovery/x", none, true},               // directly below the root mount
      {"/datos/Recovery", none, false},          // deeper: not a special place
      {"/$RECYCLE.BIN", none, true},
      {"/System Volume Information/a", none, true},
      {"/recovery2", none, false},
      {"/lost+found", none, true},
      {"/Lost+Found", none, false},              // Linux names keep their case
      {"/.Trash-1000/files", none, true},
      {"/.Trash-x", none, false},
      {"/.Trash", none, true},
      {"/a/.tarvikbrenza-cuarentena/b", none, true},
      {"/a/.TarvikBrenza-Cuarentena", none, true},
      {"/home/ana", ana, true},
      {"/home/ana/Docs", ana, true},
      {"/home/ana2", ana, false},
      {"/home/Ana", ana, false},
      {"/cualquier/cosa", root, true},           // the key of "/" covers everything
  };
  for (const auto& c : cases) EXPECT_EQ(is_excluded_path(c.path, c.keys), c.excluded) << c.path;
}

TEST(IsExcludedPath, SpecialNamesBelowAnyMountPoint) {
  // A mount other than "/" on this machine, with a name directly below it.
  std::string mount;
  // The mounts are the running machine's. Any mount point containing "/recovery" is passed over,
  // so the test path does not lie below a top-level recovery folder, which would be excluded
  // whatever follows.
  for (const auto& m : *current_mounts()) {
    if (m.mount_point != "/" && m.mount_point.find("/recovery") == std::string::npos) {
      mount = m.mount_point;
      break;
    }
  }
  if (mount.empty()) GTEST_SKIP() << "no mount point besides /";
  EXPECT_TRUE(is_excluded_path(fs::path(mount) / "$Recycle.Bin" / "x", {}));
  EXPECT_TRUE(is_excluded_path(fs::path(mount) / "lost+found", {}));
  // One level deeper, the same name is an ordinary folder.
  EXPECT_FALSE(is_excluded_path(fs::path(mount) / "datos" / "lost+found", {}));
}

TEST(IsExcludedPath, TheUsersTrash) {
  // The variable is saved and then restored, or removed if it was unset, so later tests see the
  // environment unchanged.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", "/nonexistent-brenza/share", 1);
  // The folder does not exist, so the match rests on the path text below $XDG_DATA_HOME/Trash.
  // "Trashy" shows that Trash must be a whole component.
  EXPECT_TRUE(is_excluded_path("/nonexistent-brenza/share/Trash/files/a", {}));
  EXPECT_FALSE(is_excluded_path("/nonexistent-brenza/share/Trashy", {}));
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(ProtectedRoots, CanonicalSystemFoldersThenThePortableFolder) {
  const auto keys = protected_roots();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/etc"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/usr"), keys.end());
  // An empty key would be the key of "/" and would protect everything.
  for (const auto& key : keys) EXPECT_FALSE(key.empty());
  // /bin is a link on merged-/usr systems: its canonical form is listed.
  if (fs::is_symlink("/bin")) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), fs::canonical("/bin").string()), keys.end());
  }
  EXPECT_TRUE(is_excluded_path("/etc/ssh", keys));
  EXPECT_FALSE(is_excluded_path("/etcetera", keys));
  // In portable mode the data folder comes last.
  if (!portable_data_folder()) {
    set_portable_data_folder("/opt/brenza/Datos");
    const auto portable = protected_roots();
    ASSERT_EQ(portable.size(), keys.size() + 1);
    EXPECT_EQ(portable.back(), "/opt/brenza/Datos");
  }
}

TEST(ProtectedRoots, TheUsersPlacesInsideSystemFoldersAreNotProtected) {
  const std::vector<std::string> keys{"/run", "/var", "/etc", "/run/media/ana/USB/Brenza/Datos"};
  struct Case {
    const char* key;
    bool protected_place;
  };
  // /run/media and /var/home are carved out of their protected parents. A protected key inside a
  // carve-out, such as the portable data folder, applies again. Carve-outs match whole components,
  // so /run/mediateca stays protected.
  const Case cases[] = {
      {"/run", true},
      {"/run/user/1000", true},
      {"/run/mediateca", true},  // a sibling that only starts with the same letters
      {"/run/media", false},
      {"/run/media/ana/USB/Fotos", false},
      {"/run/media/ana/USB/Brenza/Datos/historial", true},  // the portable data folder stays protected
      {"/var/lib/dpkg", true},
      {"/var/home/ana", false},
      {"/etc/media", true},
      {"/home/ana", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_key(c.key, keys), c.protected_place) << c.key;
  // With protected keys as the third argument, a place in the carve-out is excluded only by its
  // own excluded key. Anything else under /run is excluded.
  EXPECT_FALSE(is_excluded_path("/run/media/ana/USB/x", {}, keys));
  EXPECT_TRUE(is_excluded_path("/run/media/ana/USB/x", {"/run/media/ana"}, keys));
  EXPECT_TRUE(is_excluded_path("/run/lock/x", {}, keys));
}

TEST(CoveringMount, LongestPrefix) {
  const auto mounts = current_mounts();
  // The root mount covers every path, so "/" must always find one.
  const MountEntry* root = covering_mount(*mounts, "/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mount_point, "/");
  for (const auto& m : *mounts) {
    if (m.mount_point == "/proc") {
      EXPECT_EQ(covering_mount(*mounts, "/proc/self/status")->mount_point, "/proc");
      // "/procesos" starts with the same letters as /proc but belongs to the root mount.
      EXPECT_EQ(covering_mount(*mounts, "/procesos")->mount_point, covering_mount(*mounts, "/")->mount_point);
    }
  }
  // A trailing separator on the prefix still matches. "/a/bc" fails because the prefix must end at
  // a component boundary.
  EXPECT_TRUE(is_path_prefix("/a/b/", "/a/b/c"));
  EXPECT_FALSE(is_path_prefix("/a/b", "/a/bc"));
}

TEST(TextHelpers, LowerCaseTrimAndExtension) {
  EXPECT_EQ(unicode_lower("ÑANDÚ İ"), "ñandú i̇");
  // A capital sigma at the end of a word lowers to the final form, not the medial one.
  EXPECT_EQ(unicode_lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  // Non-breaking and ideographic spaces are trimmed like ASCII blanks, and text made only of
  // spaces becomes empty.
  EXPECT_EQ(trim_unicode_space("\u00a0 \tdoc\u3000 "), "doc");
  EXPECT_EQ(trim_unicode_space(" \t "), "");
  struct Case {
    const char* name;
    std::optional<std::string_view> ext;
  };
  // The extension is what follows the last dot, with its case kept. A name whose only dot is its
  // first character has none. A trailing dot gives an extension that is present but empty.
  const Case cases[] = {{"a.JPG", "JPG"}, {".bashrc", std::nullopt}, {"sin", std::nullopt}, {"fin.", ""},
                        {"a.tar.gz", "gz"}};
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.name), c.ext) << c.name;
}

}  // namespace
}  // namespace brenza::platform
