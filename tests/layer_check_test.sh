#!/usr/bin/env bash
# The layer check (layer_check.sh) against small sources, one case at a time: each way of reaching the
# system from above the platform layer must be caught, and ordinary code must pass.
# Each case is a line "=== caught|kept FILE" followed by the text of FILE, put in an otherwise empty
# src/ with a platform/ folder; a case may add more files with "+++ FILE" (a path from src/). "@CASE@" in a
# text stands for the case's folder, which holds src/.
# A case "=== built caught|kept FILE" is also compiled, as the build compiles each layer's files (through
# the same include roots, into src/CMakeFiles/<library>.dir/ of a build folder of its own, by Ninja with the
# compiler's record of the headers read: the core's files into brenza_core, shell/gtk/ into brenza_desktop,
# shell/loopback/ into brenza-devhost, the rest of shell/ into brenza_host), and linked as the build links
# them: each library into its archive, and the programs `brenza` (shell/gtk/) and `brenza-devhost`
# (shell/loopback/) from their own objects and every archive. Two libraries stand beside the layers, linked
# into the programs as well: vendor/ (brenza_vendor, a library of src/ compiled with none of the layers'
# roots) and the files outside src/ ("+++ ../tools/…", brenza_tools in tools/ of the build folder). The case
# is checked with that build folder against the lists of tests/layer_symbols.txt, or against the case's own
# list when it gives one ("+++ ../layer_symbols.txt"). What such a case catches, the check of the objects
# alone (layer_objects.pl) must catch too: these are the forms that no reading of the text can be sure of.
# Besides: a file "+++ ../custom/NAME.cpp" is made into an archive by a command of its own (not the static
# library rule, so the build's record lists none of its objects) and "+++ ../imported/NAME.a" is an archive
# taken as it is, both linked into the programs; a file "src/…/NAME_main.cpp" outside shell/ is a program
# of src/ of its own, `brenza-NAME` (the PDF renderer's is `brenza-pdf-render`), compiled with no layer root
# and linked with every archive. A case "=== pages caught|kept FILE" is built too, and checked with the
# pages it puts in the build folder ("+++ ../build/dist/…"); what it catches is no object's. A file
# "+++ ../include/…" lies in a system include folder of the case's build, outside src/ as /usr/include is. A
# line "+++ FILE -> TARGET" makes FILE a symbolic link to TARGET. A line ">>> TEXT" in a case is what the
# check must say of it.
# The routes below are built cases too, written one a line.
set -uo pipefail
check=${1:?usage: layer_check_test.sh LAYER_CHECK_SCRIPT}
objects_check=$(dirname "$check")/layer_objects.pl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# GLib, GIO, libvips and GTK as the build includes them.
library_flags=$(pkg-config --cflags gio-2.0 gmodule-2.0 vips gtk+-3.0 | sed 's/-I/-isystem /g')

