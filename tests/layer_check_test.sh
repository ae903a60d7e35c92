#!/usr/bin/env bash
# The layer check (layer_check.sh) against small sources, one case at a time: each way of reaching the
# system from above the platform layer must be caught, and ordinary code must pass.
# Each case is a line "=== caught|kept FILE" followed by the text of FILE, put in an otherwise empty
# src/ with a platform/ folder; a case may add more files with "+++ FILE".
set -uo pipefail
check=${1:?usage: layer_check_test.sh LAYER_CHECK_SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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

failures=0
run_case() {
  local expect=$1 number=$2 src=$work/$2/src
  mkdir -p "$src/platform"
  local output status
  output=$(bash "$check" "$src" 2>&1)
  status=$?
  if [[ $expect == caught && $status -eq 0 ]]; then
    echo "case $number: not caught:"
    sed 's/^/    /' "$work/$number/case.txt"
    failures=$((failures + 1))
  elif [[ $expect == kept && $status -ne 0 ]]; then
    echo "case $number: wrongly refused:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
}

number=0
expect=
file=
while IFS= read -r line; do
  if [[ $line =~ ^===\ (caught|kept)\ (.+)$ ]]; then
    [[ -n $expect ]] && run_case "$expect" "$number"
    number=$((number + 1))
    expect=${BASH_REMATCH[1]}
    file=$work/$number/src/${BASH_REMATCH[2]}
    mkdir -p "$(dirname "$file")"
    : >"$file"
    : >"$work/$number/case.txt"
  elif [[ $line =~ ^\+\+\+\ (.+)$ ]]; then
    file=$work/$number/src/${BASH_REMATCH[1]}
    mkdir -p "$(dirname "$file")"
    : >"$file"
  else
    printf '%s\n' "$line" >>"$file"
    printf '%s\n' "$line" >>"$work/$number/case.txt"
  fi
done <<<"$cases"
[[ -n $expect ]] && run_case "$expect" "$number"

if ((failures > 0)); then
  echo "$failures of $number cases wrong" >&2
  exit 1
fi
echo "$number cases right"
