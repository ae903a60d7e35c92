#!/usr/bin/env bash
# The layers of src/ (see src/README.md), checked in the sources and, given the build folder, in every
# object that goes into the libraries and programs the build made of them (layer_objects.pl: each library's
# undefined symbols held against what its list in layer_symbols.txt allows, the system call instructions its
# objects decode to, and the headers they read).
# The sources show what leaves no symbol (a system header included, an inline or template use); the
# objects show what no reading of the text can be sure of (aliases, macros, pointers to functions, a
# header reached through a macro or a link).
# In the sources:
#  - nothing outside src/platform/ reaches the system for files, folders or processes: it includes none of the
#    system headers that give that access, uses no file stream and no operation of std::filesystem (its
#    `path` is only text), and calls no such function, whether written `::write(`, `std::fopen(` or bare;
#  - src/platform/ includes no header of the layers above it;
#  - the core includes no header of the hosts, nor GTK, WebKit or libsoup;
#  - no include climbs out of its file's folder ("../") or names a file by an absolute path;
#  - libvips's colour profile operations are called only with a built-in profile written out and options
#    that name no file.
# In the built pages (BUILD_FOLDER/dist), no stylesheet or markup names an address outside the program, and
# every file is of a type the check reads or knows carries no address the web view follows by itself.
# The compiler keeps the includes apart too (see src/CMakeLists.txt); this check also sees what an include
# of another layer's system headers would let through.
# Prints each breach as file:line and exits non-zero when there is one.
# Usage: layer_check.sh SRC_FOLDER [BUILD_FOLDER [LIST]] (LIST: layer_symbols.txt beside this script)
set -uo pipefail
src=${1:?usage: layer_check.sh SRC_FOLDER [BUILD_FOLDER [LIST]]}
build=${2:-}
list=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
cd "$src" || exit 2

# System headers that open, list, change or stat files and folders, or start and wait for processes.
# (<cstdio> stays allowed for snprintf and the standard streams; its file functions are refused below.)
headers='fcntl\.h|unistd\.h|dirent\.h|sys/stat\.h|sys/statvfs\.h|sys/statfs\.h|sys/vfs\.h|sys/wait\.h|sys/mman\.h'
headers+='|sys/xattr\.h|sys/inotify\.h|sys/fanotify\.h|sys/sendfile\.h|sys/file\.h|sys/mount\.h|sys/ioctl\.h'
headers+='|sys/random\.h|sys/syscall\.h|mntent\.h|spawn\.h|ftw\.h|fts\.h|glob\.h|pwd\.h|grp\.h|stdio\.h|fstream'
headers+='|linux/[\w/]+\.h|glib/gstdio\.h|gio/gunixinputstream\.h|gio/gunixoutputstream\.h'