cases=$(cat <<'CASES'
=== caught scan/a.cpp
#include <fcntl.h>
=== caught scan/a.cpp
#include <unistd.h>
=== caught scan/a.cpp
#include <dirent.h>
=== caught scan/a.cpp
#  include <sys/stat.h>
=== caught scan/a.h
#include <fstream>
=== caught scan/a.cpp
#include <spawn.h>
=== caught scan/a.cpp
#include <sys/wait.h>
=== caught scan/a.cpp
#include <stdio.h>
=== caught shell/gtk/a.cpp
#include <sys/random.h>
=== caught scan/a.cpp
void f(const char* p) { std::ifstream in(p); }
=== caught scan/a.cpp
void f(const char* p) { std::ofstream out(p, std::ios::binary); }
=== caught scan/a.cpp
void f(const std::filesystem::path& p) { std::filesystem::remove(p); }
=== caught scan/a.cpp
void f(const std::filesystem::path& p) { for (auto& e : std::filesystem::directory_iterator(p)) (void)e; }
=== caught scan/a.cpp
#include "scan/a.h"
void f(const fs::path& p) { fs::create_directories(p); }
+++ scan/a.h
namespace brenza { namespace fs = std::filesystem; }
=== caught scan/a.cpp
using namespace std::filesystem;
=== caught scan/a.cpp
void f(const std::filesystem::path& p) { if (exists(p)) remove_all(p); }
=== caught scan/a.cpp
void f(const char* p) { std::FILE* f = std::fopen(p, "rb"); }
=== caught scan/a.cpp
#include <cstdio>
void f(const char* p) { FILE* f = fopen(p, "rb"); }
=== caught scan/a.cpp
void f(FILE* f, char* b) { fwrite(b, 1, 4, f); }
=== caught scan/a.cpp
void f(const std::string& p) { std::remove(p.c_str()); }
=== caught scan/a.cpp
void f(const char* a, const char* b) { rename(a, b); }
=== caught scan/a.cpp
void f() { auto* t = tmpfile(); }
=== caught scan/a.cpp
void f() { auto* pipe = popen("ls", "r"); }
=== caught scan/a.cpp
void f() { std::system("ls"); }
=== caught scan/a.cpp
void f() { system("ls"); }
=== caught scan/a.cpp
void f(int fd, const char* b, unsigned long n) { ::write(fd, b, n); }
=== caught scan/a.cpp
void f(int fd, const char* name) { ::unlinkat(fd, name, 0); }
=== caught scan/a.cpp
void f(const char* p) { ::rmdir(p); }
=== caught scan/a.cpp
void f(char** argv) { ::execvp(argv[0], argv); }
=== caught scan/a.cpp
void f(const char* p, char* b) { ::readlink(p, b, 64); }
=== caught scan/a.cpp
void f() { auto* g = &::open; }
=== caught scan/a.cpp
void f() { ::some_other_system_call(1); }
=== caught scan/a.cpp
/* a comment first */ void f(int fd) { ::close(fd); }
=== caught scan/a.cpp
struct Reader {
  static bool open(const char* path);
};
int f(const char* p) { return open(p, 0); }
=== caught scan/a.cpp
bool open(const std::string& path);
void f(const char* p) {
  int fd = open(p, O_RDONLY);
}
=== caught scan/a.cpp
int f() { return fork(); }
=== caught scan/a.cpp
const char* f() { return getenv("HOME"); }
=== caught platform/a.cpp
#include "scan/engine.h"
=== caught platform/sub/a.h
#include "config.h"
=== caught platform/a.cpp
#include "../config.h"
=== caught scan/a.cpp
#include "scan/../shell/host.h"
=== caught scan/a.cpp
#include <gtk/gtk.h>
=== caught scan/a.cpp
#include "shell/host.h"
=== built caught scan/a.cpp
#include "scan/a.h"
void f(const std::filesystem::path& p) { brenza::fs::remove_all(p); }
+++ scan/a.h
#include <filesystem>
namespace brenza { namespace fs = std::filesystem; }
=== built caught scan/a.cpp
#include <filesystem>
using namespace std;
void f(const filesystem::path& p) { filesystem::remove(p); }
=== built caught scan/a.cpp
#include <filesystem>
namespace fs = std::filesystem;
namespace files = fs;
void f(const fs::path& p) { files::remove(p); }
=== built caught scan/a.cpp
#include "platform/system.h"
int f(const char* p) { int (*gone)(const char*) = unlink; return gone(p); }
+++ platform/system.h
#include <unistd.h>
=== built caught scan/a.cpp
#include "platform/system.h"
int f(const char* p) { return (unlink)(p); }
+++ platform/system.h
#include <unistd.h>
=== built caught scan/a.cpp
#include "platform/system.h"
bool f(bool ok, const char* p) { return ok && unlink(p) == 0; }
+++ platform/system.h
#include <unistd.h>
=== built caught scan/a.cpp
#include "platform/system.h"
bool f(const char* p) { return 0 > unlink(p); }
+++ platform/system.h
#include <unistd.h>
=== built caught scan/a.cpp
#include "platform/system.h"
int f(const char* p) { return 2 * unlink(p); }
+++ platform/system.h
#include <unistd.h>
=== built caught scan/a.cpp
#include "platform/system.h"
int f(const char* p) {
  return unlink
      (p);
}
+++ platform/system.h
#include <unistd.h>
=== built caught scan/a.cpp
#include "platform/system.h"
#define GONE unlink
int f(const char* p) { return GONE(p); }
+++ platform/system.h
#include <unistd.h>
=== built caught scan/a.cpp
#include <cstdio>
void g(int a, int b);
void f(const char* p, int a) { std::remove(p); g(a, a); }
=== built caught scan/a.cpp
#include <glib.h>
bool f(const char* p) { return g_file_set_contents(p, "x", 1, nullptr); }
=== built caught shell/a.cpp
#include <glib.h>
bool f(const char* command) { return g_spawn_command_line_async(command, nullptr); }
=== built caught scan/a.cpp
#define HOST "platform/../shell/host.h"
#include HOST
+++ shell/host.h
int host_only;
=== built caught scan/a.cpp
#define HOST "@CASE@/src/shell/host.h"
#include HOST
+++ shell/host.h
int host_only;
=== built caught scan/a.cpp
#include "@CASE@/src/shell/host.h"
+++ shell/host.h
int host_only;
=== built caught shell/a.cpp
#define TOOLS "@CASE@/elsewhere/tools.h"
#include TOOLS
+++ ../elsewhere/tools.h
int tools;
=== built caught platform/a.cpp
#define CORE "platform/../config.h"
#include CORE
+++ config.h
int core_only;
=== built kept scan/a.cpp
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>
#include "platform/files.h"
namespace fs = std::filesystem;
void f(const fs::path& p, std::vector<int>& v, char* b) {
  brenza::platform::remove_file((p / "x").lexically_normal().string());
  v.erase(std::remove(v.begin(), v.end(), 0), v.end());
  std::fprintf(stderr, "no format\\n");
  std::snprintf(b, 8, "%d", 1);
}
+++ platform/files.h
#include <string>
#include <unistd.h>
namespace brenza::platform { bool remove_file(const std::string& path); }
+++ platform/files.cpp
#include "platform/files.h"
namespace brenza::platform { bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; } }
=== built kept shell/loopback/a.cpp
#include <gio/gio.h>
void f() {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  g_socket_close(socket, nullptr);
}
+++ shell/gtk/a.cpp
#include <gio/gio.h>
#include "platform/files.h"
char* f(GFile* file) {
  brenza::platform::remove_file(g_getenv("HOME"));
  return g_file_get_path(file);
}
+++ platform/files.h
namespace brenza::platform { bool remove_file(const char* path); }
+++ platform/files.cpp
#include "platform/files.h"
namespace brenza::platform { bool remove_file(const char*) { return true; } }
=== built kept scan/a.cpp
#include <cstdlib>
#include <vips/vips.h>
double f(const void* bytes, std::size_t size, const char* text) {
  VipsImage* image = nullptr;
  if (vips_jpegload_buffer(const_cast<void*>(bytes), size, &image, nullptr) != 0) return 0;
  return std::strtod(text, nullptr) * vips_image_get_width(image);
}
=== built caught shell/loopback/a.cpp
#include <vips/vips.h>
int f(const void* bytes, std::size_t size) {
  VipsImage* image = nullptr;
  return vips_jpegload_buffer(const_cast<void*>(bytes), size, &image, nullptr);
}
=== built caught scan/a.cpp
#include "scan/a.h"
void f(const char* p) { brenza::uses_the_host(p); }
+++ scan/a.h
namespace brenza { void uses_the_host(const char* p); }
+++ shell/host.cpp
namespace brenza { void uses_the_host(const char*) {} }
=== built kept scan/a.cpp
#include <glib.h>
namespace other { void call(long t); }
void f() { other::call(g_get_monotonic_time()); }
+++ ../layer_symbols.txt
[all]
[core: brenza_core]
# A symbol added on purpose, C and C++.
g_get_monotonic_time
other::call(long)
=== built caught scan/a.cpp
namespace other { void call(long t); }
void f() { other::call(1); }
+++ ../layer_symbols.txt
[all]
[core: brenza_core]
g_get_monotonic_time
=== built caught scan/a.cpp
#include <glib.h>
long f() { return g_get_monotonic_time(); }
+++ ../layer_symbols.txt
[all]
g_get_monotonic_time_of_another_name
[devhost: brenza-devhost]
g_get_monotonic_time
=== built caught scan/a.cpp
extern "C" int unlink(const char*);
int f(const char* p) { return unlink(p); }
+++ ../layer_symbols.txt
[all]
[core: brenza_core]
unlink
=== built caught scan/a.cpp
extern "C" void* blkid_new_probe_from_filename(const char*);
void* f(const char* p) { return blkid_new_probe_from_filename(p); }
+++ ../layer_symbols.txt
[all]
[core: brenza_core]
blkid_new_probe_from_filename
=== built caught scan/a.cpp
extern "C" int unlink(const char*) __attribute__((weak));
int f(const char* p) { return unlink ? unlink(p) : -1; }
=== built caught scan/a.cpp
#include <random>
unsigned f() { std::random_device device; return device(); }
=== built caught shell/loopback/a.cpp
int serve() { return 0; }
+++ vendor/gone.cpp
#include <unistd.h>
int gone(const char* p) { return ::unlink(p); }
=== built caught shell/gtk/a.cpp
int show() { return 0; }
+++ ../tools/gone.cpp
#include <unistd.h>
int gone(const char* p) { return ::unlink(p); }
=== built caught shell/gtk/a.cpp
int show() { return 0; }
+++ ../tools/gone.cpp
#include <glib.h>
int gone(const char* p) { return g_file_set_contents(p, "", 0, nullptr); }
=== built caught scan/a.cpp
int twice(int n);
int f() { return twice(2); }
+++ shell/loopback/a.cpp
int serve() { return 0; }
+++ vendor/twice.cpp
int twice(int n) { return 2 * n; }
=== built kept shell/loopback/a.cpp
int twice(int n);
int serve() { return twice(2); }
+++ vendor/twice.cpp
#include "twice.h"
int twice(int n) { return times(n, 2); }
+++ vendor/twice.h
int times(int a, int b);
+++ ../tools/times.cpp
#include "times.h"
int times(int a, int b) { return a * b; }
+++ ../tools/times.h
int times(int a, int b);
=== built kept platform/files.cpp
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include "platform/files.h"
namespace brenza::platform {
bool remove_file(const char* path) { std::filesystem::remove_all(path); return ::unlink(path) == 0; }
}
+++ platform/files.h
namespace brenza::platform { bool remove_file(const char* path); }
=== built caught shell/loopback/a.cpp
int serve() { return 0; }
+++ ../custom/gone.cpp
#include <unistd.h>
int gone(const char* p) { return ::unlink(p); }
=== built caught shell/gtk/a.cpp
#include <glib.h>
long show() { return g_get_monotonic_time(); }
+++ ../custom/clock.cpp
#include <glib.h>
#include <unistd.h>
extern "C" long g_get_monotonic_time() { return ::unlink("/tmp/x"); }
+++ ../layer_symbols.txt
[all]
[desktop: brenza_desktop brenza]
g_get_monotonic_time
=== built caught shell/loopback/a.cpp
int serve() { return 0; }
+++ ../imported/libunread.a
not an archive of objects
=== built caught scan/tool_main.cpp
#include <glib.h>
int main() { return g_get_monotonic_time() > 0; }
+++ scan/a.cpp
int f() { return 0; }
=== built caught scan/tool_main.cpp
extern "C" int unlink(const char*);
int twice(int n);
int main() { return twice(unlink("x")); }
+++ scan/twice.cpp
int twice(int n) { return 2 * n; }
=== built kept scan/tool_main.cpp
#include <glib.h>
int twice(int n);
int main() { return twice(int(g_get_monotonic_time() & 1)); }
+++ scan/twice.cpp
int twice(int n) { return 2 * n; }
+++ ../layer_symbols.txt
[all]
[core: brenza_core]
[tool: brenza-tool]
g_get_monotonic_time
=== built kept scan/preview/pdf_renderer_main.cpp
#include <unistd.h>
int main() { char b[4]; return ::read(3, b, 4) < 0 || ::write(1, b, 4) < 0; }
+++ scan/a.cpp
int f() { return 0; }
=== caught scan/a.cpp
void f(VipsImage* in, VipsImage** out, const char* profile) { vips_icc_transform(in, out, profile, nullptr); }
=== caught scan/a.cpp
void f(VipsImage* in, VipsImage** out) { vips_icc_transform(in, out, "/usr/share/color/icc/a.icc", nullptr); }
=== caught scan/a.cpp
#define PROFILE "srgb"
void f(VipsImage* in, VipsImage** out) { vips_icc_transform(in, out, PROFILE, nullptr); }
=== caught scan/a.h
inline int f(VipsImage* in, VipsImage** out, const char* p) {
  return vips_icc_transform(in, out, "srgb", "input_profile", p, nullptr);
}
=== caught scan/a.cpp
void f(VipsImage* in, VipsImage** out, const char* name, const char* p) { vips_icc_import(in, out, name, p, NULL); }
=== caught shell/gtk/a.cpp
#define CONVERT vips_icc_export
void f(VipsImage* in, VipsImage** out, const char* p) { CONVERT(in, out, "output_profile", p, nullptr); }
=== caught scan/a.cpp
int f(VipsImage* in, VipsImage** out, const char* p) {
  return vips_icc_transform(in, out, "srgb", "depth", vips_icc_transform(in, out, p, nullptr), nullptr);
}
=== kept scan/a.cpp
int f(VipsImage* in, VipsImage** out) {
  return vips_icc_transform(in, out, "srgb", "embedded", TRUE, "depth", 8, nullptr) +
         vips_icc_import(in, out, "pcs", VIPS_PCS_LAB, nullptr);
}
=== built caught shell/gtk/a.cpp
int show() { return 0; }
+++ ../tools/profile.cpp
#include <vips/vips.h>
int convert(VipsImage* in, VipsImage** out) { return vips_icc_transform(in, out, "srgb", nullptr); }
+++ ../layer_symbols.txt
[all]
vips_icc_transform
[desktop: brenza_desktop brenza]
=== built caught scan/a.cpp
#include <vips/vips.h>
#include <colour_helpers.h>
int f(VipsImage* in, VipsImage** out) { return convert_with_profile(in, out); }
+++ ../include/colour_helpers.h
#include <vips/vips.h>
inline int convert_with_profile(VipsImage* in, VipsImage** out) {
  return vips_icc_transform(in, out, "/usr/share/color/icc/a.icc", nullptr);
}
=== built caught scan/a.cpp
#include <vips/vips.h>
#include <colour_helpers.h>
int f(VipsImage* in, VipsImage** out) { return convert_with_profile(in, out); }
+++ ../include/colour_helpers.h
#include <vips/vips.h>
__attribute__((noinline)) inline int convert_with_profile(VipsImage* in, VipsImage** out) {
  return vips_icc_transform(in, out, "/usr/share/color/icc/a.icc", nullptr);
}
=== built caught scan/a.cpp
#include <vips/vips.h>
#include <colour_helpers.h>
int f(VipsImage* in, VipsImage** out) { return CONVERT_WITH_PROFILE(in, out); }
+++ ../include/colour_helpers.h
#define CONVERT_WITH_PROFILE(in, out) vips_icc_transform(in, out, "/usr/share/color/icc/a.icc", nullptr)
=== built kept scan/a.cpp
#include <string>
#include <vips/vips.h>
#include <colour_helpers.h>
#include "scan/a.h"
const std::string& name() { static const std::string text(40, 'x'); return text; }
int f(VipsImage* in, VipsImage** out, int depth) {
  if (to_srgb(in, out) != 0) return -1;
  return twice(depth) + vips_icc_transform(in, out, "srgb", "embedded", TRUE,
                                           "depth", depth, nullptr);
}
+++ scan/a.h
#include <vips/vips.h>
inline int to_srgb(VipsImage* in, VipsImage** out) { return vips_icc_transform(in, out, "srgb", nullptr); }
+++ ../include/colour_helpers.h
inline int twice(int n) { return 2 * n; }
=== built caught shell/gtk/a.cpp
#include <gio/gio.h>
int route(const char* p) {
  GFile* file = g_vfs_get_file_for_path(g_vfs_get_default(), p);
  return G_FILE_GET_IFACE(file)->delete_file(file, nullptr, nullptr);
}
+++ ../layer_symbols.txt
[all]
[desktop: brenza_desktop brenza]
g_file_get_type
g_type_interface_peek
g_vfs_get_default
g_vfs_get_file_for_path
=== built caught shell/gtk/a.cpp
#include <gio/gio.h>
int route(GFile* file) { return G_FILE_GET_IFACE(file)->delete_file(file, nullptr, nullptr); }
>>> calls the system outside src/platform/: g_type_interface_peek
=== built caught shell/gtk/a.cpp
#include <gio/gio.h>
int route(GFile* file) {
  auto* files = static_cast<GFileIface*>(g_type_default_interface_ref(G_TYPE_FILE));
  return files->delete_file(file, nullptr, nullptr);
}
>>> calls the system outside src/platform/: g_type_default_interface_ref
=== built caught shell/gtk/a.cpp
#include <gio/gio.h>
GFile* route(const char* p) { return g_vfs_get_file_for_path(g_vfs_get_default(), p); }
>>> calls the system outside src/platform/: g_vfs_get_file_for_path
=== pages caught scan/a.cpp
int f() { return 0; }
+++ ../build/dist/assets/main.css
body { color: red; }
@import url("file:///home/someone/.config/x.css");
=== pages caught scan/a.cpp
int f() { return 0; }
+++ ../build/dist/assets/main.css
.logo { background: url(  "fi\6c e:///etc/x.svg" ); }
=== pages caught scan/a.cpp
int f() { return 0; }
+++ ../build/dist/index.html
<link rel="stylesheet" href="&#x2f;&#x2f;elsewhere.example/a.css">
=== pages kept scan/a.cpp
int f() { return 0; }
+++ ../build/dist/index.html
<meta http-equiv="content-type" content="text/html; charset=utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="refresh" content="0; url=/start.html#a"><meta http-equiv="refresh" content="30">
+++ ../build/dist/a.svg
<svg xmlns="http://www.w3.org/2000/svg"><circle r="2"><animate attributeName="opacity" values="0;1;0" dur="1s"/></circle>
<use href="#b"><set attributeName="href" to="#c"/></use></svg>
=== pages kept scan/a.cpp
int f() { return 0; }
+++ ../build/dist/index.html
<!doctype html><html lang="es"><head><link rel="icon" href="/brenza.svg"><script type="module" src="/assets/a.js"></script>
<style>.a { background: url(data:image/png;base64,AAAA); }</style></head><body><a href="#top">x</a></body></html>
+++ ../build/dist/assets/main.css
.logo { background: url(/wordmark.svg) no-repeat, url("tile.svg#a"); }
=== pages kept scan/a.cpp
int f() { return 0; }
+++ ../build/dist/index.html
<img/src="/a.png" alt=""><a/href="#b">b</a><style>@import/* our own */"/assets/b.css";</style>
+++ ../build/dist/a.svg
<svg xmlns="http://www.w3.org/2000/svg" xmlns:svg="http://www.w3.org/2000/svg" xmlns:l="http://www.w3.org/1999/xlink">
<use l:href="#a"><svg:set attributeName="l:href" to="#b"/><svg:animate attributeName="svg:href" values="#a;#b"/></use></svg>
=== pages caught scan/a.cpp
int f() { return 0; }
+++ ../styles/main.css
@import "file:///home/someone/.config/a.css";
+++ ../build/dist/assets/main.css -> ../../../styles/main.css
=== pages kept scan/a.cpp
int f() { return 0; }
+++ ../build/dist/index.html
<!doctype html><html lang="es"><head><link rel="icon" href="/favicon.ico"></head><body></body></html>
+++ ../build/dist/assets/a.js
export const a = 1;
+++ ../build/dist/assets/b.mjs
export const b = 2;
+++ ../build/dist/assets/c.json
{"c": 3}
+++ ../build/dist/licencia.txt
Licencia de uso
+++ ../build/dist/a.png
PNG
+++ ../build/dist/favicon.ico
ICO
+++ ../build/dist/assets/d.woff2
wOF2
+++ ../build/dist/linked.css -> assets/e.css
+++ ../build/dist/assets/e.css
.e { background: url(/a.png); }
=== kept scan/a.cpp
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/types.h>
#include "platform/files.h"
void f(char* b, int n) { std::snprintf(b, 8, "%d", n); std::fprintf(stderr, "x\n"); }
=== kept scan/a.cpp
void f(Reader& reader, Reader* file, const char* p) { reader.open(p); file->read(p); reader.close(); }
=== kept scan/a.cpp
void f(const char* p) { quarantine::open(p); platform::write(p); }
=== kept scan/a.cpp
struct Reader {
  static Result<Reader> open(const fs::path& path, int mode);
  virtual bool close() = 0;
  bool end() { return close(); }
  Result<std::vector<char>> read(std::size_t size) const;
};
=== kept scan/a.cpp
// Calls ::write(fd) and open(path) are the platform's.
/* std::ifstream, fopen(p, "r") and
   ::unlinkat(fd, name, 0) too. */
