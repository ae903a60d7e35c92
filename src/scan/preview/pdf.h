// One page of a PDF document as an image. The document is parsed by our renderer program in a child
// process under a memory, processor-time and wall-clock limit: a hostile document costs its own preview
// and nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace brenza::scan::preview {

inline constexpr std::string_view kRendererName = "brenza-pdf-render";
// The renderer limits its own memory and processor time; this bounds the whole run of one page, waits included.
inline constexpr std::chrono::milliseconds kRenderTimeout{30'000};

struct RenderedPage {
  std::string image;  // PNG bytes, at most 1300 × 1600 pixels
  std::uint32_t pages = 0;
};

// Renders the zero-based `page` of `document` with the renderer beside the running executable. An index
// at or beyond the page count fails, as does a document the renderer cannot load.
Result<RenderedPage> render_pdf_page(std::string_view document, std::uint32_t page);
// The same with the renderer at `renderer`.
Result<RenderedPage> render_pdf_page_with(const std::filesystem::path& renderer, std::string_view document,
                                          std::uint32_t page);

}  // namespace brenza::scan::preview
