// The one folder walk behind the storage tools: largest files, empty folders and the organiser plan. It
// reads folder listings and entry attributes only; it never opens a file, never follows a link, never
// enters a pseudo file system and never changes anything.
#pragma once

#include <optional>
#include <vector>

#include "scan/options.h"
#include "scan/utilities/inspector.h"

namespace brenza::scan::utilities {

// Fills a report for `options`. Never fails as a whole: each problem becomes a note. Adds 1 to the cell's
// progress for every entry read and stops at the next entry once its cancel flag is set.
InspectionReport inspect_walk(const InspectionOptions& options, InspectionCell& cell);

// The largest files: a min-heap of at most 500 entries ordered by size, then path, parent, extension and
// category byte by byte; its top is the smallest entry.
bool large_heap_order(const LargeFile& a, const LargeFile& b);
void large_heap_push(std::vector<LargeFile>& heap, LargeFile entry);
std::optional<LargeFile> large_heap_pop(std::vector<LargeFile>& heap);

}  // namespace brenza::scan::utilities
