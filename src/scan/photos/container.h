// What a photo's own bytes say about it, read without decoding: whether the file holds its whole structure
// up to its end marker, and whether it is a variant of its format that the decoder reads. A failed decode is
// explained from these facts alone, so that the reason belongs to this file and to no other decode that
// ran before or beside it.
#pragma once

#include <string>
#include <string_view>

namespace brenza::scan::photos {

struct ContainerFacts {
  bool complete = true;   // every segment or chunk is whole and the end marker is there
  bool supported = true;  // a coding process and sample precision that the decoder reads
};

// `format` is "JPEG", "PNG" or "WebP" (as the format test names them); any other gives the defaults.
ContainerFacts inspect_container(std::string_view bytes, std::string_view format);

// Why a JPEG, PNG or WebP could not be decoded, in a few words: cut data, damaged data or a variant that is
// not read, after the facts above ("datos PNG incompletos", "datos JPEG dañados", "variante JPEG no admitida").
std::string decode_failure_reason(std::string_view bytes, std::string_view format);

}  // namespace brenza::scan::photos
