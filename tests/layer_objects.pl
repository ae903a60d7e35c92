#!/usr/bin/env perl
# The layers of src/ (see src/README.md), checked in what the build compiled:
#  - each library above the platform layer calls outside the program only what its list allows: every
#    undefined symbol of its objects that no object of its layer or of a layer below defines must be named in
#    the library's section of the list (tests/layer_symbols.txt) or in the section every library shares.
#    Outside the lists stand only what the compiler writes for the language itself: libstdc++'s own
#    functions and template instantiations (std::, __gnu_cxx::) and the sanitizers' runtime. So a new
#    function of the C library, of GLib, GTK, WebKit or any library the program links fails here until it is
#    added to the list on purpose;
#  - whatever the lists say, no object above the platform layer calls the system for files, folders or
#    processes: none of its undefined symbols is such a function of the C library, of GLib and GIO, or of the
#    libraries the program links, a function or an operation found by its name (`dlsym`, `vips_type_find`),
#    a D-Bus call, a way to GIO's file operations through its tables (its vfs, an interface's functions, a
#    type found by name), an operation of std::filesystem (its `path` is only text) or a file
#    stream of libstdc++, and no list may name one;
#  - the colour profile operations of libvips read the file their profile names unless it is a built-in one:
#    only an object compiled from a source of src/ may call them, and only where its line table places the
#    call within a call written out in a file whose calls the sources check reads;
#  - no object above the platform layer holds a system call instruction (`syscall`, `sysenter`, `int $0x80`)
#    among those objdump -d decodes in it, which reaches the system with no symbol at all. Only the decoded
#    instructions are read: the bytes of one hidden inside another instruction (a `movabs` immediate that a
#    jump lands in the middle of) or code made or loaded at run time are not seen;
#  - no object read a header outside what its library may see: the compiler's own record of the headers
#    each object read (Ninja's deps, or the .d files) must name, for the program's own headers, files of the
#    library's layer or of the layers below it, by no way through "..", and for the others files of the
#    object's system include folders (or, for a source outside src/, of its own folder).
# The objects checked are every object that goes into each library and program of src/, as Ninja's record
# of the build says (`ninja -t targets`, `ninja -t query`: the objects each link takes and the libraries of
# the build it links). An object of src/ compiled through a layer's include root (build/layers/platform,
# core or hosts) is held to that layer and to the list of its library, named by its folder
# (src/CMakeFiles/<library>.dir/). Every other object that goes into a library or program made of those (of
# a library compiled with no layer root, of a library outside src/ linked into one of ours, an object the
# build did not compile, or an object of an archive that the build does not make from its listed objects,
# read from the archive itself) is held to the rules of each library or program it goes into: its name, and
# the lowest layer of that one's own objects. A program of src/ compiled with none of the roots is held to
# the highest layer it links, the core at least; only the PDF renderer, a program of its own run as a child
# with limits of its own, stands beside the layers.
# Usage: layer_objects.pl BUILD_FOLDER SRC_FOLDER [LIST]. LIST is tests/layer_symbols.txt unless given.
# Prints each breach and exits non-zero when there is one.
use strict;
use warnings;
use feature 'state';
use Cwd qw(realpath);
use File::Basename qw(dirname);
use File::Spec;
use File::Temp qw(tempfile);
use List::Util qw(max min);
use JSON::PP;

my ($build, $src, $list_file) = @ARGV;
die "usage: layer_objects.pl BUILD_FOLDER SRC_FOLDER [LIST]\n" unless defined $src;
$list_file //= dirname(realpath($0)) . '/layer_symbols.txt';
$build = realpath($build) // die "no build folder $ARGV[0]\n";
$src = realpath($src) // die "no source folder $ARGV[1]\n";
my $roots = "$build/layers";

# --- What the layers above the platform may not call. ---------------------------------------------------

# The C library's functions for files, folders and processes (a word's expansion, `wordexp`, lists folders
# and runs commands; a named semaphore or queue is a file), and a function found by its name (`dlsym`, which
# finds any of them with the handle `RTLD_DEFAULT`), by their plain names: a fortified or large-file
# form (`__read_chk`, `__open_2`, `open64`, `__isoc99_fscanf`) is first brought back to its plain name. The
# standard streams stay allowed (`fwrite`, `fputs` and `fputc` are what the compiler makes of a `fprintf`).
my @libc = qw(
  open openat openat2 creat close close_range read pread readv preadv preadv2 write pwrite writev pwritev
  pwritev2 lseek dup dup2 dup3 pipe pipe2 fcntl ioctl flock lockf stat lstat fstat fstatat newfstatat statx
  __xstat __lxstat __fxstat __fxstatat statfs fstatfs statvfs fstatvfs access faccessat euidaccess eaccess
  mkdir mkdirat rmdir rename renameat renameat2 unlink unlinkat remove link linkat symlink symlinkat readlink
  readlinkat realpath canonicalize_file_name chdir fchdir chroot getcwd getwd get_current_dir_name chmod
  fchmod fchmodat lchmod chown fchown lchown fchownat truncate ftruncate fallocate posix_fallocate
  posix_fadvise readahead fsync fdatasync sync syncfs sync_file_range utime utimes lutimes futimes futimens
  utimensat mknod mknodat mkfifo mkfifoat mkstemp mkstemps mkostemp mkostemps mkdtemp mktemp tmpfile tmpnam
  tmpnam_r tempnam memfd_create shm_open shm_unlink name_to_handle_at open_by_handle_at opendir fdopendir
  readdir readdir_r closedir rewinddir seekdir telldir dirfd scandir scandirat getdents getdents64 nftw ftw
  fts_open fts_read fts_children fts_close glob mmap munmap mremap sendfile copy_file_range splice tee
  vmsplice getxattr setxattr lgetxattr lsetxattr fgetxattr fsetxattr listxattr llistxattr flistxattr
  removexattr lremovexattr fremovexattr inotify_init inotify_init1 inotify_add_watch fanotify_init
  fanotify_mark mount umount umount2 setmntent getmntent getmntent_r endmntent fopen freopen fdopen fclose
  fileno fseek fseeko ftell ftello fork vfork _Fork clone clone3 execl execle execlp execv execve execvp
  execvpe fexecve posix_spawn posix_spawnp system popen pclose wait wait3 wait4 waitpid waitid kill killpg
  pidfd_open pidfd_send_signal getenv secure_getenv setenv unsetenv putenv clearenv getpwuid getpwuid_r
  getpwnam getpwnam_r getgrgid getgrgid_r getgrnam getgrnam_r syscall getrandom getentropy execveat futimesat
  daemon open_tree fsopen fsmount move_mount dlopen dlmopen dlsym dlvsym wordexp sem_open sem_unlink mq_open
  mq_unlink
);
my %libc = map { $_ => 1 } @libc;

