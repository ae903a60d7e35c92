/*
 * Serves the preview_file command. The file is found in the results and reopened through the
 * unchanged check, and its first bytes decide its kind. The whole file, or a text's first part, is
 * then read, rechecked and closed. Text is decoded, a PDF page is rendered by the child program,
 * and any other kind is passed through, each behind the 6-byte header.
 */
#include "scan/preview/preview.h"

#include <algorithm>
#include <span>

#include "platform/file_reader.h"
#include "scan/preview/format.h"
#include "scan/preview/lookup.h"
#include "scan/preview/pdf.h"
#include "scan/preview/unchanged.h"

namespace brenza::scan::preview {

namespace {

Error message(std::string_view text) { return Error::message(std::string(text)); }

// A read that failed: a file that ends before its recorded size changed; any other failure is the system's.
Error read_failure(const Error& error) { return message(error.os_code() != 0 ? kCannotRead : kCannotReadChanged); }

// Byte 0 is the kind, byte 1 the cut flag, and bytes 2 to 5 the page count, little-endian: 300
// pages give 2C 01 00 00. The buffer must already hold kHeaderSize bytes.
void put_header(std::string& buffer, PreviewKind kind, bool truncated, std::uint32_t pages) {
  buffer[0] = static_cast<char>(kind);
  buffer[1] = static_cast<char>(truncated ? 1 : 0);
  for (int i = 0; i < 4; ++i) buffer[2 + i] = static_cast<char>((pages >> (8 * i)) & 0xFF);
}

}  // namespace

std::string over_limit_text(std::uint64_t limit) {
  return "Este archivo supera el límite de vista previa de " + std::to_string(limit >> 20) + " MiB.";
}

Result<std::string> preview_file_body(const ResultFile& file, std::uint32_t page, bool thumbnail) {
  auto probe = check_file_unchanged(file);
  if (!probe) return probe.error();
  platform::FileReader reader(std::move(*probe));
  const std::uint64_t size = file.stamp.size;

  // At most 32 bytes, fewer for a shorter file: a 10-byte file gives a 10-byte head.
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(kHeadSize, size)), '\0');
  if (auto read = reader.read_at(0, std::as_writable_bytes(std::span(head))); !read) return read_failure(read.error());

  const PreviewKind kind = preview_kind(file.path, head);
  if (kind == PreviewKind::none) return message(kUnsupportedFormat);
  // A thumbnail is only an image recognized by its signature, up to 1 MiB, whatever its extension.
  if (thumbnail && (sniff_image(head) == PreviewKind::none || size > kThumbnailLimit)) return message(kNoThumbnail);
  const std::uint64_t limit = read_limit(kind);
  // Text over the limit is cut, not refused: a 200,000-byte text reads its first 131,072 bytes and
  // is marked truncated.
  const bool truncated = kind == PreviewKind::text && size > kTextLimit;
  if (kind != PreviewKind::text && size > limit) return Error::message(over_limit_text(limit));

  // The whole file, or the text's first part: never more than the recorded size. A file that shrank ends
  // before, and one that grew or was rewritten meanwhile fails the check after the reading.
  std::string content(static_cast<std::size_t>(std::min(limit, size)), '\0');
  if (auto read = reader.read_at(0, std::as_writable_bytes(std::span(content))); !read) return read_failure(read.error());
  if (!reader.recheck()) return message(kCannotReadChanged);
  // Both handles are dropped here, so neither the file nor its folder stays open through decoding
  // or a render of up to 30 s.
  reader.probe().file.reset();
  reader.probe().folder.reset();

  std::string buffer(kHeaderSize, '\0');
  switch (kind) {
    case PreviewKind::text: {
      auto text = decode_preview_text(content, truncated);
      if (!text) return text.error();
      put_header(buffer, kind, truncated, 0);
      buffer += *text;
      return buffer;
    }
    case PreviewKind::pdf: {
      auto rendered = render_pdf_page(content, page);
      if (!rendered) return message(kPdfFailed);
      // The header carries the kind of the rendered image, not pdf, together with the document's
      // page count.
      const PreviewKind image = sniff_image(rendered->image);
      if (image == PreviewKind::none) return message(kUnsupportedImage);
      put_header(buffer, image, false, rendered->pages);
      buffer += rendered->image;
      return buffer;
    }
    default:
      put_header(buffer, kind, false, 0);
      buffer += content;
      return buffer;
  }
}

Reply preview_file_command(App& app, const CommandCall&, const Args& args) {
  const std::uint64_t id = args.u64("id");
  const std::uint64_t group = args.u64("group");
  const std::uint64_t file = args.u64("file");
  const std::uint32_t page = args.u32("page");
  const bool thumbnail = args.optional_bool("thumbnail").value_or(false);
  auto copy = find_result_file(app, id, group, file);
  if (!copy) return Reply::reject(copy.error().display());
  auto buffer = preview_file_body(*copy, page, thumbnail);
  if (!buffer) return Reply::reject(buffer.error().display());
  return Reply::bytes(std::move(*buffer));
}

}  // namespace brenza::scan::preview
