#include "scan/preview/preview.h"

#include <unistd.h>

#include "platform/files.h"
#include "scan/preview/format.h"
#include "scan/preview/lookup.h"
#include "scan/preview/pdf.h"
#include "scan/preview/unchanged.h"

namespace brenza::scan::preview {

namespace {

Error message(std::string_view text) { return Error::message(std::string(text)); }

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
  const int fd = probe->file.get();
  const std::uint64_t size = file.stamp.size;

  std::string head(kHeadSize, '\0');
  ssize_t got;
  do {
    got = ::pread(fd, head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return message(kCannotRead);
  head.resize(static_cast<std::size_t>(got));

  const PreviewKind kind = preview_kind(file.path, head);
  if (kind == PreviewKind::none) return message(kUnsupportedFormat);
  if (thumbnail && (sniff_image(head) == PreviewKind::none || size > kThumbnailLimit)) return message(kNoThumbnail);
  const std::uint64_t limit = read_limit(kind);
  const bool truncated = kind == PreviewKind::text && size > kTextLimit;
  if (kind != PreviewKind::text && size > limit) return Error::message(over_limit_text(limit));

  // The whole file, or the text's first part: never more than the recorded size and one byte, so that a
  // file that grew since the check shows as changed rather than being read on and on.
  if (::lseek(fd, 0, SEEK_SET) != 0) return message(kCannotRead);
  const std::uint64_t expected = std::min(limit, size);
  auto content = platform::read_up_to(fd, truncated ? expected : expected + 1);
  if (!content) return message(kCannotRead);
  if (content->size() != expected || !platform::recheck_unchanged(*probe)) return message(kCannotReadChanged);
  probe->file.reset();
  probe->folder.reset();

  std::string buffer(kHeaderSize, '\0');
  switch (kind) {
    case PreviewKind::text: {
      auto text = decode_preview_text(*content, truncated);
      if (!text) return text.error();
      put_header(buffer, kind, truncated, 0);
      buffer += *text;
      return buffer;
    }
    case PreviewKind::pdf: {
      auto rendered = render_pdf_page(*content, page);
      if (!rendered) return message(kPdfFailed);
      const PreviewKind image = sniff_image(rendered->image);
      if (image == PreviewKind::none) return message(kUnsupportedImage);
      put_header(buffer, image, false, rendered->pages);
      buffer += rendered->image;
      return buffer;
    }
    default:
      put_header(buffer, kind, false, 0);
      buffer += *content;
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