# Functions of the system (POSIX, the C library's files and processes) that the layers above never call.
calls='open|open64|openat|openat2|creat|read|pread|pread64|readv|preadv|write|pwrite|pwrite64|writev|pwritev|close'
calls+='|close_range|lseek|lseek64|dup|dup2|dup3|pipe|pipe2|fcntl|ioctl|flock|stat|stat64|lstat|fstat|fstatat|statx'
calls+='|statfs|fstatfs|statvfs|fstatvfs|access|faccessat|mkdir|mkdirat|rmdir|rename|renameat|renameat2|unlink'
calls+='|unlinkat|link|linkat|symlink|symlinkat|readlink|readlinkat|realpath|chdir|fchdir|getcwd|chmod|fchmod'
calls+='|fchmodat|chown|fchown|lchown|fchownat|truncate|ftruncate|fallocate|posix_fallocate|fsync|fdatasync|sync'
calls+='|syncfs|utime|utimes|utimensat|futimens|mknod|mkfifo|mkstemp|mkostemp|mkdtemp|tmpfile|tmpnam|opendir'
calls+='|fdopendir|readdir|readdir64|readdir_r|closedir|scandir|getdents64|nftw|ftw|glob|mmap|munmap|sendfile'
calls+='|copy_file_range|splice|getxattr|setxattr|lgetxattr|lsetxattr|fgetxattr|fsetxattr|listxattr|removexattr'
calls+='|inotify_init|inotify_init1|inotify_add_watch|mount|umount|umount2|setmntent|getmntent|fork|vfork|clone'
calls+='|execl|execle|execlp|execv|execve|execvp|execvpe|fexecve|posix_spawn|posix_spawnp|system|popen|pclose'
calls+='|wait|waitpid|waitid|kill|getenv|secure_getenv|setenv|unsetenv|putenv|getpwuid|getpwuid_r|getpwnam'
calls+='|getgrgid|syscall|getrandom|fopen|fopen64|freopen|fdopen|fclose|fread|fwrite|fgets|fgetc|getc|fputc|fseek'
calls+='|fseeko|ftell|ftello|fscanf|remove|fileno'
# std::filesystem's operations, which a path argument finds even unqualified.
fs_calls='exists|is_directory|is_regular_file|is_symlink|is_empty|is_other|is_block_file|is_character_file'
fs_calls+='|is_fifo|is_socket|status|symlink_status|file_size|hard_link_count|last_write_time|permissions'
fs_calls+='|create_directory|create_directories|create_symlink|create_directory_symlink|create_hard_link'
fs_calls+='|copy|copy_file|copy_symlink|remove_all|resize_file|space|canonical|weakly_canonical|absolute'
fs_calls+='|relative|proximate|equivalent|read_symlink|current_path|temp_directory_path|directory_iterator'
fs_calls+='|recursive_directory_iterator|directory_entry'
# The names of std::filesystem that are text or plain values, never an operation.
fs_values='path|filesystem_error|file_type|perms|perm_options|copy_options|directory_options|file_time_type'
fs_values+='|u8path|hash_value'
# Functions that take no argument: only for these does an empty argument list still make a system call.
no_arguments='fork|vfork|sync|tmpfile'

# Files that reach the system outside the platform layer, each with its reason. Keep this list short.
exceptions=(
  # The PDF renderer is a program of its own, run as a child: it reads the document from the descriptor it
  # is given and writes the page to its standard output.
  scan/preview/pdf_renderer_main.cpp
)

breaches=0
breach() {
  echo "$1"
  breaches=$((breaches + 1))
}

is_exception() {
  local f
  for f in "${exceptions[@]}"; do [[ "$1" == "$f" ]] && return 0; done
  return 1
}