# GLib and GIO: their files, folders, processes and mounts. A GFile only named (its type, path, URI or
# name) is text; everything that reads, writes, lists or watches through it is not.
my $glib = qr/^g_(?:
    file_(?!(?:get_type|get_path|peek_path|get_uri|get_basename|get_parse_name|equal|hash|error_quark
             |error_from_errno)$)\w+
  | file_test | dir_\w+ | mkdir\w* | mkstemp\w* | mkdtemp\w* | spawn_\w+ | subprocess\w* | child_watch_\w+
  | (?:open|creat|unlink|remove|rmdir|rename|stat|lstat|access|chmod|chdir|utime|fopen|freopen|fsync|close)
  | mapped_file_new\w* | key_file_load_from_\w+ | key_file_save_to_file | io_channel_new_file
  | unix_open_pipe | unix_(?:input|output)_stream_new | unix_mount\w* | unix_mounts\w*
  | resource_load | bookmark_file_(?:load_from_\w+|to_file) | module_open\w* | keyfile_settings_backend_new
  | find_program_in_path | app_info_launch\w* | app_info_create_from_commandline | desktop_app_info_\w+
  | volume_monitor_\w+ | local_file_\w+
)$/x;

# D-Bus, GIO's or another's: a call to another process (a file manager, GIO's own volume and file services,
# the service manager) opens, moves or deletes files and starts programs on the caller's word. Only the
# platform layer calls it, for the file manager (file_manager.cpp).
my $dbus = qr/^(?:g_bus_\w+ | g_dbus_\w+ | dbus_\w+ | sd_bus_\w+)$/x;

# GIO's file operations reached through its tables rather than by their names: its virtual file systems
# (`g_vfs_get_file_for_path`, and a vfs's own class), whose classes its extension points and modules hand
# out; an interface's table of functions (`G_FILE_GET_IFACE(file)->delete_file`), which the symbols cannot
# tell from another interface's; and a type found at run time by its name or among another's children,
# whose class table or new instance is GIO's own (`GLocalVfs`) as soon as the name is.
my $gio_tables = qr/^g_(?:
    vfs_\w+ | io_extension\w* | io_modules?_\w+
  | type_interface_peek(?:_parent)? | type_default_interface_(?:ref|peek|get)
  | type_from_name | type_children
)$/x;

# The libraries the program links, where they open a file by its name (images, PDF, styles, keys) or start a
# program (`vips_system`), or run any operation by its name (`vips_call("icc_transform", …)`, a loader).
my $libraries = qr/^(?:
  # Any library's load or save named for a file or path: `…_from_file`, `…_to_file`, `…_from_path`,
  # `…_load_file` (gtk_builder_add_from_file, gtk_print_settings_to_file, X509_STORE_load_file…).
    \w+_(?:from|to)_(?:file|path)(?:name)?s?(?:_\w+)? | \w+_load_file\w*
  | vips_(?:image_new_from_file\w* | image_new_temp_file | image_write_to_file | \w+load | \w+save)
  | gdk_pixbuf_(?:new_from_file\w* | animation_new_from_file | savev? | get_file_info\w* | init_modules)
  | cairo_(?:image_surface_create_from_png | surface_write_to_png | (?:pdf|ps|svg)_surface_create)
  | gtk_(?:window_set_(?:default_)?icon_from_file | image_(?:new|set)_from_file
        | css_provider_load_from_(?:path|file) | builder_(?:new|add)_from_file)
  # GTK: the user's list of recently used files (every call of its manager reads or writes that file, the
  # additions `gtk_recent_manager_add_item` and `_add_full` among them), the shortcuts' file, icons and
  # compose tables read from files or folders by name, the old resource files, a print written to a file.
  | gtk_recent_manager_(?!get_type$|error_quark$)\w+ | gtk_accel_map_(?:load|save)\w*
  | gtk_icon_theme_(?:set|append|prepend)_search_path | gtk_icon_source_set_filename
  | gtk_im_context_simple_add_compose_file | gtk_print_operation_set_export_filename
  | gtk_rc_(?:parse|add_default_file|set_default_files|reparse_all)\w* | gtk_rc_find_\w+_in_path
  # WebKitGTK: a page saved to a file, the folders set on its web context (its modules', its icons' and its
  # disk cache's), the cookies' file, a store of content filters in a folder. (The site data and cache
  # folders given to `webkit_website_data_manager_new` are allowed on purpose, as the map of the sources says.)
  | webkit_web_view_save_to_file\w* | webkit_web_context_set_\w+_directory
  | webkit_cookie_manager_set_persistent_storage | webkit_user_content_filter_store_new
  # libsoup: cookies, HSTS and a cache kept in files.
  | soup_(?:cookie_jar_(?:text|db)_new | hsts_enforcer_db_new | cache_new)
  # OpenSSL: its providers, engines and shared objects loaded from disk (`OSSL_PROVIDER_load` and
  # `_try_load` turn a name into a module file, or search a folder); its configuration read from a file
  # (`CONF_modules_load_file`, `CONF_load…`, `NCONF_load…`, `OPENSSL_config`, the file named for its start)
  # and the modules a configuration names loaded (`CONF_modules_load`); its stores opened by URI; its file
  # and descriptor BIOs (a file BIO, made by name or on a FILE, may be pointed at any file by name through
  # `BIO_ctrl`, which the `BIO_read_filename` macro calls); certificates, keys, seeds and folders of
  # certificates read or written by name.
  | OSSL_PROVIDER_(?:load|try_load)\w* | OSSL_PROVIDER_set_default_search_path | OSSL_LIB_CTX_load_config
  | N?CONF_load\w* | CONF_modules_load\w* | TS_CONF_load_\w+
  | OPENSSL_config | OPENSSL_INIT_set_config_filename
  | OSSL_STORE_open\w* | ENGINE_\w+ | DSO_\w+
  | BIO_(?:new_file | s_file | new_fp | s_fd | new_fd | (?:read|write|append|rw)_filename)
  | SSL(?:_CTX)?_(?:use_\w+_file | load_verify_\w+ | set_default_verify_\w+ | load_client_CA_file\w*
                 | set_(?:default_)?ctlog_list_file | add_(?:file|dir|store)_cert_subjects_to_stack)
  | X509_STORE_(?:load_\w+ | set_default_paths\w*) | X509_LOOKUP_(?:file | hash_dir | store)
  | X509_load_\w+_file\w* | CTLOG_STORE_load_\w+ | RAND_(?:egd\w* | query_egd_bytes)
  # ICU: its data read from a file or folder by name (the symbol with ICU's version, `udata_open_72`).
  | (?:udata_open\w* | ures_open\w* | ucnv_openPackage | u_set(?:Data|TimeZoneFiles)Directory)(?:_\d+)?
  | vips_profile_load | vips_icc_ac2rc
  | vips_thumbnail | vips_source_new_from_file | vips_target_new_to_file | vips_system
  | vips_call\w* | vips_operation_(?:new|call_valist) | vips_foreign_find_(?:load|save)
  # An operation (or any object of libvips) found or made by its name and built: `vips_type_find`, then
  # `vips_cache_operation_build`, runs whatever that name is, a loader among them.
  | vips_(?:type_find | type_map\w* | class_find | class_map\w* | nickname_find | cache_operation_build\w*
        | object_(?:new\w* | build\w* | set_from_string))
  | poppler_document_new_from_file | poppler_(?:document_save(?:_a_copy)? | attachment_save | media_save)
  | RAND_(?:load|write)_file
  # libblkid, which opens disks and its cache file by name: only the platform layer reads a disk's serial.
  | blkid_\w+
)$/x;

