/*
 * Runs the PDF renderer program as a supervised child to turn one page into a PNG. The renderer
 * file is opened and sealed, the document is sealed into a descriptor of its own, and the child is
 * started with the page index as its single argument. Its output is then split into a 4-byte page
 * count and the image.
 */
#include "scan/preview/pdf.h"

#include <chrono>
#include <variant>

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/process.h"

namespace brenza::scan::preview {

namespace {

// A 1300 × 1600 PNG is far smaller; more is not an image of ours.
constexpr std::uint64_t kOutputCap = 64ull << 20;

}  // namespace

Result<RenderedPage> render_pdf_page_with(const std::filesystem::path& renderer, std::string_view document,
                                          std::uint32_t page) {
  auto file = platform::open_regular_file(renderer);
  if (!file) return file.error();
  auto sealed = platform::seal_program(file->get(), std::string(kRendererName));
  if (auto* failed = std::get_if<platform::SealError>(&sealed)) return failed->error;
  const auto& program = std::get<platform::SealedProgram>(sealed);
  auto input = platform::seal_bytes(document, "pdf");
  if (!input) return input.error();

  platform::ChildCommand command;
  command.program_fd = program.memory.get();
  command.args = {std::string(kRendererName), std::to_string(page)};
  command.working_folder = "/";
  command.input_fd = input->get();
  auto child = platform::start_child(command);
  if (!child) return child.error();
  // Output above 64 MiB and runs past 30 s end the child. A timeout is reported as ETIMEDOUT; any
  // other abnormal end is reported with the supervisor's error.
  platform::RunEnd end = platform::supervise_child(std::move(*child), kOutputCap, kRenderTimeout, nullptr);
  if (end.kind == platform::RunEnd::Kind::timed_out) return Error::system(ETIMEDOUT);
  if (end.kind != platform::RunEnd::Kind::exited) return end.error;
  if (end.exit_code != 0 || !end.output || !*end.output) return Error::message("renderer exited with " + std::to_string(end.exit_code));
  std::string& out = **end.output;
  // Four bytes or fewer would be a page count with no image after it.
  if (out.size() <= 4 || out.size() > kOutputCap) return Error::message("renderer output unusable");
  RenderedPage rendered;
  // The page count is little-endian, so byte 3 is shifted in first: the bytes 05 00 00 00 give 5.
  for (int i = 3; i >= 0; --i) rendered.pages = (rendered.pages << 8) | static_cast<std::uint8_t>(out[i]);
  rendered.image = out.substr(4);
  return rendered;
}

Result<RenderedPage> render_pdf_page(std::string_view document, std::uint32_t page) {
  auto executable = platform::running_executable();
  if (!executable) return executable.error();
  return render_pdf_page_with(executable->parent_path() / kRendererName, document, page);
}

}  // namespace brenza::scan::preview