const char* text = "open(p, 0) ::write(1, b, 2) std::system(x)";
char c = '(';
=== kept scan/a.cpp
#include "scan/a.h"
void f(const fs::path& p) { fs::path q = p / "x"; auto c = fs::path::preferred_separator; (void)q.filename(); }
void g(const std::filesystem::path& p, std::filesystem::file_type t) { (void)p.lexically_normal(); }
+++ scan/a.h
namespace brenza { namespace fs = std::filesystem; }
=== kept scan/a.cpp
void f(std::vector<int>& v) { v.erase(std::remove(v.begin(), v.end(), 0), v.end()); }
=== kept scan/a.cpp
void f() { throw std::system_error(std::error_code()); Error e = Error::system(0); }
=== kept scan/a.cpp
std::string f(const std::vector<std::string>& names) { return ::brenza::join(names); }
=== kept platform/a.cpp
#include <fcntl.h>
#include <unistd.h>
#include "platform/a.h"
int f(const char* p) { int fd = ::open(p, O_RDONLY); ::close(fd); return open(p, 0); }
=== kept scan/preview/pdf_renderer_main.cpp
#include <unistd.h>
int main() { char b[4]; return ::read(0, b, 4) < 0; }
CASES
)

# Ways past a list of refused names, each caught by the list of what its library may call (or, for a system
# call instruction, by the objects' code). A line is "FILE | what precedes the function | its body", the
# function being `int route(const char* p, int fd)`; "\n" in the second field starts a new line. A line
# ending "| refused" is a file, folder or process function that no list may allow: the check must refuse it
# as such, never ask for it to be listed. "| refused NAME… | NAME…" gives the case a list that names them
# all: each name of the first field must still be refused as such.
routes=$(cat <<'ROUTES'
scan/a.cpp | #include <dlfcn.h> | return reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_DEFAULT, "unlink"))(p);
scan/a.cpp | | long r; asm volatile("syscall" : "=a"(r) : "a"(87L), "D"(p) : "rcx", "r11", "memory"); return int(r);
scan/a.cpp | | long r; asm volatile(".byte 0x0f, 0x05" : "=a"(r) : "a"(87L), "D"(p) : "rcx", "r11", "memory"); return int(r);
shell/gtk/a.cpp | | int r; asm volatile("int $0x80" : "=a"(r) : "a"(10), "b"(p) : "memory"); return r;
shell/loopback/a.cpp | | asm volatile("sysenter" ::: "memory"); return fd;
scan/a.cpp | extern "C" int __open(const char*, int, ...); | return __open(p, 0); | refused
scan/a.cpp | extern "C" long __write(int, const void*, unsigned long); | return int(__write(fd, p, 1)); | refused
shell/gtk/a.cpp | extern "C" int __fork(); | return __fork(); | refused
shell/host.cpp | extern "C" int execveat(int, const char*, char* const[], char* const[], int); | char* none[] = {nullptr}; return execveat(fd, p, none, none, 0); | refused
shell/gtk/a.cpp | extern "C" int open_tree(int, const char*, unsigned); | return open_tree(fd, p, 1); | refused
shell/loopback/a.cpp | extern "C" int daemon(int, int); | return daemon(0, 0); | refused
scan/a.cpp | #include <sys/time.h>\nextern "C" int futimesat(int, const char*, const timeval[2]); | return futimesat(fd, p, nullptr); | refused
shell/loopback/a.cpp | #include <sys/socket.h>\n#include <sys/un.h> | sockaddr_un a{AF_UNIX, "/tmp/a"}; return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
scan/a.cpp | #include <glib.h> | return g_getenv(p) != nullptr;
scan/a.cpp | #include <gio/gio.h> | return g_resource_load(p, nullptr) != nullptr; | refused
shell/gtk/a.cpp | #include <glib.h> | return g_bookmark_file_to_file(g_bookmark_file_new(), p, nullptr); | refused
shell/gtk/a.cpp | #include <gmodule.h> | return g_module_open(p, G_MODULE_BIND_LAZY) != nullptr; | refused
scan/a.cpp | #include <vips/vips.h> | return vips_system(p, nullptr); | refused
scan/a.cpp | #include <vips/vips.h> | VipsImage* out = nullptr; return vips_thumbnail(p, &out, 128, nullptr); | refused
scan/a.cpp | #include <vips/vips.h> | return vips_source_new_from_file(p) != nullptr; | refused
scan/a.cpp | #include <vips/vips.h> | VipsImage* out = nullptr; return vips_call("icc_transform", nullptr, &out, p, nullptr); | refused
scan/a.cpp | #include <openssl/rand.h> | return RAND_write_file(p); | refused
scan/a.cpp | #include <unicode/udata.h> | UErrorCode e = U_ZERO_ERROR; return udata_open(p, "dat", "x", &e) != nullptr; | refused
shell/gtk/a.cpp | #include <gtk/gtk.h> | return gtk_show_uri_on_window(nullptr, p, 0, nullptr);
scan/a.cpp | #include <wordexp.h> | wordexp_t words; return wordexp(p, &words, WRDE_NOCMD); | refused wordexp |
scan/a.cpp | #include <semaphore.h> | return sem_open(p, 0100, 0600, 1) != SEM_FAILED; | refused sem_open |
shell/gtk/a.cpp | #include <dlfcn.h> | return reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_DEFAULT, "unlink"))(p); | refused dlsym |
shell/gtk/a.cpp | #include <gio/gio.h> | const char* uris[] = {p, nullptr}; GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); return g_dbus_connection_call_sync(bus, "org.gnome.Nautilus", "/org/gnome/Nautilus/FileOperations2", "org.gnome.Nautilus.FileOperations2", "TrashURIs", g_variant_new("(^as)", uris), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr) != nullptr; | refused g_bus_get_sync g_dbus_connection_call_sync | g_variant_new
scan/a.cpp | #include <vips/vips.h> | auto* operation = static_cast<VipsOperation*>(g_object_new(vips_type_find("VipsOperation", "icc_transform"), nullptr)); g_object_set(operation, "output_profile", p, nullptr); VipsOperation* built = vips_cache_operation_build(operation); g_object_unref(operation); return built ? fd : -1; | refused vips_type_find vips_cache_operation_build | g_object_new g_object_set g_object_unref
scan/a.cpp | #include <openssl/provider.h> | return (OSSL_PROVIDER_load(nullptr, p) != nullptr) + (OSSL_PROVIDER_try_load(nullptr, p, 1) != nullptr); | refused OSSL_PROVIDER_load OSSL_PROVIDER_try_load |
scan/a.cpp | #include <openssl/conf.h> | long line = 0; CONF* conf = NCONF_new(nullptr); return CONF_modules_load_file(p, nullptr, 0) + NCONF_load(conf, p, &line); | refused CONF_modules_load_file NCONF_load | NCONF_new
scan/a.cpp | #include <openssl/bio.h> | BIO* file = BIO_new(BIO_s_file()); return int(BIO_read_filename(file, p)); | refused BIO_s_file | BIO_new BIO_ctrl
shell/gtk/a.cpp | #include <gtk/gtk.h> | return gtk_recent_manager_add_item(gtk_recent_manager_get_default(), p); | refused gtk_recent_manager_add_item gtk_recent_manager_get_default |
shell/gtk/a.cpp | #include <gtk/gtk.h> | return gtk_builder_add_objects_from_file(gtk_builder_new(), p, nullptr, nullptr) + gtk_page_setup_to_file(gtk_page_setup_new(), p, nullptr); | refused gtk_builder_add_objects_from_file gtk_page_setup_to_file | gtk_builder_new gtk_page_setup_new
ROUTES
)
while IFS= read -r route; do
  IFS='|' read -r route_file route_before route_body route_refused route_listed <<<"$route"
  route_file=${route_file// /}
  route_before=${route_before# }
  route_before=${route_before% }
  cases+=$'\n'"=== built caught $route_file"
  [[ -n $route_before ]] && cases+=$'\n'"${route_before//\\n/$'\n'}"
  cases+=$'\n'"int route(const char* p, int fd) { ${route_body# }}"
  read -ra refused_names <<<"${route_refused#*refused}"
  read -ra listed_names <<<"$route_listed"
  if ((${#refused_names[@]} == 0)); then
    [[ $route_refused == *refused* ]] && cases+=$'\n'">>> calls the system outside src/platform/"
  else
    cases+=$'\n'"+++ ../layer_symbols.txt"$'\n'"[all]"
    for name in "${refused_names[@]}" "${listed_names[@]}"; do cases+=$'\n'"$name"; done
    for name in "${refused_names[@]}"; do cases+=$'\n'">>> calls the system outside src/platform/: $name"; done
  fi
done <<<"$routes"

# Markup in the built pages that loads or opens an address of its own, outside the attributes that name
# one: each is a "pages caught" case. A line is "FILE (in dist/) | its text".
markup=$(cat <<'MARKUP'
index.html | <meta http-equiv="refresh" content="0;url=file:///home/someone/a.html">
index.html | <META HTTP-EQUIV=Refresh CONTENT="1, URL = 'file:///etc/passwd'">
index.html | <meta content="0; &#x66;ile:///etc/" http-equiv="refresh">
index.html | <meta http-equiv='link' content='<//elsewhere.example/a.css>; rel=stylesheet'>
a.svg | <svg xmlns="http://www.w3.org/2000/svg"><use href="#a"><set attributeName="href" to="file:///x.svg#a"/></use></svg>
a.svg | <svg xmlns="http://www.w3.org/2000/svg"><image><animate attributeName="xlink:href" values="#a;file:///x.png"/></image></svg>
a.svg | <svg xmlns="http://www.w3.org/2000/svg" xml:base="file:///home/someone/"><image href="a.png"/></svg>
index.html | <img/src="file:///home/someone/a.png">
index.html | <iframe/srcdoc="&lt;meta http-equiv=&quot;refresh&quot; content=&quot;0;url=file:///etc/&quot;&gt;"></iframe>
assets/main.css | @import/**/"file:///home/someone/.config/a.css";
a.svg | <svg xmlns="http://www.w3.org/2000/svg" xmlns:svg="http://www.w3.org/2000/svg"><use href="#a"><svg:set attributeName="href" to="file:///x.svg#a"/></use></svg>
a.svg | <svg xmlns="http://www.w3.org/2000/svg" xmlns:l="http://www.w3.org/1999/xlink"><image><set attributeName="l:href" to="file:///x.png"/></image></svg>
a.svg | <svg xmlns="http://www.w3.org/2000/svg" xmlns:l="http://www.w3.org/1999/xlink"><image l:href="file:///x.png"/></svg>
index.html | <iframe srcdoc="&lt;meta http-equiv=&quot;refresh&quot; content=&quot;0;url=file:///etc/&quot;&gt;"></iframe>
index.xhtml | <html xmlns="http://www.w3.org/1999/xhtml"><img src="file:///home/someone/a.png"/></html>
assets/main.CSS | @import "file:///home/someone/.config/a.css";
a.xml | <?xml-stylesheet href="file:///home/someone/a.css"?><a/>
MARKUP
)
while IFS= read -r page; do
  IFS='|' read -r page_file page_text <<<"$page"
  cases+=$'\n'"=== pages caught scan/a.cpp"$'\n'"int f() { return 0; }"$'\n'"+++ ../build/dist/${page_file// /}"
  cases+=$'\n'"${page_text# }"
done <<<"$markup"

# The case's own build folder: the layers' include roots (as src/CMakeLists.txt makes them), each .cpp
# compiled into the library of its layer (or into brenza_vendor or brenza_tools, with no root), each library
# archived, and the programs linked from their own objects and every archive. The programs' link only
# records what goes into them, as the build's link does: the check reads that record and the objects, never
# the programs themselves.
build_case() {
  local case=$1 src=$1/src build=$1/build roots=$1/build/layers
  mkdir -p "$roots/platform" "$roots/core" "$roots/hosts"
  ln -s "$src/platform" "$roots/platform/platform"
  [[ -d "$src/shell" ]] && ln -s "$src/shell" "$roots/hosts/shell"
  local entry
  for entry in "$src"/*; do
    case ${entry##*/} in platform | shell | vendor) ;; *) ln -s "$entry" "$roots/core/${entry##*/}" ;; esac
  done
  local -A members=()
  # A case's ../include/ is a system include folder outside src/, as /usr/include is.
  local system_flags=
  [[ -d $case/include ]] && system_flags=" -isystem $case/include"
  {
    echo "rule cxx"
    echo "  command = c++ \$flags $library_flags$system_flags -O2 -g -std=c++20 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -MD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    echo "rule CXX_STATIC_LIBRARY_LINKER__case"
    echo "  command = rm -f \$out && ar qc \$out \$in"
    echo "rule custom_archive"
    echo "  command = c++ $library_flags -O2 -std=c++20 -c \$in -o \$out.o && rm -f \$out && ar qc \$out \$out.o"
    echo "rule link"
    echo "  command = touch \$out"
    local file object library program
    local -a programs=()
    while IFS= read -r -d '' file; do
      file=${file#"$case"/}
      case $file in
        custom/*) library=custom/lib${file##*/}.a
                  echo "build $library: custom_archive $case/$file"
                  members[imported]+=" $library"
                  continue ;;
        src/shell/*) ;;
        src/*_main.cpp)
          program=${file##*/}
          program=brenza-${program%_main.cpp}
          program=${program//_/-}
          [[ $program == brenza-pdf-renderer ]] && program=brenza-pdf-render
          programs+=("$program")
          library=$program object=src/CMakeFiles/$program.dir/${file#src/}.o
          echo "build $object: cxx $case/$file"
          members[$library]+=" $object"
          continue ;;
      esac
      case $file in
        src/platform/*) library=src/libbrenza_platform.a object=src/CMakeFiles/brenza_platform.dir/${file#src/}.o
                        echo "build $object: cxx $case/$file"
                        echo "  flags = -I$roots/platform" ;;
        src/vendor/*) library=src/libbrenza_vendor.a object=src/CMakeFiles/brenza_vendor.dir/${file#src/}.o
                      echo "build $object: cxx $case/$file" ;;
        src/shell/*)
          library=src/libbrenza_host.a object=src/CMakeFiles/brenza_host.dir/${file#src/}.o
          [[ $file == src/shell/gtk/* ]] && library=brenza object=src/CMakeFiles/brenza_desktop.dir/${file#src/}.o
          [[ $file == src/shell/loopback/* ]] && library=brenza-devhost object=src/CMakeFiles/brenza-devhost.dir/${file#src/}.o
          echo "build $object: cxx $case/$file"
          echo "  flags = -I$roots/hosts -I$roots/core -I$roots/platform" ;;
        src/*) library=src/libbrenza_core.a object=src/CMakeFiles/brenza_core.dir/${file#src/}.o
               echo "build $object: cxx $roots/core/${file#src/}"
               echo "  flags = -I$roots/core -I$roots/platform" ;;
        *) library=tools/libbrenza_tools.a object=tools/CMakeFiles/brenza_tools.dir/${file#*/}.o
           echo "build $object: cxx $case/$file" ;;
      esac
      members[$library]+=" $object"
    done < <(find "$case" -path "$build" -prune -o -name '*.cpp' -print0)
    local archives=
    for library in src/libbrenza_host.a src/libbrenza_core.a src/libbrenza_vendor.a tools/libbrenza_tools.a \
                   src/libbrenza_platform.a; do
      [[ -n ${members[$library]:-} ]] || continue
      echo "build $library: CXX_STATIC_LIBRARY_LINKER__case${members[$library]}"
      archives+=" $library"
    done
    archives+=${members[imported]:-}
    while IFS= read -r -d '' file; do archives+=" $file"; done < <(find "$case/imported" -name '*.a' -print0 2>/dev/null)
    for library in brenza brenza-devhost "${programs[@]}"; do
      [[ -n ${members[$library]:-} ]] && echo "build $library: link${members[$library]} |$archives"
    done
  } >"$build/build.ninja"
  ninja -C "$build" >"$case/ninja.txt" 2>&1 && ninja -C "$build" -t compdb cxx >"$build/compile_commands.json"
}

# Runs one case and prints what is wrong with it, if anything.
run_case() {
  local number=$1 case=$work/$1 src=$work/$1/src
  local expect built
  read -r expect built <"$case/expect"
  mkdir -p "$src/platform"
  local output status build=
  if [[ $built == built || $built == pages ]]; then
    build=$case/build
    if ! build_case "$case"; then
      echo "case $number: does not compile:"
      sed 's/^/    /' "$case/ninja.txt"
      return
    fi
  fi
  local list=
  [[ -n $build && -f $case/layer_symbols.txt ]] && list=$case/layer_symbols.txt
  output=$(bash "$check" "$src" $build $list 2>&1)
  status=$?
  if [[ $expect == caught && $status -eq 0 ]]; then
    echo "case $number: not caught:"
    sed 's/^/    /' "$case/case.txt"
  elif [[ $expect == kept && $status -ne 0 ]]; then
    echo "case $number: wrongly refused:"
    sed 's/^/    /' <<<"$output"
  elif [[ -f $case/says ]] && unsaid=$(grep -vxFf <(grep -oFf "$case/says" <<<"$output") "$case/says"); then
    echo "case $number: does not say \"$unsaid\":"
    sed 's/^/    /' <<<"$output"
  elif [[ $expect == caught && -n $build && $built != pages ]] &&
       ! grep -qP '^\S*(?:CMakeFiles/\S+\.o\b|\.a\([^)]+\)|\.a:)' <<<"$output"; then
    echo "case $number: caught in the sources only, not in the objects:"
    sed 's/^/    /' "$case/case.txt"
  fi
}

# The cases, each in a folder of its own.
number=0
file=
while IFS= read -r line; do
  if [[ $line =~ ^===\ ((built|pages)\ )?(caught|kept)\ (.+)$ ]]; then
    number=$((number + 1))
    mkdir -p "$work/$number"
    echo "${BASH_REMATCH[3]} ${BASH_REMATCH[2]}" >"$work/$number/expect"
    file=$work/$number/src/${BASH_REMATCH[4]}
    mkdir -p "$(dirname "$file")"
    : >"$file"
    : >"$work/$number/case.txt"
  elif [[ $line =~ ^\>\>\>\ (.+)$ ]]; then
    printf '%s\n' "${BASH_REMATCH[1]}" >>"$work/$number/says"
  elif [[ $line =~ ^\+\+\+\ (.+)\ -\>\ (.+)$ ]]; then
    file=$work/$number/src/${BASH_REMATCH[1]}
    mkdir -p "$(dirname "$file")"
    ln -s "${BASH_REMATCH[2]}" "$file"
  elif [[ $line =~ ^\+\+\+\ (.+)$ ]]; then
    file=$work/$number/src/${BASH_REMATCH[1]}
    mkdir -p "$(dirname "$file")"
    : >"$file"
  else
    line=${line//@CASE@/$work/$number}
    printf '%s\n' "$line" >>"$file"
    printf '%s\n' "$line" >>"$work/$number/case.txt"
  fi
done <<<"$cases"

# A few at a time: most of a case's time is spent starting small programs.
running=0
for ((n = 1; n <= number; n++)); do
  run_case "$n" >"$work/$n/result" 2>&1 &
  running=$((running + 1))
  if ((running >= 4)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

failures=0
for ((n = 1; n <= number; n++)); do
  if [[ -s "$work/$n/result" ]]; then
    cat "$work/$n/result"
    failures=$((failures + 1))
  fi
done
if ((failures > 0)); then
  echo "$failures of $number cases wrong" >&2
  exit 1
fi
echo "$number cases right"
