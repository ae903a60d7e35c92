// What the rest of the program uses of the media module.
//
// A similar-media scan, for each candidate file:
//   1. once per scan, before anything else: `media_tools()`; a string is the scan's failure text. Then
//      `check_media_tools_start(tools, ctx)`: a failure (a tool the loader cannot start) ends the scan too.
//   2. open the file checked against its enumeration stamp, then
//      `analyze_media_track(tools, fd, path, size, kind, ctx)`: the file's `MediaInfo` (for the result's
//      `media` member, written with `serialize_media_info`) and its `MediaFingerprint`. An error that
//      `is_pause()` means: wait at the checkpoint and analyse the same file again; `is_interrupted()` ends
//      the phase; a failure is recorded against the file (`error().display()` is its text).
//   3. `compare_media_fingerprints(current, kept)` against the kept files of close durations: a flag and
//      a score 0..99 for the pair.
// A clip of a result file: `prepare_media_clip(info, seconds, open_unchanged)` once the file was found.
//
// The tools run as children from sealed copies; the input file is passed as the open descriptor, never by
// name, so the file examined is the one that was checked.
#pragma once

#include "scan/media/clip.h"
#include "scan/media/compare.h"
#include "scan/media/fingerprint.h"
#include "scan/media/probe.h"
#include "scan/media/runner.h"
#include "scan/media/tools.h"