# libvips's colour profile operations, which take a profile by name: a built-in one ("srgb", "p3", "cmyk")
# or else the file of that name, which they read. A list may allow them, but only the sources check can see
# what a call names (layer_check.sh: a built-in profile written out, no option that names a file), so they
# may be called only from an object compiled from a source of src/, which that check reads.
my $by_name_in_arguments = qr/^vips_icc_(?:transform|import|export)$/;

# libstdc++, demangled: std::filesystem's operations (all but `path` and its error, which are text), and
# the file streams, and the random device (which reads a device file). Only the symbol's own name counts, not
# the types in its arguments.
my $cxx = qr/(?:^|[\s*&])(?:
    std::(?:__fs::|experimental::(?:filesystem::v1::)?)?filesystem::(?:__cxx11::)?+
      (?!(?:path|filesystem_error|hash_value)\b)\w
  | std::(?:__cxx11::)?(?:basic_(?:i|o)?fstream|basic_filebuf|__basic_file)<
  | __gnu_cxx::stdio_(?:sync_)?filebuf<
  | std::random_device::
)/x;

# The plain name of a C symbol: `__read_chk`, `__open_2`, `open64`, `__isoc99_fscanf` → read, open, open,
# fscanf; and the C library's own exported names of its functions, `__open`, `__libc_write` → open, write.
sub plain_name {
  my $name = shift;
  $name =~ s/\@.*//;
  $name =~ s/^__isoc(?:99|23)_//;
  $name =~ s/^__(\w+?)_(?:chk|2)$/$1/;
  my $wide = sub { my $n = shift; $n =~ /^(\w+?)64(_r)?$/ ? $1 . ($2 // '') : $n };
  $name = $wide->($name) if !$libc{$name};
  if (!$libc{$name} && $name =~ /^__(?:libc_)?(\w+)$/) {
    my $inner = $libc{$1} ? $1 : $wide->($1);
    $name = $inner if $libc{$inner};
  }
  return $name;
}

# The name a demangled symbol gives itself: what precedes its argument list, without "vtable for" and the like.
sub own_name {
  my $name = shift;
  $name =~ s/^(?:construction vtable|vtable|VTT|typeinfo name|typeinfo|guard variable|non-virtual thunk to
               |virtual thunk to|covariant return thunk to) for //x;
  my ($depth, $i) = (0, 0);
  for my $c (split //, $name) {
    if ($c eq '<') { $depth++ }
    elsif ($c eq '>') { $depth-- if $depth > 0 }
    elsif ($c eq '(' && $depth == 0 && $i > 0) { return substr($name, 0, $i) }
    $i++;
  }
  return $name;
}

my $breaches = 0;
sub breach { print "$_[0]\n"; $breaches++ }

sub shown { my $p = shift; $p =~ s{^\Q$build\E/}{}; return $p }

# --- The objects: what the build compiled, and what goes into each library and program. ------------------

my %rank = (platform => 0, core => 1, hosts => 2);

# Each object the build compiled, from its compile command: its include folders, its source, and its layer
# when it was compiled through a layer's include root (build/layers/platform, core or hosts).
open(my $json_file, '<', "$build/compile_commands.json") or die "no $build/compile_commands.json: $!\n";
my $commands = decode_json(do { local $/; <$json_file> });
close $json_file;

my (%compiled, %root_layer, %source_of, %dir_of, %flags_of);
for my $entry (@$commands) {
  my @args = $entry->{arguments} ? @{$entry->{arguments}} : split(' ', $entry->{command});
  my ($output, $compiles, @include_dirs);
  for (my $i = 0; $i < @args; $i++) {
    if ($args[$i] eq '-o') { $output = $args[++$i] }
    elsif ($args[$i] eq '-c') { $compiles = 1 }
    elsif ($args[$i] =~ /^-(?:I|isystem|iquote|idirafter)$/) { push @include_dirs, $args[++$i] }
    elsif ($args[$i] =~ /^-(?:I|isystem|iquote|idirafter)(.+)$/) { push @include_dirs, $1 }
  }
  next unless defined $output && $compiles;
  my $object = File::Spec->rel2abs($output, $entry->{directory});
  $compiled{$object} = 1;
  my %has = map { m{^\Q$roots\E/(platform|core|hosts)/?$} ? ($1 => 1) : () } @include_dirs;
  $root_layer{$object} = $has{hosts} ? 'hosts' : $has{core} ? 'core' : $has{platform} ? 'platform' : undef;
  my $source = realpath(File::Spec->rel2abs($entry->{file}, $entry->{directory})) // $entry->{file};
  $source_of{$object} = index($source, "$src/") == 0 ? 'src/' . substr($source, length($src) + 1) : $source;
  $dir_of{$object} = $entry->{directory};
  $flags_of{$object} = [$args[0], @include_dirs];
}

# What goes into each library and program the build links, from the build's own record (Ninja's graph):
# the objects the link takes, and the libraries of the build it links, whose objects go in with them.
die "no $build/build.ninja: the layer check reads what goes into each library and program from Ninja's"
    . " record; configure the build folder with -G Ninja\n" unless -f "$build/build.ninja";
my (%members, %linked, %rule_of);
{
  my @outputs;
  open(my $targets, '-|', 'ninja', '-C', $build, '-t', 'targets', 'all') or die "ninja: $!\n";
  while (<$targets>) {
    chomp;
    next if /^ninja: /;
    next unless /^(.+): (\S+)$/;
    next if $2 eq 'phony' || $compiled{File::Spec->rel2abs($1, $build)};
    $rule_of{File::Spec->rel2abs($1, $build)} = $2;
    push @outputs, $1;
  }
  close $targets or die "ninja -t targets failed in $build\n";
  if (@outputs) {
    open(my $query, '-|', 'ninja', '-C', $build, '-t', 'query', @outputs) or die "ninja: $!\n";
    my ($target, $inputs);
    while (<$query>) {
      chomp;
      next if /^ninja: /;
      if (/^(\S.*):$/) { $target = File::Spec->rel2abs($1, $build); $inputs = 0 }
      elsif (/^  input: /) { $inputs = 1 }
      elsif (/^  \S/) { $inputs = 0 }                       # its outputs, its validations
      elsif ($inputs && defined $target && /^    (?:(\|\|?) )?(\S.*)$/) {
        next if defined $1 && $1 eq '||';                    # only built before it, not taken in
        my $input = File::Spec->rel2abs($2, $build);
        if ($input =~ /\.(?:o|obj)$/) { $members{$target}{$input} = 1 }
        elsif ($input =~ m{\.(?:a|so(?:\.[\d.]+)?)$}) { $linked{$target}{$input} = 1 }
      }
    }
    close $query or die "ninja -t query failed in $build\n";
  }
}

# An archive whose objects the build's record does not list: one that a command of its own makes (a custom
# command, anything but CMake's rule for a static library, whose inputs are the archive's objects) or that
# the build takes as it is (an imported library, an archive of the system). Its objects are read from the
# archive itself, each named "ARCHIVE(MEMBER)"; one that cannot be read is a breach.
my (%archive_objects, %archive_symbols, %member_of);
sub read_archive {
  my $archive = shift;
  return if $archive_objects{$archive};
  $archive_objects{$archive} = [];
  my $shown = $archive =~ s{^\Q$build\E/}{}r;
  unless (-f $archive) {
    breach("$shown: an archive linked into the layers that is not there to read");
    return;
  }
  my $listing = '';
  if (open(my $nm, '-|', "nm -A '$archive' 2>&1")) {
    $listing = do { local $/; <$nm> };
    close $nm or $listing .= "\nnm failed\n";
  }
  my (%seen, $unread);
  for (split /\n/, $listing) {
    if (/^\Q$archive\E:([^:\/]+):\s*(?:[0-9a-fA-F]+\s+)?([A-Za-z?])\s+(\S+)$/) {
      my $object = "$archive($1)";
      $seen{$object} = 1;
      push @{$archive_symbols{$object}}, [$2, $3];
    } elsif (/^\Q$archive\E:([^:\/]+):$/ || /^$/) {
      $seen{"$archive($1)"} = 1 if defined $1;
    } else {
      $unread = $_;
    }
  }
  if (defined $unread || !%seen) {
    breach("$shown: an archive linked into the layers whose objects cannot be read, so none of its code can be"
           . " held to their rules: " . ($unread // 'it holds no object'));
    return;
  }
  for my $object (sort keys %seen) {
    push @{$archive_objects{$archive}}, $object;
    $member_of{$object} = $archive;
  }
}
sub made_from_its_inputs {
  my $library = shift;
  return defined $rule_of{$library} && $rule_of{$library} =~ /^(?:C|CXX)_STATIC_LIBRARY_LINKER__/;
}
sub is_opaque_archive {
  my $library = shift;
  return $library =~ /\.a$/ && !made_from_its_inputs($library);
}

# Every object that goes into a link: its own objects, and those of each library of the build it links, and
# those of each archive it links that the record does not open.
sub objects_in {
  my ($target, $seen) = @_;
  return () if $seen->{$target}++;
  my @libraries = keys %{$linked{$target} // {}};
  read_archive($_) for grep { is_opaque_archive($_) } @libraries;
  return (keys %{$members{$target} // {}},
          (map { @{$archive_objects{$_} // []} } grep { is_opaque_archive($_) } @libraries),
          map { objects_in($_, $seen) } grep { ($members{$_} || $linked{$_}) && !is_opaque_archive($_) }
            @libraries);
}

# The libraries of src/, each object with the rules of its own: the library its folder names
# (src/CMakeFiles/<library>.dir/) and the layer of the include root it was compiled with.
my %homes;       # object → library → the layer whose rules it is held to
my %own;         # object → its own library, for an object of src/ compiled through a layer's root
for my $object (keys %root_layer) {
  next unless defined $root_layer{$object} && $object =~ m{^\Q$build\E/src/CMakeFiles/([^/]+)\.dir/};
  $own{$object} = $1;
  $homes{$object}{$1} = $root_layer{$object};
}
# Each library and program linked from such objects is checked whole: every other object that goes into it
# (of a library compiled with no layer root, of a library outside src/ linked into one of ours, or an object
# the build did not compile) is held to the rules of that library or program, under its name and with the
# lowest layer of its own objects.
for my $target (sort keys %members) {
  my @layers = sort { $rank{$a} <=> $rank{$b} }
               map { $own{$_} ? $root_layer{$_} : () } keys %{$members{$target}};
  next unless @layers;
  (my $name = $target) =~ s{^.*/}{};
  $name =~ s/^lib(.+?)\.(?:a|so(?:\.[\d.]+)?)$/$1/;
  for my $object (objects_in($target, {})) {
    $homes{$object}{$name} = $layers[0] unless $own{$object};
  }
}
# A program of src/ (its objects in src/CMakeFiles/<program>.dir/) whose own objects were compiled with none
# of the roots gets no layer from them: it is held, with everything it links, to the rules of the highest
# layer among the libraries of ours it links, and never to fewer than the core's (a layer above the
# platform, with a section of its own in the list). Only the programs named here stand beside the layers,
# each made of exactly the sources named: the PDF renderer is a program of its own, run as a child with
# limits of its own, that reads the document from the descriptor it is given and writes the page to its
# standard output (the sources check names the same file).
my %beside = ('brenza-pdf-render' => ['src/scan/preview/pdf_renderer_main.cpp']);
for my $target (sort keys %members) {
  next if $target =~ /\.(?:a|so(?:\.[\d.]+)?)$/;
  my @own_objects = keys %{$members{$target}};
  next if grep { $own{$_} } @own_objects;
  next unless grep { m{^\Q$build\E/src/CMakeFiles/[^/]+\.dir/} } @own_objects;
  (my $name = $target) =~ s{^.*/}{};
  my @sources = sort map { $source_of{$_} // shown($_) } @own_objects;
  next if $beside{$name} && "@sources" eq "@{[sort @{$beside{$name}}]}";
  my @objects_in = objects_in($target, {});
  my ($layer) = sort { $rank{$b} <=> $rank{$a} } 'core', map { $own{$_} ? $root_layer{$_} : () } @objects_in;
  for my $object (@objects_in) {
    $homes{$object}{$name} = $layer unless $own{$object};
  }
}

my @objects = sort keys %homes;
die "no object of the layers in $build\n" unless @objects;
my @missing = grep { !$member_of{$_} && !-f } @objects;
die "not built: @missing\n" if @missing;

my @plain_objects = grep { !$member_of{$_} } @objects;
# An object with the source it was compiled from.
sub shown_with_source {
  my $object = shift;
  return shown($object) . (defined $source_of{$object} ? " ($source_of{$object})" : '');
}
# An object with its source and, when it is held to the rules of where it goes, that library or program.
sub placed {
  my ($object, @libraries) = @_;
  my @into = grep { !$own{$object} || $_ ne $own{$object} } @libraries;
  return shown_with_source($object) . (@into ? ', linked into ' . join(', ', @into) : '');
}

# --- What each library may call. --------------------------------------------------------------------------

# Why no library above the platform layer may call a symbol, whatever its list says; undef when it may.
sub refused {
  my ($symbol, $demangled) = @_;
  if (defined $demangled) {
    return own_name($demangled) =~ $cxx ? 'a file operation of libstdc++' : undef;
  }
  (my $bare = $symbol) =~ s/\@.*//;
  return 'a file, folder or process function of the C library, or one found by its name'
         if $libc{plain_name($bare)};
  return 'a file, folder or process function of GLib or GIO' if $bare =~ $glib;
  return 'a way to GIO\'s file operations through its tables: a vfs, an interface\'s functions or a type found'
         . ' by name' if $bare =~ $gio_tables;
  return 'a D-Bus connection or call, by which another process acts on files or starts programs'
         if $bare =~ $dbus;
  return 'a library function that reads or writes a file or loads a module by its name, starts a program or'
         . ' runs an operation by its name' if $bare =~ $libraries;
  return undef;
}

# The name a symbol has in the lists: a C symbol as it is written in C, a fortified form (`__snprintf_chk`,
# which the build without the sanitizers makes of `snprintf`) by its plain name and an ICU function without
# the version ICU adds to it (`udata_open_72`); a C++ symbol demangled, ICU's namespace without its version.
sub listed_name {
  my ($symbol, $demangled) = @_;
  if (defined $demangled) {
    (my $name = $demangled) =~ s/\bicu_\d+::/icu::/g;
    return $name;
  }
  my $name = $symbol;
  $name =~ s/\@.*//;
  $name =~ s/^__isoc(?:99|23)_//;
  $name =~ s/^__(\w+?)_chk$/$1/;
  $name =~ s/^(u[a-z\d]*_\w+?)_\d{2,3}$/$1/;
  return $name;
}

# What the compiler writes for the language itself, which no list names: libstdc++'s own functions, objects
# and template instantiations (a mangled name in std:: or __gnu_cxx::, `_ZNSt…`, `_ZSt…`, `_ZTISt…`, whose
# set changes with the compiler's version, the optimisation and the sanitizers), and the sanitizers' runtime.
my $language = qr/^(?:
    _Z(?:T[VTISHWC]|GV)?Z?N?[rVK]*[RO]?(?:S[tabsiod]|9__gnu_cxx)
  | __(?:asan|ubsan|sanitizer|lsan)_
)/x;

# A list entry that is a demangled C++ name rather than a C symbol.
sub is_cxx_entry { return $_[0] =~ /[(:<]| for / }

# The lists: "[name: library library…]" opens a library's section, "[all]" the one every library shares;
# then one symbol a line. Comments start with "#".
my $list_shown = do {
  my $real = realpath($list_file) // die "no list of symbols $list_file\n";
  my $relative = File::Spec->abs2rel($real, dirname($src));
  $relative =~ m{^\.\./} ? $real : $relative;
};
my (%section_of, %allowed);
{
  open(my $list, '<', $list_file) or die "no list of symbols $list_file: $!\n";
  my $section;
  while (my $line = <$list>) {
    chomp $line;
    $line =~ s/^\s+|\s+$//g;
    next if $line eq '' || $line =~ /^#/;
    if ($line =~ /^\[\s*([\w -]+?)\s*(?::\s*([^\]]*))?\]$/) {
      $section = $1;
      $allowed{$section} //= {};
      for my $library (split ' ', $2 // '') {
        if (defined $section_of{$library} && $section_of{$library} ne $section) {
          breach("$list_shown:$.: $library is in two sections, [$section_of{$library}] and [$section]");
        }
        $section_of{$library} = $section;
      }
      next;
    }
    unless (defined $section) {
      breach("$list_shown:$.: \"$line\" stands before any section");
      next;
    }
    if (my $why = refused($line, is_cxx_entry($line) ? $line : undef)) {
      breach("$list_shown:$.: [$section] allows $line, $why, which only src/platform/ may call");
    }
    $allowed{$section}{$line} = 1;
  }
  close $list;
}
$allowed{all} //= {};

# Every symbol of the objects: where each is defined, at the lowest layer whose rules an object that defines
# it is held to, and what each object held to a layer above the platform leaves undefined (a weak reference
# too: it calls the function whenever it is there).
sub lowest_rank { return min(map { $rank{$_} } values %{$homes{$_[0]}}) }
sub highest_rank { return max(map { $rank{$_} } values %{$homes{$_[0]}}) }
my (%defined_at, %undefined, %mangled);
{
  my @lines = map { my $o = $_; map { [$o, @$_] } @{$archive_symbols{$o} // []} } grep { $member_of{$_} } @objects;
  open(my $nm, '-|', 'nm', '-A', @plain_objects) or die "nm: $!\n";
  while (1) {
    my ($object, $type, $symbol);
    if (@lines) {
      ($object, $type, $symbol) = @{shift @lines};
    } else {
      defined(my $line = <$nm>) or last;
      next unless $line =~ /^(.*?):\s*(?:[0-9a-fA-F]+\s+)?([A-Za-z?])\s+(\S+)$/;
      ($object, $type, $symbol) = ($1, $2, $3);
    }
    next unless exists $homes{$object};
    if ($type =~ /^[Uwv]$/) {
      next if highest_rank($object) == 0;
      $undefined{$object}{$symbol} = 1;
      $mangled{$symbol} = 1 if $symbol =~ /^_Z/;
    } elsif ($type !~ /^[NnaU]$/) {
      my $rank = lowest_rank($object);
      $defined_at{$symbol} = $rank if !defined $defined_at{$symbol} || $rank < $defined_at{$symbol};
    }
  }
  close $nm or die "nm failed on the objects\n";
}
my %demangled;
if (%mangled) {
  my @names = sort keys %mangled;
  my ($out, $names_file) = tempfile(UNLINK => 1);
  print $out "$_\n" for @names;
  close $out;
  open(my $filt, '-|', "c++filt < '$names_file'") or die "c++filt: $!\n";
  chomp(my @plain = <$filt>);
  close $filt;
  @demangled{@names} = @plain;
}

my @above = grep { highest_rank($_) > 0 } @objects;
my %profile_calls;   # object of src/ → colour profile operation it calls → the object as the breach names it
for my $object (@above) {
  for my $library (sort keys %{$homes{$object}}) {
    my $layer = $homes{$object}{$library};
    next if $layer eq 'platform';
    my $section = $section_of{$library};
    my $own_rank = $rank{$layer};
    my $where = placed($object, $library);
    for my $symbol (sort keys %{$undefined{$object} // {}}) {
      my $demangled = $demangled{$symbol};
      my $name = listed_name($symbol, $demangled);
      if (my $why = refused($symbol, $demangled)) {
        breach("$where: calls the system outside src/platform/: $name ($why)");
        next;
      }
      if ($name =~ $by_name_in_arguments && ($source_of{$object} // '') !~ m{^src/}) {
        breach("$where: calls $name, which reads a colour profile from the file its arguments name unless"
               . " they name a built-in one, outside src/, where the sources check reads what each call names");
        next;
      }
      $profile_calls{$object}{$symbol} //= $where if $name =~ $by_name_in_arguments;
      next if defined $defined_at{$symbol} && $defined_at{$symbol} <= $own_rank;
      next if $symbol =~ $language;
      next if $allowed{all}{$name} || (defined $section && $allowed{$section}{$name});
      if (defined $section) {
        breach("$where: calls $name, which $library may not call: if it is meant, add"
               . " the line \"$name\" to [$section] in $list_shown, under the group it belongs to");
      } else {
        breach("$where: calls $name, and $library has no list: add a section"
               . " \"[name: $library]\" to $list_shown with what it may call");
      }
    }
  }
}


# The files whose calls the sources check reads: the .cpp and .h files of src/ above the platform layer, but
# the PDF renderer's.
sub read_by_the_sources_check {
  my $real = shift;
  return index($real, "$src/") == 0 && index($real, "$src/platform/") != 0 && $real =~ /\.(?:cpp|h)$/
         && $real ne "$src/scan/preview/pdf_renderer_main.cpp";
}
# Whether a line of a file lies within a call of the operation written out there (its name, then its
# arguments to the closing parenthesis), comments aside.
sub called_in_sources {
  my ($file, $line, $name) = @_;
  state %calls;   # file → operation → [first line, last line] of each call written out in it
  unless ($calls{$file}) {
    $calls{$file} = {};
    open(my $in, '<', $file) or return 0;
    my $text = do { local $/; <$in> };
    close $in;
    $text =~ s{ (/\*.*?\*/) | (//[^\n]*) | ("(?:\\.|[^"\\\n])*") | (\x27(?:\\.|[^\x27\\\n])*\x27) }{
      defined $1 ? "\n" x ($1 =~ tr/\n//) : defined $2 ? "" : ($3 // $4) }gsex;
    while ($text =~ /(?<![\w.>:])(vips_icc_(?:transform|import|export))\s*\(/g) {
      my ($called, $start, $depth) = ($1, $-[0], 1);
      while ($depth > 0 && $text =~ /\G(?:"(?:\\.|[^"\\])*"|\x27(?:\\.|[^\x27\\])*\x27|[^"\x27()]+|(\()|(\)))/gc) {
        $depth++ if defined $1;
        $depth-- if defined $2;
      }
      my $first = 1 + (substr($text, 0, $start) =~ tr/\n//);
      push @{$calls{$file}{$called}}, [$first, 1 + (substr($text, 0, pos($text) // length $text) =~ tr/\n//)];
    }
  }
  return grep { $_->[0] <= $line && $line <= $_->[1] } @{$calls{$file}{$name} // []};
}
# The sequences of an executable's line table (readelf's dump of the line programs), each a list of rows
# [address, file, line] in the order of its addresses, the last one the address where it ends. GNU objdump's
# and addr2line's own look-up misplaces the code of a second section of an object (an inline function's
# copy, a cold part), so the table is read here.
sub line_sequences {
  my ($executable, $compiled_in) = @_;
  open(my $dump, '-|', 'readelf', '--debug-dump=rawline', '-W', $executable) or die "readelf: $!\n";
  my (@sequences, @rows, $version, $part, %dirs, %files, $file, $line, $address);
  while (<$dump>) {
    chomp;
    s/\([a-z_]+\d*\)\t//g;                                            # the forms of DWARF 5's entries
    s/\((?:indirect (?:line )?string, )?offset: 0x[0-9a-f]+\): //g;
    if (/^\s*DWARF Version:\s+(\d+)/) {
      ($version, $part, %dirs, %files) = ($1, 'header');
      $dirs{0} = $compiled_in if $version < 5;      # before DWARF 5, entry 0 is the compiling folder
    }
    elsif (/^\s*The Directory Table/) { $part = 'dirs' }
    elsif (/^\s*The File Name Table/) { $part = 'files' }
    elsif (/^\s*Line Number Statements:/) { $part = 'lines' }
    elsif (!defined $part) { next }
    elsif ($part eq 'dirs' && /^\s*(\d+)\t(.+)$/) { $dirs{$1} = $2 }
    elsif ($part eq 'files' && /^\s*(\d+)\t(\d+)\t(?:\d+\t\d+\t)?(.+)$/) {
      $files{$1} = File::Spec->rel2abs($3, File::Spec->rel2abs($dirs{$2} // '', $dirs{0} // $compiled_in));
    }
    elsif ($part ne 'lines') { next }
    elsif (/Extended opcode 2: set Address to (0x[0-9a-f]+)/) { $address = hex $1 }
    elsif (/advance Address by -?\d+ to (0x[0-9a-f]+) and Line by -?\d+ to (\d+)/) {
      ($address, $line) = (hex $1, $2);
      push @rows, [$address, $files{$file // 1}, $line];
    }
    elsif (/advance PC by (?:constant |fixed size amount )?\d+ to (0x[0-9a-f]+)/i) { $address = hex $1 }
    elsif (/Advance Line by -?\d+ to (\d+)/) { $line = $1 }
    elsif (/Set File Name to entry (\d+)/) { $file = $1 }
    elsif (/\]\s+Copy\b/) { push @rows, [$address, $files{$file // 1}, $line // 1] }
    elsif (/Extended opcode 1: End of Sequence/) {
      push @rows, [$address, undef, 0];
      push @sequences, [@rows];
      ($file, $line, @rows) = ();
    }
  }
  close $dump or die "readelf failed on $executable\n";
  return @sequences;
}
# An object of src/ that calls a colour profile operation does so only where the sources check has read the
# call: each place that names the operation (each relocation against it) must be code whose line record
# (the debug line table, which names the innermost source of inlined code) gives a line within such a call,
# written out in a file of src/. A call from a header outside src/ (an inline function, a macro), whose
# arguments no check reads, lies elsewhere or on a line with no such call; a place outside the code (a table
# of pointers) or with no line record cannot be placed at all.
for my $object (sort keys %profile_calls) {
  my %wanted = map { $_ => 1 } keys %{$profile_calls{$object}};
  my (%in_code, %placed_badly);
  # Linked alone, each section at an address of its own, its relocations kept (each hidden symbol it leaves
  # undefined, as `__dso_handle`, given a value, which a link needs).
  my (undef, $linked) = tempfile(UNLINK => 1);
  my @hidden;
  open(my $symbols, '-|', 'readelf', '-sW', $object) or die "readelf: $!\n";
  while (<$symbols>) { push @hidden, "--defsym=$1=0" if /\sHIDDEN\s+UND\s+(\S+)$/ }
  close $symbols;
  my $pid = open(my $ld, '-|') // die "ld: $!\n";
  unless ($pid) {
    open(STDERR, '>&', \*STDOUT);
    exec('ld', '-q', '--unresolved-symbols=ignore-all', @hidden, '-e', '0', '-z', 'noexecstack', '-o', $linked,
         $object) or exit 127;
  }
  my $told = do { local $/; <$ld> } // '';
  unless (close $ld) {
    breach("$profile_calls{$object}{(sort keys %wanted)[0]}: calls a colour profile operation, and its code cannot"
           . " be placed to read where each call comes from: " . ($told =~ s/\s*\n\s*/; /gr));
    next;
  }
  my @sequences = line_sequences($linked, $dir_of{$object});
  open(my $dis, '-|', 'objdump', '-d', '-r', '--no-show-raw-insn', $linked) or die "objdump: $!\n";
  while (<$dis>) {
    next unless /^\s+([0-9a-f]+): R_\w+\s+([^\s+-]+)/ && $wanted{$2};
    my ($at, $symbol) = (hex $1, $2);
    $in_code{$symbol}++;
    # The row of the instruction at that place: the last one at or before it in the sequence that holds it.
    my ($sequence) = grep { $_->[0][0] <= $at && $at < $_->[-1][0] } @sequences;
    my ($row) = grep { $_->[0] <= $at } reverse @{$sequence // []};
    my ($file, $line) = $row ? @$row[1, 2] : ();
    my $real = defined $file ? realpath($file) // '' : '';
    my $problem;
    if ($real eq '') { $problem = 'a place whose source its line record does not name' }
    elsif (!read_by_the_sources_check($real)) {
      $problem = 'code of ' . ($real =~ s{^\Q$src\E/}{src/}r =~ s{^\Q$build\E/}{}r)
               . ', a file the sources check does not read';
    }
    elsif (!called_in_sources($real, $line, listed_name($symbol))) {
      $problem = 'line ' . $line . ' of ' . ($real =~ s{^\Q$src\E/}{src/}r) . ', where no call of it is written out';
    }
    $placed_badly{"$symbol\0$problem"} = 1 if $problem;
  }
  close $dis or die "objdump failed on $object\n";
  # Every place that names it, in the code or not.
  open(my $relocations, '-|', 'objdump', '-r', $object) or die "objdump: $!\n";
  my (%everywhere, $section);
  while (<$relocations>) {
    if (/^RELOCATION RECORDS FOR \[(.*)\]:/) { $section = $1 }
    elsif (/^[0-9a-f]+\s+R_\w+\s+([^\s+-]+)/ && $wanted{$1} && ($section // '') !~ /^\.debug/) { $everywhere{$1}++ }
  }
  close $relocations;
  for my $symbol (sort keys %everywhere) {
    $placed_badly{"$symbol\0a place outside the code (a table of pointers?), which no line record names"} = 1
      if $everywhere{$symbol} > ($in_code{$symbol} // 0);
  }
  for (sort keys %placed_badly) {
    my ($symbol, $problem) = split /\0/;
    breach("$profile_calls{$object}{$symbol}: calls " . listed_name($symbol) . ", which reads a colour profile"
           . " from the file its arguments name unless they name a built-in one, from $problem: only a call"
           . " written out in a source of src/, which the sources check reads, may call it");
  }
}

# A system call made by an instruction of the object's own leaves no symbol. What is read is the code as
# objdump -d decodes it, one instruction after another from each function's start: an instruction hidden
# inside another's bytes (an immediate that a jump lands in the middle of) or code made at run time is not.
my @above_archives = do { my %a; grep { !$a{$_}++ } map { $member_of{$_} // () } @above };
my %checked_above = map { $_ => 1 } @above;
if (@above) {
  open(my $dis, '-|', 'objdump', '-d', '-C', '--no-show-raw-insn', (grep { !$member_of{$_} } @above),
       @above_archives) or die "objdump: $!\n";
  my ($object, $function, $archive);
  while (<$dis>) {
    if (/^In archive (.*):$/) { $archive = $1 }
    elsif (/^(\S.*?):\s+file format/) {
      $object = defined $archive && $member_of{"$archive($1)"} ? "$archive($1)" : $1;
      undef $object unless $checked_above{$object};
    }
    elsif (/^[0-9a-f]+ <(.*)>:$/) { $function = $1 }
    elsif (/^\s*[0-9a-f]+:\s+(syscall|sysenter|int\s+\$0x80|svc\s+\S+)\s*$/ && defined $object) {
      (my $instruction = $1) =~ s/\s+/ /g;
      breach(placed($object, grep { $homes{$object}{$_} ne 'platform' } sort keys %{$homes{$object}})
             . ": makes a system call of its own (`$instruction` in $function): only src/platform/ calls the system");
    }
  }
  close $dis or die "objdump failed on the objects\n";
}

# --- The headers each object read. ------------------------------------------------------------------------

# The compiler's own include folders, and the system's: what a header outside the program may come from.
my %builtin;
sub builtin_dirs {
  my $compiler = shift;
  return @{$builtin{$compiler}} if $builtin{$compiler};
  my @dirs;
  open(my $probe, '-|', "'$compiler' -xc++ -E -v /dev/null 2>&1 >/dev/null") or die "$compiler: $!\n";
  my $in = 0;
  while (<$probe>) {
    $in = 1, next if /^#include <\.\.\.> search starts here:/;
    last if /^End of search list\./;
    push @dirs, $1 if $in && /^\s+(\S+)/;
  }
  close $probe;
  $builtin{$compiler} = [grep { defined } map { realpath($_) } @dirs, '/usr/include', '/usr/local/include'];
  return @{$builtin{$compiler}};
}

# Each object's recorded headers: Ninja keeps them in its log; other generators leave the .d files.
my %deps;
if (-f "$build/build.ninja") {
  my @targets = map { File::Spec->abs2rel($_, $build) } grep { $compiled{$_} } @objects;
  open(my $ninja, '-|', 'ninja', '-C', $build, '-t', 'deps', @targets) or die "ninja: $!\n";
  my $current;
  while (<$ninja>) {
    chomp;
    if (/^(\S.*?): #deps \d+/) { $current = File::Spec->rel2abs($1, $build); $deps{$current} = [] }
    elsif (/^\s+(\S.*)$/ && defined $current) { push @{$deps{$current}}, [$1, $build] }
    elsif (/^\s*$/) { undef $current }
  }
  close $ninja;
}
for my $object (grep { $compiled{$_} } @objects) {
  next if $deps{$object};
  my $file = "$object.d";
  next unless open(my $d, '<', $file);
  my $text = do { local $/; <$d> };
  close $d;
  $text =~ s/\\\n/ /g;         # continued lines
  $text =~ s/^.*?:(?=\s)//s;     # the object's own name
  $text =~ s/\n.*//s;            # the phony targets after the first rule
  $deps{$object} = [map { [s/\\ / /gr, $dir_of{$object}] } grep { length } split /(?<!\\)\s+/, $text];
}

# Where each library's own files may lie: its layer of src/ and the layers below it.
sub allowed_own {
  my ($layer, $real) = @_;
  return index($real, "$src/platform/") == 0 if $layer eq 'platform';
  return 0 if $layer eq 'core' && index($real, "$src/shell/") == 0;
  return index($real, "$src/") == 0 || index($real, "$build/") == 0;
}

# Each object the build compiled is held to the lowest layer whose rules it is held to; an object it did not
# compile (made by a command of its own) has no record of headers, and is held to the rest.
my %real;
for my $object (grep { $compiled{$_} } @objects) {
  my ($low) = sort { $rank{$homes{$object}{$a}} <=> $rank{$homes{$object}{$b}} || $a cmp $b }
              keys %{$homes{$object}};
  my $layer = $homes{$object}{$low};
  my $where = placed($object, grep { $homes{$object}{$_} eq $layer } sort keys %{$homes{$object}});
  unless ($deps{$object}) {
    breach("$where: the build recorded no headers for it; build it again");
    next;
  }
  my ($compiler, @include_dirs) = @{$flags_of{$object}};
  # Besides the system's folders and its own outside the program, an object of a source outside src/ and
  # the build folder may read the headers beside its source, as a quoted include finds them.
  my $source = realpath(File::Spec->rel2abs($source_of{$object}, dirname($src)));
  my @beside = defined $source && $source_of{$object} !~ m{^src/} && index($source, "$build/") != 0
             ? (dirname($source)) : ();
  my @system = (builtin_dirs($compiler), @beside,
                grep { defined && index($_, "$src/") != 0 && index($_, "$build/") != 0 && $_ ne $src }
                  map { realpath($_) } @include_dirs);
  my %told;
  for my $dep (@{$deps{$object}}) {
    my ($named, $from) = @$dep;
    my $path = File::Spec->rel2abs($named, $from);
    my $real = $real{$path} //= (realpath($path) // '');
    my $problem;
    if ($real eq '' || !-f $real) {
      $problem = 'reads a header that is not there by the name recorded (a way through ".." past a link?)';
    } elsif (index($real, "$src/") == 0 || index($real, "$build/") == 0) {
      (my $inner = $named) =~ s{^(?:\.\./)+}{};
      if ($inner =~ m{(?:^|/)\.\.(?:/|$)}) {
        $problem = 'reads a header of the program through ".."';
      } elsif (!allowed_own($layer, $real)) {
        $problem = "reads a header of a layer it may not see ($layer)";
      }
    } elsif (!grep { index($real, "$_/") == 0 } @system) {
      $problem = 'reads a header outside its include folders and the system\'s';
    } elsif ($layer ne 'hosts' && $real =~ m{/(?:gtk-[\d.]+|gdk|webkit\w*-[\d.]+|libsoup-[\d.]+)/}) {
      $problem = 'reads a header of the window toolkit or the web view outside the hosts';
    }
    next unless $problem;
    my $target = $real eq '' ? $named : $real =~ s{^\Q$src\E/}{src/}r;
    next if $told{"$problem $target"}++;
    breach("$where: $problem: $target");
  }
}

if ($breaches > 0) {
  print STDERR "$breaches breach(es) of the layers in the built objects; see src/README.md\n";
  exit 1;
}
printf "layers kept in %d objects\n", scalar @objects;
