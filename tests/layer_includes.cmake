# The compiler keeps the layers' includes apart: a file of one library, compiled exactly as the build
# compiles that library's files (its command in compile_commands.json, from the folder of the file), cannot
# include a header of a layer above it, nor the window toolkit's headers from the core.
#   cmake -DBUILD_DIR=build -P tests/layer_includes.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=<build folder> -P layer_includes.cmake")
endif()
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
file(READ "${BUILD_DIR}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")

# The compile command and folder of the first file whose path ends with `suffix`.
function(find_command suffix out_command out_folder)
  foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(file MATCHES "${suffix}$")
      string(JSON command GET "${commands}" ${i} command)
      get_filename_component(folder "${file}" DIRECTORY)
      set(${out_command} "${command}" PARENT_SCOPE)
      set(${out_folder} "${folder}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no compile command for a file ending in ${suffix}")
endfunction()

set(failures 0)
set(probe "${BUILD_DIR}/layer_includes_probe.cpp")

# Compiles `text` as if it were the file of `suffix` (same flags, same folder for quoted includes) and
# checks that it compiles (`expect` kept) or is refused (`expect` refused).
function(check suffix expect text)
  find_command("${suffix}" command folder)
  separate_arguments(args UNIX_COMMAND "${command}")
  set(flags)
  set(skip FALSE)
  foreach(arg IN LISTS args)
    if(skip)
      set(skip FALSE)
    elseif(arg MATCHES "^-(o|MF|MT|MQ)$")
      set(skip TRUE)
    elseif(arg MATCHES "^-(c|MD|MMD)$" OR arg MATCHES "${suffix}$")
    else()
      list(APPEND flags "${arg}")
    endif()
  endforeach()
  file(WRITE "${probe}" "${text}\n")
  execute_process(COMMAND ${flags} -fsyntax-only -x c++ -
                  INPUT_FILE "${probe}" WORKING_DIRECTORY "${folder}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect STREQUAL "kept" AND NOT status EQUAL 0)
    message("${suffix}: should compile, but does not: ${text}\n${output}")
    math(EXPR failures "${failures} + 1")
  elseif(expect STREQUAL "refused" AND status EQUAL 0)
    message("${suffix}: the compiler lets this through: ${text}")
    math(EXPR failures "${failures} + 1")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# The platform layer sees only its own headers.
check(/platform/devices.cpp kept [[#include "platform/files.h"]])
check(/platform/devices.cpp refused [[#include "config.h"]])
check(/platform/devices.cpp refused [[#include "scan/engine.h"]])
check(/platform/devices.cpp refused [[#include "shell/host.h"]])
# The core sees itself and the platform layer, never the hosts nor GTK, WebKit or libsoup.
foreach(core_file /config.cpp /scan/walk.cpp)
  check(${core_file} kept [[#include "config.h"
#include "scan/engine.h"
#include "platform/files.h"]])
  check(${core_file} refused [[#include "shell/host.h"]])
  check(${core_file} refused [[#include "shell/gtk/desktop.h"]])
  check(${core_file} refused [[#include <gtk/gtk.h>]])
  check(${core_file} refused [[#include <webkit2/webkit2.h>]])
  check(${core_file} refused [[#include <libsoup/soup.h>]])
endforeach()
# The hosts see the core and their own headers.
check(/shell/host.cpp kept [[#include "shell/host.h"
#include "config.h"
#include "platform/files.h"]])

file(REMOVE "${probe}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) across the layers not as they should be")
endif()
message("the compiler keeps the layers' includes apart")
