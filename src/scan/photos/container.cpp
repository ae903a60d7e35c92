// The structure of JPEG, PNG and WebP files, walked marker by marker or chunk by chunk.
#include "scan/photos/container.h"

#include <cstdint>
#include <cstring>

namespace brenza::scan::photos {

namespace {

std::uint8_t at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

std::uint32_t big_endian32(std::string_view b, std::size_t i) {
  return (std::uint32_t{at(b, i)} << 24) | (std::uint32_t{at(b, i + 1)} << 16) | (std::uint32_t{at(b, i + 2)} << 8) |
         at(b, i + 3);
}

std::uint32_t little_endian32(std::string_view b, std::size_t i) {
  return at(b, i) | (std::uint32_t{at(b, i + 1)} << 8) | (std::uint32_t{at(b, i + 2)} << 16) |
         (std::uint32_t{at(b, i + 3)} << 24);
}

// The next 0xFF at or after `from`, or the size when there is none.
std::size_t next_ff(std::string_view b, std::size_t from) {
  if (from >= b.size()) return b.size();
  const void* found = std::memchr(b.data() + from, 0xFF, b.size() - from);
  return found == nullptr ? b.size() : static_cast<std::size_t>(static_cast<const char*>(found) - b.data());
}

// A frame header (SOF0 … SOF15; C4, C8 and CC are other markers).
bool is_frame_marker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Baseline, extended and progressive coding, Huffman or arithmetic, at 8 bits per sample: what the 8-bit
// decoder reads. Lossless and hierarchical processes, and 12-bit samples, it does not.
bool is_read_frame(std::uint8_t m, std::uint8_t precision) {
  return (m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA) && precision == 8;
}

ContainerFacts inspect_jpeg(std::string_view b) {
  ContainerFacts facts;
  std::size_t pos = 2;  // after the start-of-image marker
  for (;;) {
    // Bytes between segments are passed over, as the decoder does (it only warns about them).
    pos = next_ff(b, pos);
    while (pos < b.size() && at(b, pos) == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) return {false, facts.supported};
    const std::uint8_t marker = at(b, pos++);
    if (marker == 0xD9) return facts;  // end of image
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (pos + 2 > b.size()) return {false, facts.supported};
    const std::size_t length = (std::size_t{at(b, pos)} << 8) | at(b, pos + 1);
    if (length < 2) return facts;  // unreadable from here on: damaged, not cut
    if (pos + length > b.size()) return {false, facts.supported};
    if (is_frame_marker(marker) && length >= 3 && !is_read_frame(marker, at(b, pos + 2))) facts.supported = false;
    pos += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data after a start of scan: it ends at the first marker that is neither a stuffed zero
    // nor a restart marker.
    for (;;) {
      pos = next_ff(b, pos);
      if (pos + 1 >= b.size()) return {false, facts.supported};
      const std::uint8_t next = at(b, pos + 1);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        pos += 2;
      } else if (next == 0xFF) {
        pos += 1;
      } else {
        break;
      }
    }
  }
}

ContainerFacts inspect_png(std::string_view b) {
  std::size_t pos = 8;  // after the signature
  for (;;) {
    if (pos + 8 > b.size()) return {false, true};
    const std::uint32_t length = big_endian32(b, pos);
    if (length > 0x7FFFFFFFu) return {};  // not a length a PNG may hold: damaged
    if (b.size() - pos < 12 + std::uint64_t{length}) return {false, true};
    if (b.substr(pos + 4, 4) == "IEND") return {};
    pos += 12 + std::size_t{length};
  }
}

ContainerFacts inspect_webp(std::string_view b) {
  if (b.size() < 12) return {false, true};
  // The RIFF size counts everything after its own field.
  return {std::uint64_t{little_endian32(b, 4)} + 8 <= b.size(), true};
}

}  // namespace

ContainerFacts inspect_container(std::string_view bytes, std::string_view format) {
  if (format == "JPEG") return inspect_jpeg(bytes);
  if (format == "PNG") return inspect_png(bytes);
  if (format == "WebP") return inspect_webp(bytes);
  return {};
}

std::string decode_failure_reason(std::string_view bytes, std::string_view format) {
  const ContainerFacts facts = inspect_container(bytes, format);
  if (!facts.complete) return "datos " + std::string(format) + " incompletos";
  if (!facts.supported) return "variante " + std::string(format) + " no admitida";
  return "datos " + std::string(format) + " dañados";
}

}  // namespace brenza::scan::photos