# The text of a file without its comments and without the contents of its string and character literals,
# lines kept in place (a comment or a message may name a system call).
code_of() {
  perl -0777 -pe '
    s{ (/\*.*?\*/) | (//[^\n]*) | ("(?:\\.|[^"\\\n])*") | (\x27(?:\\.|[^\x27\\\n])*\x27) }{
      defined $1 ? "\n" x ($1 =~ tr/\n//) :
      defined $2 ? "" : defined $3 ? "\"\"" : "\x27\x27"
    }gsex' -- "$1"
}

# The names given to std::filesystem anywhere in src/ (`namespace fs = std::filesystem;`): a header's alias
# is used by every file that includes it.
mapfile -t aliases < <(grep -rhoP --include='*.cpp' --include='*.h' \
  'namespace\s+\K\w+(?=\s*=\s*(::)?std::filesystem\s*;)' . | sort -u)
fs_names='std::filesystem'
for a in "${aliases[@]}"; do fs_names+="|(?<![\\w:])$a"; done

# Whether the call of `name` at the start of `rest` (its name and what follows) is a declaration of the
# program's own function, given what precedes it on the line: a type before the name (`bool open(`,
# `Result<T> read(`, `T* write(`), which a call never has after a keyword such as `return`.
is_declaration() {
  local before=$1
  [[ "$before" =~ (^|[^[:alnum:]_])(return|co_return|co_yield|co_await|throw|else|do|case|not|and|or|delete|new)[[:space:]]*$ ]] &&
    return 1
  grep -qP '([\w>&*]|\w::)\s*$' <<<"$before"
}

while IFS= read -r -d '' file; do
  file=${file#./}
  [[ "$file" == platform/* ]] && continue
  is_exception "$file" && continue
  code=$(code_of "$file")

  while IFS= read -r hit; do
    [[ -n "$hit" ]] && breach "$file:${hit%%:*}: system header outside src/platform/: ${hit#*:}"
  done < <(grep -nP "^\s*#\s*include\s*<($headers)>" <<<"$code")

  # File streams and std::filesystem's operations, however the namespace is named.
  while IFS= read -r hit; do
    [[ -n "$hit" ]] && breach "$file:${hit%%:*}: file access outside src/platform/: ${hit#*:}"
  done < <(grep -nP "(\b(basic_)?(i|o)?fstream\b|\b(basic_)?filebuf\b|\busing\s+namespace\s+(::)?std::filesystem\b|\busing\s+(::)?std::filesystem::(?!($fs_values)\b)|($fs_names)::(?!($fs_values)\b)\w+)" <<<"$code")

  # Calls at global scope (`::write(`, any function) or through std (`std::fopen(`, `std::system(`).
  while IFS= read -r hit; do
    [[ -n "$hit" ]] && breach "$file:${hit%%:*}: system call outside src/platform/: ${hit#*:}"
  done < <(grep -nP "((?<![\w>):\]])::\s*(\w+\s*\(|($calls)\b)|\bstd::($calls)\s*\()" <<<"$code" |
             grep -vP '^\d+:.*\bstd::remove\s*\(.*,')   # the algorithm std::remove(first, last, value)

  # Bare calls: a call, not a member's (`reader.open(`, `file->read(`) nor another namespace's
  # (`quarantine::open(`), nor the declaration of a function of that name. A file's own function named like
  # a system call is called qualified (`this->close()`, `record::open(`), so that no bare call can be
  # mistaken for it. A call without arguments is never the system's, except for the functions that take none.
  while IFS= read -r hit; do
    [[ -z "$hit" ]] && continue
    number=${hit%%:*}
    line=${hit#*:}
    rest=$line
    while [[ -n "$rest" ]]; do
      match=$(grep -oP "(?<![\w.>:~])($calls|$fs_calls)\s*\(.*" <<<"$rest" | head -1)
      [[ -z "$match" ]] && break
      before=${rest%"$match"}
      name=$(grep -oP '^\w+' <<<"$match")
      rest=${match#"$name"}
      if is_declaration "$before"; then continue; fi
      if grep -qP '^\s*\(\s*\)' <<<"$rest" && ! grep -qxP "$no_arguments" <<<"$name"; then continue; fi
      breach "$file:$number: system call outside src/platform/: $line"
      break
    done
  done < <(grep -nP "(?<![\w.>:~])($calls|$fs_calls)\s*\(" <<<"$code")
done < <(find . -path ./platform -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)

# libvips's colour profile operations read the file their profile argument names unless it names a built-in
# profile: outside the platform layer each is called by name (never taken by its address or through a
# macro), with a built-in profile written out as its one string ("srgb", "p3", "cmyk") and, for options, only
# names written out among those that take no file, ending with a null pointer.
while IFS= read -r hit; do
  [[ -n "$hit" ]] && breach "$hit"
done < <(find . -path ./platform -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r perl -0777 -ne '
  my $file = $ARGV =~ s{^\./}{}r;
  next if $file eq "scan/preview/pdf_renderer_main.cpp";
  # Comments out, strings kept, lines kept in place.
  s{ (/\*.*?\*/) | (//[^\n]*) | ("(?:\\.|[^"\\\n])*") | (\x27(?:\\.|[^\x27\\\n])*\x27) }{
    defined $1 ? "\n" x ($1 =~ tr/\n//) : defined $2 ? "" : ($3 // $4) }gsex;
  my $text = $_;
  my %fixed = (transform => 1, import => 0, export => 0);
  my $options = qr/^"(?:embedded|depth|intent|pcs|black_point_compensation)"$/;
  while ($text =~ /(?<![\w.>:])vips_icc_(transform|import|export)\b/g) {
    my ($kind, $at) = ($1, pos($text));
    my $line = 1 + (substr($text, 0, $at) =~ tr/\n//);
    my $where = "$file:$line: vips_icc_$kind";
    if (substr($text, $at) !~ /^\s*\(/) {
      print "$where: a colour profile operation named other than in a call, whose profile no reading can see\n";
      next;
    }
    # The arguments at the top level of the call.
    my ($depth, $argument, @arguments) = (0, "");
    pos($text) = $at + length($&) if substr($text, $at) =~ /^\s*\(/;
    while ($text =~ /\G("(?:\\.|[^"\\])*"|\x27(?:\\.|[^\x27\\])*\x27|[()\[\]{}]|,|[^"\x27()\[\]{},]+)/gc) {
      my $token = $1;
      if ($token =~ /^[(\[{]$/) { $depth++ }
      elsif ($token =~ /^[)\]}]$/) { if ($depth == 0) { push @arguments, $argument; last } $depth-- }
      elsif ($token eq "," && $depth == 0) { push @arguments, $argument; $argument = ""; next }
      $argument .= $token;
    }
    s/^\s+|\s+$//g for @arguments;
    my @rest = @arguments[2 .. $#arguments];
    my $problem;
    if (@arguments < 3) { $problem = "a call that cannot be read" }
    elsif ($fixed{$kind} && shift(@rest) !~ /^"(?:srgb|p3|cmyk)"$/) {
      $problem = "a profile that is not a built-in one written out (\"srgb\", \"p3\", \"cmyk\"), which it reads as a file";
    }
    unless ($problem) {
      my $last = pop @rest;
      if (!defined $last || $last !~ /^(?:nullptr|NULL)$/) { $problem = "options that do not end with a null pointer" }
      elsif (@rest % 2) { $problem = "options that are not in pairs" }
      else {
        for (my $i = 0; $i < @rest; $i += 2) {
          next if $rest[$i] =~ $options;
          $problem = "the option $rest[$i], which may name a profile file or is not written out";
          last;
        }
      }
    }
    print "$where: $problem\n" if $problem;
    # A call written inside this one (as the value of an option) is read in its turn.
    pos($text) = $at;
  }
')

# The platform layer includes only its own headers of the program's.
if [[ -d platform ]]; then
  while IFS= read -r hit; do
    breach "platform/$hit: the platform layer includes a header of a layer above it"
  done < <(cd platform && find . \( -name '*.cpp' -o -name '*.h' \) -printf '%P\0' |
             xargs -0 -r grep -nP '^\s*#\s*include\s*"(?!platform/)')
fi

# An include names a file from its layer's include root, never by a way up out of its own folder ("../")
# nor by an absolute path, which would pass by the roots the build gives each library.
while IFS= read -r hit; do
  breach "${hit#./}: an include through \"..\" passes by the layers' include roots"
done < <(find . \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r grep -nP '^\s*#\s*include\s*[<"]([^">]*/)?\.\./')
while IFS= read -r hit; do
  breach "${hit#./}: an include by an absolute path passes by the layers' include roots"
done < <(find . \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r grep -nP '^\s*#\s*include\s*[<"]/')

# The core includes neither the hosts nor the window toolkit.
while IFS= read -r hit; do
  breach "${hit#./}: the core includes a header of the hosts"
done < <(find . \( -path ./shell -o -path ./platform \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
           xargs -0 -r grep -nP '^\s*#\s*include\s*(<(gtk|gdk|webkit2|webkit|libsoup|JavaScriptCore)/|"shell/)')

# The built pages (the build folder's dist/, which the programs embed) name nothing outside the program: every
# address in their stylesheets (`url(…)`, `@import`, `image-set(…)`), in their markup's attributes that load
# or link (`src`, `href`, `srcset`…) and in the styles written in the markup is the pages' own (a path on
# the app's origin, a fragment) or a `data:` or `blob:` address; so no stylesheet imports a `file://` address
# or another site's. Escapes and character references are read first. Every file the page table packs (each
# regular file of dist/, a link to one too) is taken by its name's ending, as the page table gives its content
# type (src/page_table.cpp): `.css` is read as a stylesheet; `.html` and `.svg` as markup, and `.htm` too
# (served as bytes of no type). Scripts (`.js`, `.mjs`) are not read: the content security policy the hosts
# serve keeps what they load to the pages' own origin. Nor are images (`.png`, `.ico`), fonts (`.woff2`), data
# (`.json`) and text (`.txt`), types in which the web view follows no address by itself. A file of any other
# name (another type, or one of these in capitals, which the page table serves as bytes of no type) fails:
# the check does not know how the web view reads it.
if [[ -n "$build" && -d "$build/dist" ]]; then
  while IFS= read -r hit; do
    [[ -n "$hit" ]] && breach "$hit"
  done < <(cd "$build/dist" && find . -xtype f -print0 | sort -z | xargs -0 -r perl -0777 -ne '
    my $file = "dist/" . ($ARGV =~ s{^\./}{}r);
    next if $file =~ /\.(?:js|mjs|png|ico|woff2|json|txt)$/;
    if ($file !~ /\.(?:css|html|htm|svg)$/) {
      print "$file: a page file of a type the check does not read, which may name an address outside the"
            . " program: name it as the page table serves its type, or teach the check to read it\n";
      next;
    }
    my $text = $_;
    my $markup = $file !~ /\.css$/;
    my $css_plain = sub {
      my $t = shift;
      $t =~ s/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?/chr(hex $1)/ge;
      $t =~ s/\\\n//g;
      $t =~ s/\\(.)/$1/gs;
      return $t;
    };
    my $html_plain = sub {
      my $t = shift;
      $t =~ s/&#[xX]0*([0-9a-fA-F]+);?/chr(hex $1)/ge;
      $t =~ s/&#0*(\d+);?/chr($1)/ge;
      my %named = (colon => ":", sol => "/", amp => "&", Tab => "\t", NewLine => "\n", period => ".", quot => "\"",
                   apos => "\x27", lpar => "(", rpar => ")", bsol => "\\", lt => "<", gt => ">");
      $t =~ s/&(\w+);/exists $named{$1} ? $named{$1} : "&$1;"/ge;
      return $t;
    };
    my $outside = sub {
      my $address = shift;
      $address =~ s/[\x00-\x20\x7f]//g;
      return "" if $address eq "" || $address =~ m{^#};
      return "" if $address =~ m{^(?:data|blob):}i;
      return "" if $address =~ m{^/(?![/\\])};
      return "" if $address !~ m{^[/\\]} && $address !~ m{^[^/?#\\]*:};
      return "" if $address =~ m{^[^:]*[/?#\\]} && $address !~ m{^[/\\]};
      return $address;
    };
    my @found;
    # Addresses in styles: a stylesheet, or the markup, whose style elements and attributes hold styles.
    my $css = $markup ? $html_plain->($text) : $text;
    my $styles = $css_plain->($css);
    while ($styles =~ /url\(\s*(?:"([^"]*)"|\x27([^\x27]*)\x27|([^)\s]*))\s*\)/gi) { push @found, $1 // $2 // $3 }
    my $gap = qr{(?:\s|/\*.*?\*/)*}s;
    while ($styles =~ /(?:\@import|image-set\(|src\()$gap(?:"([^"]*)"|\x27([^\x27]*)\x27)/gi) { push @found, $1 // $2 }
    while ($styles =~ /image-set\(([^)]*)\)/gi) {
      my $set = $1;
      push @found, $1 // $2 while $set =~ /"([^"]*)"|\x27([^\x27]*)\x27/g;
    }
    if ($markup) {
      # The markup of the document a frame is given (`srcdoc`) is read as part of the page, references first.
      my @framed = ($text);
      while (defined(my $document = shift @framed)) {
        while ($document =~ /[\s"\x27\/]srcdoc\s*=\s*(?:"([^"]*)"|\x27([^\x27]*)\x27|([^\s>]+))/gi) {
          my $inner = $html_plain->($1 // $2 // $3);
          $text .= "\n" . $inner;
          push @framed, $inner;
        }
      }
      my $attributes = qr/(?:src|href|xlink:href|srcset|imagesrcset|poster|action|formaction|data|background|ping
                            |manifest|cite|longdesc|usemap|codebase|archive|icon|xml:base)/xi;
      # Any namespace prefix: `xlink:href`, `l:href` and `href` are one attribute to an SVG reader.
      my $prefix = qr/(?:[^\s=\/>"\x27:]+:)?/;
      while ($text =~ /[\s"\x27\/]$prefix$attributes\s*=\s*(?:"([^"]*)"|\x27([^\x27]*)\x27|([^\s>]+))/g) {
        my $value = $html_plain->($1 // $2 // $3);
        push @found, map { s/^\s+//r =~ s/\s.*//sr } split /,(?=\s)|,$/, $value;
        push @found, $value;
      }
      # Markup whose address lies in another attribute: a refresh (`<meta http-equiv="refresh"
      # content="0;url=…">`, the address after the delay, "url=" and quotes optional) or a link header
      # (`http-equiv="link"`, each `<…>`) in a meta element, and an animation (`<set>`, `<animate>`…) of an
      # attribute that loads or links, whose values (`to`, `from`, `by`, `values`) it sets.
      while ($text =~ /<$prefix(meta|set|animate\w*)\b((?:"[^"]*"|\x27[^\x27]*\x27|[^>"\x27])*)>/gi) {
        my ($element, $inside, %given) = (lc $1, $2);
        while ($inside =~ /([^\s=\/>"\x27]+)\s*(?:=\s*(?:"([^"]*)"|\x27([^\x27]*)\x27|([^\s>]+)))?/g) {
          $given{lc $1} = $html_plain->($2 // $3 // $4 // "");
        }
        if ($element eq "meta") {
          my $equiv = lc($given{"http-equiv"} // "") =~ s/^\s+|\s+$//gr;
          my $content = $given{content} // "";
          if ($equiv eq "refresh") {
            $content =~ s/^\s*[\d.]*\s*[;,]?\s*//;
            $content =~ s/^url\s*=\s*//i;
            $content = $1 if $content =~ /^"([^"]*)/ || $content =~ /^\x27([^\x27]*)/;
            push @found, $content;
          } elsif ($equiv eq "link") {
            push @found, $1 while $content =~ /<([^>]*)>/g;
          }
        } elsif (($given{attributename} // "") =~ /^\s*$prefix$attributes\s*$/) {
          push @found, grep { length } map { split /;/ } grep { defined } @given{qw(to from by values)};
        }
      }
    }
    my %told;
    for my $address (@found) {
      my $bad = $outside->($address);
      next if $bad eq "" || $told{$bad}++;
      print "$file: the built pages name an address outside the program, which they may not load: $bad\n";
    }
  ')
fi

if ((breaches > 0)); then
  echo "$breaches breach(es) of the layers in the sources; see src/README.md" >&2
fi
status=0
if [[ -n "$build" ]]; then
  perl "$here/layer_objects.pl" "$build" "$src" ${list:+"$list"} || status=1
fi
((breaches > 0)) && exit 1
((status != 0)) && exit 1
echo "layers kept"
