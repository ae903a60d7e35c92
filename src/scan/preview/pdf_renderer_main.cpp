// brenza-pdf-render: renders one page of a PDF document into a PNG image. The program starts it for every
// PDF preview, so that a hostile document that crashes the parser, eats memory or loops costs only this
// process; it ends by itself after 30 s of wall-clock time, whatever became of the program that started it. It reads the document from descriptor 3, takes the zero-based page index as its one argument,
// and writes to standard output the document's page count (32-bit little-endian) followed by the PNG.
// Exit code 0 on success; anything else is a failure and its output is worthless.
#include <cairo.h>
#include <poppler.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

// AddressSanitizer reserves terabytes of address space for its shadow memory at start, so a build made
// with it cannot run under an address-space limit; such a build keeps the processor-time limit and the
// caller's wall-clock limit only.
#if defined(__SANITIZE_ADDRESS__)
#define BRENZA_LIMIT_ADDRESS_SPACE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRENZA_LIMIT_ADDRESS_SPACE 0
#endif
#endif
#ifndef BRENZA_LIMIT_ADDRESS_SPACE
#define BRENZA_LIMIT_ADDRESS_SPACE 1
#endif

namespace {

constexpr bool kLimitAddressSpace = BRENZA_LIMIT_ADDRESS_SPACE;
constexpr rlim_t kAddressSpace = 1024ull * 1024 * 1024;
constexpr rlim_t kCpuSeconds = 20;
// The whole run, waits included, however busy the machine: the program stops waiting for a page after 30 s.
constexpr unsigned kWallSeconds = 30;
constexpr std::size_t kLargestDocument = 33'554'432;
constexpr double kMaxWidth = 1300;
constexpr double kMaxHeight = 1600;

bool limit(int resource, rlim_t value) {
  const rlimit l{value, value};
  return ::setrlimit(resource, &l) == 0;
}

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(1, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

cairo_status_t write_png(void*, const unsigned char* data, unsigned int size) {
  return write_all(reinterpret_cast<const char*>(data), size) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

bool read_document(std::string& bytes) {
  char buf[65'536];
  for (;;) {
    const ssize_t n = ::read(3, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kLargestDocument) return false;
  }
}

// The pixel size of a page of `points` at the scale that fits 1300 × 1600, enlarged at most twofold.
unsigned pixels(double points, double scale, double most) {
  return static_cast<unsigned>(std::clamp(points * scale, 1.0, most));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The limits come first: nothing of the document is read before they hold.
  if ((kLimitAddressSpace && !limit(RLIMIT_AS, kAddressSpace)) || !limit(RLIMIT_CPU, kCpuSeconds) ||
      !limit(RLIMIT_CORE, 0)) {
    return 3;
  }
  // SIGALRM, left to its default, ends the process at the wall-clock limit.
  ::alarm(kWallSeconds);
  char* end = nullptr;
  errno = 0;
  const unsigned long long index = std::strtoull(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || index > UINT32_MAX) return 2;

  std::string bytes;
  if (!read_document(bytes)) return 4;
  GBytes* data = g_bytes_new_static(bytes.data(), bytes.size());
  GError* error = nullptr;
  PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, &error);
  g_bytes_unref(data);
  if (document == nullptr) {
    if (error != nullptr) g_error_free(error);
    return 5;
  }
  const int count = poppler_document_get_n_pages(document);
  if (count < 0 || index >= static_cast<unsigned long long>(count)) return 6;
  PopplerPage* page = poppler_document_get_page(document, static_cast<int>(index));
  if (page == nullptr) return 6;

  double width = 0, height = 0;
  poppler_page_get_size(page, &width, &height);
  double scale = std::min(kMaxWidth / std::max(width, 1.0), kMaxHeight / std::max(height, 1.0));
  scale = std::min(scale, 2.0);
  const unsigned w = pixels(width, scale, kMaxWidth);
  const unsigned h = pixels(height, scale, kMaxHeight);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return 7;
  cairo_t* cr = cairo_create(surface);
  // Paper is white: a page drawn on a transparent surface would show the page's background through it.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, w / std::max(width, 1.0), h / std::max(height, 1.0));
  poppler_page_render(page, cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (!drawn) return 7;

  const auto n = static_cast<std::uint32_t>(count);
  const char header[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                          static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  if (!write_all(header, sizeof header)) return 8;
  if (cairo_surface_write_to_png_stream(surface, write_png, nullptr) != CAIRO_STATUS_SUCCESS) return 8;
  cairo_surface_destroy(surface);
  g_object_unref(page);
  g_object_unref(document);
  return 0;
}
