// brenza-fuzz-seeds FOLDER: writes the seed corpus of every fuzz target into FOLDER/<target>/, made here by
// the program's own writers where it has them (quarantine and history records, the terms text) and by a
// small BMP encoder for the decoder's formats; the call bodies are the pages' own and hostile ones. The same
// folder is made again from nothing on every run.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "call_bodies.h"
#include "command.h"
#include "history.h"
#include "license.h"
#include "scan/quarantine/record.h"

namespace fs = std::filesystem;
using namespace brenza;

namespace {

// Folder under which every target's seeds go; main sets it from its argument before any seeding
// function runs, and seed reads it on every call.
fs::path root;

// Writes one seed file as FOLDER/target/name, creating the target's folder on first use and
// replacing any file of the same name; a failed write throws, which main turns into exit status 1.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path folder = root / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the check makes a write error show here rather than pass unseen when the
  // stream closes.
  if (!out.flush()) throw std::runtime_error("cannot write " + (folder / name).string());
}

// ---- BMP ---------------------------------------------------------------------------------------------

void put16(std::string& s, std::uint32_t v) {
  // Low byte first, as the BMP fields are little-endian: 0x1234 becomes the bytes 0x34 then 0x12.
  // Only the low 16 bits of v are written.
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  // Two 16-bit halves, low half first, make a little-endian 32-bit field.
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A pattern of palette indexes with runs (for the run-length formats) and single pixels.
unsigned index_at(unsigned x, unsigned y, unsigned colours) { return (x / 4 + y * 3 + (x % 5 == 0 ? x : 0)) % colours; }

// One row of indexes as RLE8 or RLE4: runs of up to 255, single pixels as runs of one.
void rle_row(std::string& out, const std::vector<unsigned>& row, bool four) {
  // Each pass emits a count byte, then the index, then moves past the run: the row 0,0,0,1 becomes
  // 3,0 then 1,1, then the end-of-line pair.
  std::size_t x = 0;
  while (x < row.size()) {
    std::size_t run = 1;
    while (x + run < row.size() && row[x + run] == row[x] && run < 255) ++run;
    out += static_cast<char>(run);
    // For RLE4 the index fills both nibbles, so every pixel of the run gets the same index; for
    // RLE8 the byte is the index itself.
    out += static_cast<char>(four ? (row[x] << 4 | row[x]) : row[x]);
    x += run;
  }
  out += std::string("\0\0", 2);  // end of line
}

// compression: 0 plain, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha. info: 12, 40, 56, 108 or 124.
std::string bmp(unsigned width, unsigned height, unsigned bits, unsigned compression, bool top_down, unsigned info_size) {
  // Only 1, 4 and 8 bits per pixel get a palette, of 2, 16 or 256 entries; 16, 24 and 32 bits have
  // none.
  const unsigned colours = bits <= 8 ? 1u << bits : 0;
  std::string palette;
  for (unsigned i = 0; i < colours; ++i) {
    palette += static_cast<char>(i * 101);
    palette += static_cast<char>(255 - i * 11);
    palette += static_cast<char>(i * 37);
    // The 12-byte core header takes three-byte palette entries, the larger headers four, the
    // fourth a zero.
    if (info_size != 12) palette += '\0';
  }
  // For 16 bits the masks are 5-6-5; for 32 bits each channel has 8 bits and alpha takes the top
  // byte.
  const bool fields = compression == 3 || compression == 6;
  const std::uint32_t masks[4] = {bits == 16 ? 0xF800u : 0x00FF0000u, bits == 16 ? 0x07E0u : 0x0000FF00u,
                                  bits == 16 ? 0x001Fu : 0x000000FFu, bits == 16 ? 0u : 0xFF000000u};
  std::string data;
  for (unsigned r = 0; r < height; ++r) {
    // Rows are stored bottom row first unless top_down, so with a height of 17 the first row
    // written is y = 16.
    const unsigned y = top_down ? r : height - 1 - r;
    // Compressed rows are lists of runs and take no row padding, so they skip the packing below.
    if (compression == 1 || compression == 2) {
      std::vector<unsigned> row;
      for (unsigned x = 0; x < width; ++x) row.push_back(index_at(x, y, colours));
      rle_row(data, row, compression == 2);
      continue;
    }
    std::string line;
    for (unsigned x = 0; x < width; ++x) {
      // The colours are gradients across the picture and alpha falls by one per column: for the
      // 21-pixel-wide seeds, from 255 at x = 0 to 235 at x = 20.
      const auto red = static_cast<std::uint8_t>(x * 255 / width), green = static_cast<std::uint8_t>(y * 255 / height),
                 blue = static_cast<std::uint8_t>((x * y) & 0xFF), alpha = static_cast<std::uint8_t>(255 - x);
      switch (bits) {
        case 1:
          // Eight pixels to a byte, the leftmost in the top bit: x = 9 sets bit 6 of the row's
          // second byte.
          if (x % 8 == 0) line += '\0';
          line.back() = static_cast<char>(line.back() | (index_at(x, y, colours) << (7 - x % 8)));
          break;
        case 4:
          // Two pixels to a byte, the left one in the high nibble.
          if (x % 2 == 0) line += static_cast<char>(index_at(x, y, colours) << 4);
          else line.back() = static_cast<char>(line.back() | static_cast<char>(index_at(x, y, colours)));
          break;
        case 8: line += static_cast<char>(index_at(x, y, colours)); break;
        // With bit fields the pixel is packed 5-6-5 to match the masks; without them, 5-5-5 with
        // the top bit clear.
        case 16: put16(line, fields ? (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3
                                    : (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3); break;
        // Colour bytes go blue first, then green, then red.
        case 24: line += {static_cast<char>(blue), static_cast<char>(green), static_cast<char>(red)}; break;
        case 32:
          line += {static_cast<char>(blue), static_cast<char>(green), static_cast<char>(red), static_cast<char>(alpha)};
          break;
      }
    }
    while (line.size() % 4) line += '\0';
    // Each row was padded to a multiple of four bytes: a 21-pixel 24-bit row of 63 bytes grows to
    // 64.
    data += line;
  }
  if (compression == 1 || compression == 2) data += std::string("\0\1", 2);  // end of the picture

  std::string info;
  // The header opens with its own size, which tells a reader which header layout follows.
  put32(info, info_size);
  std::string after;  // masks after a 40-byte header
  // The core header holds width and height as 16-bit fields and has no compression, data size or
  // palette count fields.
  if (info_size == 12) {
    put16(info, width);
    put16(info, height);
    put16(info, 1);
    put16(info, bits);
  } else {
    put32(info, width);
    // A top-down picture is marked by a negative height, stored as its two's complement.
    put32(info, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)) : height);
    put16(info, 1);
    put16(info, bits);
    put32(info, compression);
    // The declared data size is the bytes actually written, padding or runs included.
    put32(info, static_cast<std::uint32_t>(data.size()));
    put32(info, 2835);
    put32(info, 2835);
    put32(info, 0);  // every palette entry
    put32(info, 0);
    if (fields) {
      // Three masks for plain bit fields in a header under 56 bytes; four when alpha fields are
      // asked for or the header is 56 bytes or more.
      const unsigned count = compression == 6 || info_size >= 56 ? 4 : 3;
      std::string m;
      for (unsigned i = 0; i < count; ++i) put32(m, masks[i]);
      // A 40-byte header has no room for masks, so they follow it; the larger headers hold them
      // from offset 40.
      if (info_size == 40) after = m;
      else info += m;
    }
    // Pads the larger headers with zeros to their declared size: a 124-byte header with four masks
    // is 56 bytes before this.
    info.resize(info_size, '\0');
  }
  const std::string head = info + after + palette;
  std::string file = "BM";
  // The 14-byte file header: "BM", the whole file's size, a zero reserved field, and the pixel
  // data's offset, right after header, masks and palette.
  put32(file, static_cast<std::uint32_t>(14 + head.size() + data.size()));
  put32(file, 0);
  put32(file, static_cast<std::uint32_t>(14 + head.size()));
  return file + head + data;
}

void bmp_seeds() {
  struct Variant {
    const char* name;
    unsigned bits, compression;
    bool top_down;
    unsigned info;
  };
  // Sixteen variants cover every bit depth, both run-length forms, the core header, bit fields
  // with three and with four masks, and top-down rows in 40- and 124-byte headers.
  const Variant variants[] = {
      {"1-bit", 1, 0, false, 40},          {"1-bit-top-down", 1, 0, true, 40},   {"4-bit", 4, 0, false, 40},
      {"4-bit-rle", 4, 2, false, 40},      {"8-bit", 8, 0, false, 40},           {"8-bit-rle", 8, 1, false, 40},
      {"8-bit-core", 8, 0, false, 12},     {"16-bit", 16, 0, false, 40},         {"16-bit-fields", 16, 3, false, 40},
      {"24-bit", 24, 0, false, 40},        {"24-bit-v5-top-down", 24, 0, true, 124},
      {"32-bit", 32, 0, false, 40},        {"32-bit-fields-v5", 32, 3, true, 124}, {"32-bit-alpha-fields", 32, 6, false, 40},
      {"32-bit-fields-v3", 32, 3, false, 56}, {"24-bit-v4", 24, 0, false, 108},
  };
  for (const auto& v : variants) {
    // 21 × 17 makes rows that need padding at every depth but 32 bits, and a 1-bit row ends
    // mid-byte.
    seed("bmp", std::string(v.name) + ".bmp", bmp(21, 17, v.bits, v.compression, v.top_down, v.info));
  }
  // A picture of only 3 × 2 pixels, whose 24-bit rows of 9 bytes each take 3 bytes of padding.
  seed("bmp", "small.bmp", bmp(3, 2, 24, 0, false, 40));
}

// ---- photo samples -------------------------------------------------------------------------------------

void photo_sample_seeds() {
  // See photo_sample.cpp for the layout: size, flags, then pixels.
  for (unsigned flags : {0u, 1u, 2u * 6, 1u + 2u * 8, 0x20u | 2u * 3}) {
    // Sizes and flags are derived from flags itself: for flags 12 the bytes give a 20 × 22 RGB
    // picture with orientation 6; for 17, 55 × 37 RGBA with orientation 8; for 38, orientation 3
    // with rows bottom-up.
    std::string input = {static_cast<char>(flags * 7 % 40), static_cast<char>(flags * 3 % 30), static_cast<char>(flags)};
    // 600 pixel bytes, which the target repeats to fill pictures that need more.
    for (unsigned i = 0; i < 600; ++i) input += static_cast<char>((i * 37 + flags) & 0xFF);
    seed("photo_sample", "picture-" + std::to_string(flags), input);
  }
  // Only four pixel bytes, which the target repeats across the whole picture.
  seed("photo_sample", "uniform", std::string("\x10\x00\x01\x80\x40\x20\xff", 7));
}

// ---- quarantine records --------------------------------------------------------------------------------

void quarantine_seeds() {
  scan::quarantine::QuarantineRecord record;
  record.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  record.original = "/home/ana/Fotos/playa 2023/IMG_0001.jpg";
  record.stored = "/home/ana/.local/share/Tarvik Brenza/cuarentena/0f8fad5b-d9cb-469f-a165-70867728950e.bin";
  record.moved = 1'700'000'000'123;
  record.stamp = {123'456, 1'690'000'000, 1'695'000'000, 133'400'000'000'000'000, 133'300'000'000'000'000};
  record.identity = {0x0803, 9'876'543};
  // The record writer's own output is the seed.
  seed("quarantine_record", "plain.json", *scan::quarantine::serialize_quarantine_record(record));
  record.original = "/media/usb/Música/canción ñ.mp3";
  record.restoring_to = "canción ñ (2).mp3";
  // This second record has restoring_to set and the created time absent, so an optional member
  // appears both given and left out across the two seeds.
  record.stamp.created.reset();
  seed("quarantine_record", "restoring.json", *scan::quarantine::serialize_quarantine_record(record));
  // The same record as an array of its values in member order.
  const Json object = Json::parse(*scan::quarantine::serialize_quarantine_record(record));
  Json array = Json::array();
  // at() throws if the writer left a member out; restoring_to is set by now, so all seven are
  // expected, and a throw ends the run through main's catch.
  for (const char* name : {"id", "original", "stored", "moved", "stamp", "identity", "restoring_to"}) {
    array.push_back(object.at(name));
  }
  seed("quarantine_record", "array.json", array.dump());
}

// ---- history records -----------------------------------------------------------------------------------

void history_seeds() {
  history::HistoryRecord record;
  record.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  record.kind = scan::Kind::photos;
  record.outcome = history::HistoryOutcome::completed;
  record.finishedAt = 1'700'000'000'000;
  record.elapsedMs = 4'321;
  record.roots = {"/home/ana/Fotos", "/media/usb/Cámara"};
  record.excluded = {"/home/ana/Fotos/.cache"};
  record.files = 1'234;
  record.results = 56;
  record.possibleOnly = false;
  record.potentialBytes = 987'654'321;
  record.errors = 2;
  const OrderedJson json = history::history_record_json(record);
  seed("history_record", "photos.json", json.dump());
  OrderedJson array = OrderedJson::array();
  // OrderedJson keeps members in the order written, so the array holds the values in the writer's
  // order.
  for (const auto& [name, value] : json.items()) array.push_back(value);
  seed("history_record", "array.json", array.dump());
  record.kind = scan::Kind::organize;
  record.outcome = history::HistoryOutcome::cancelled;
  record.roots.clear();
  record.possibleOnly = true;
  // Indented with two spaces, so the reader also meets whitespace between tokens; this record has
  // no roots and is marked possible only.
  seed("history_record", "organize.json", history::history_record_json(record).dump(2));
}

// ---- consent record ------------------------------------------------------------------------------------

void consent_seeds() {
  seed("consent_record", "terms.txt", std::string(terms_text));
  // Half the terms text, which the target must not count as consent.
  seed("consent_record", "cut.txt", std::string(terms_text.substr(0, terms_text.size() / 2)));
}

// ---- loopback request heads ----------------------------------------------------------------------------

void http_seeds() {
  // The token here is the one the http_head target maps to the window that may listen.
  seed("http_head", "call",
       "POST /ipc/scan_status HTTP/1.1\r\nHost: 127.0.0.1:41234\r\nOrigin: http://127.0.0.1:41234\r\n"
       "X-Brenza-Token: 9b2f0c61d3e84a7f\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  seed("http_head", "page",
       "GET /index.html?token=9b2f0c61d3e84a7f&x=1 HTTP/1.1\r\nHost: localhost:41234\r\nAccept: */*\r\n"
       "Accept-Encoding: gzip, br\r\n\r\n");
  // Token abc is the one mapped to the window that may not listen; the Accept value has a tab
  // before it and a space after it.
  seed("http_head", "events", "GET /events?token=abc HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept:\ttext/event-stream \r\n\r\n");
  // Other methods on a window's paths, with and without its token.
  seed("http_head", "events_head", "HEAD /events HTTP/1.1\r\nHost: 127.0.0.1:41234\r\n\r\n");
  seed("http_head", "events_post", "POST /events?token=9b2f0c61d3e84a7f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  seed("http_head", "call_get", "GET /ipc/scan_status HTTP/1.1\r\nX-Brenza-Token: 9b2f0c61d3e84a7f\r\n\r\n");
  seed("http_head", "hook_put", "PUT /test/drop HTTP/1.1\r\nX-Brenza-Token: abc\r\nContent-Length: 2\r\n\r\n{}");
  seed("http_head", "page_body", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello");
  seed("http_head", "chunked", "POST /ipc/x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Refused before the head could end: lines ended by a bare LF, a CR alone, a TLS ClientHello.
  seed("http_head", "bare_lf", "GET /index.html HTTP/1.1\nHost: 127.0.0.1:41234\n\n");
  seed("http_head", "lone_cr", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\rAccept: */*\r\n\r\n");
  seed("http_head", "tls_hello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + std::string(32, '\x5a'));
}

// ---- command call bodies -------------------------------------------------------------------------------

void call_body_seeds() {
  using fuzz::nested;
  using fuzz::repeating;
  using namespace std::string_literals;
  // Bodies as the pages send them; the scan options are the deepest, four levels.
  seed("call_body", "start_scan.json",
       R"({"options":{"roots":["/home/ana/Fotos","/media/usb/Cámara"],"recursive":true,"mode":"custom",)"
       R"("sampleKib":64,"verifyBytes":true,"excluded":[],"indexLimitMib":512,"cpuPercent":75,"filters":)"
       R"({"extensions":["jpg","heic"],"category":"image","name":"playa","folder":"","unit":"mib",)"
       R"("minBytes":1048576,"modifiedTo":1700000000000,"hidden":false,"system":false,"minCopies":2},)"
       R"("photoSimilarity":"high"}})");
  seed("call_body", "inspect.json",
       R"({"id":3,"options":{"kind":"large","roots":["/home/ana"],"recursive":true,"minBytes":104857600,"name":""}})");
  // The id is the largest 64-bit unsigned value.
  seed("call_body", "quarantine_file.json",
       R"({"id":18446744073709551615,"group":0,"file":7,"acknowledge":false,"keep":null})");
  // A path with escaped quotes inside it.
  seed("call_body", "change_review_folders.json", R"({"id":1,"add":["/media/usb/Fotos \"viejas\""],"remove":[]})");
  seed("call_body", "empty", "");
  // 18446744073709551616 is one past the largest 64-bit unsigned value, next to a huge double, an
  // escaped surrogate pair and an empty object.
  seed("call_body", "numbers.json", R"([0,-1,1.5e300,18446744073709551616,"\u00f1\ud83d\ude00",true,null,{}])");
  // 2,000 members, each named once: a name is compared with a few of the others, never with all of them.
  seed("call_body", "many_members.json", [] {
    std::string body = "{";
    // Names m0 to m1999 all differ.
    for (int i = 0; i < 2'000; ++i) body += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":0";
    return body + "}";
  }());
  // Faults: not JSON, a member given twice at the top, deep inside and in an array, the bound and one over.
  seed("call_body", "not_json", R"({"id":1,)");
  seed("call_body", "twice_at_top.json", R"({"id":1,"id":2})");
  seed("call_body", "twice_in_array.json", R"({"add":[{"x":1,"x":2}]})");
  // nested adds kMaxBodyDepth - 1 objects around a one-level object: kMaxBodyDepth levels in all,
  // exactly the bound.
  seed("call_body", "at_bound.json", nested(kMaxBodyDepth - 1, R"({"k":1})"));
  // kMaxBodyDepth + 1 nested empty arrays, one level past the bound.
  seed("call_body", "over_bound.json", std::string(kMaxBodyDepth + 1, '[') + std::string(kMaxBodyDepth + 1, ']'));
  // 2,000 repeats of "k" at the deepest level the bound allows.
  seed("call_body", "repeats_at_bound.json", nested(kMaxBodyDepth - 1, repeating(2'000)));
  // A NUL byte ends nothing: what follows it is read, and a NUL outside a string is refused.
  seed("call_body", "nul_then_repeat", "{}\0{\"a\":1,\"a\":2}"s);
  seed("call_body", "nul_then_garbage", "{\"a\":1}\0garbage"s);
  // A NUL written as an escape inside a string is valid JSON.
  seed("call_body", "escaped_nul.json", R"({"path":"/a\u0000b"})");
  // 234 KiB: 20,000 levels around 20,000 repeats of one member.
  seed("call_body", "deep_repeats.json", nested(20'000, repeating(20'000)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: brenza-fuzz-seeds FOLDER\n";
    return 2;
  }
  // Filesystem errors from creating folders and write failures from seed both land in the catch
  // below.
  try {
    root = argv[1];
    // Removing the folder first leaves no seed from an earlier run in the corpus.
    fs::remove_all(root);
    bmp_seeds();
    photo_sample_seeds();
    quarantine_seeds();
    history_seeds();
    consent_seeds();
    http_seeds();
    call_body_seeds();
  } catch (const std::exception& e) {
    std::cerr << "brenza-fuzz-seeds: " << e.what() << "\n";
    return 1;
  }
  std::cout << "seeds written to " << root.string() << "\n";
  return 0;
}
