// Previews and copy comparisons through the commands, on a finished analysis: the reply's layout, kinds by
// signature and extension, text encodings, size limits, thumbnails, PDF pages rendered by the child
// renderer, and the refusals for files that changed or left the results.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <fstream>

#include "actions_fixture.h"
#include "scan/preview/format.h"
#include "scan/preview/pdf.h"

namespace brenza::scan::preview {
namespace {

using test::read_file;

// The eight-byte signature every PNG file starts with. Tests use it to open fake image files and
// to check that a rendered PDF page comes back as a PNG.
const std::string kPng("\x89PNG\r\n\x1A\n", 8);
// Rejection texts are compared word for word. outcome puts "!" in front of them so a refusal can
// never equal the bytes of a successful reply.
const std::string kChanged = "El archivo cambió o el sistema impide leerlo. Vuelve a analizarlo si cambió.";
const std::string kEncoding =
    "No se reconoce la codificación del texto. Se admite UTF-8 y UTF-16 con marca de orden.";
const std::string kFormat = "La vista previa no está disponible para este formato.";
const std::string kPdfFailedText = "El sistema no pudo mostrar esta página del PDF. Puede estar protegido o dañado.";

// Builds the six-byte prefix of a successful preview reply: the kind byte, the truncated flag
// byte, then the page count as four little-endian bytes. For example, kind 2, not truncated, 3
// pages gives 02 00 03 00 00 00.
std::string header(int kind, int truncated, std::uint32_t pages = 0) {
  std::string h{static_cast<char>(kind), static_cast<char>(truncated)};
  // Byte i takes bits 8i to 8i+7, so the lowest byte comes first.
  for (int i = 0; i < 4; ++i) h += static_cast<char>((pages >> (8 * i)) & 0xFF);
  return h;
}

// Reads four bytes starting at `at` as an unsigned big-endian number. The PDF test uses it for the
// width and height fields of the PNG header.
std::uint32_t big_endian_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Casting to uint8_t first stops a byte of 0x80 or more from sign-extending and setting the high
  // bits of v.
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

// A file of `size` bytes that starts with `start` and is otherwise a hole (nothing written to the disk).
void put_sparse(const fs::path& path, const std::string& start, std::uint64_t size) {
  test::write_file(path, start);
  // Extending with truncate leaves a hole that reads as zeros, so files of 20 to 64 MiB cost no
  // disk space. `size` must be at least start.size(), or the start would be cut.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// A PDF document made by cairo: one page per size, in points.
std::string make_pdf(const std::vector<std::pair<double, double>>& pages) {
  std::string bytes;
  // Cairo writes the document in chunks. This callback appends each chunk to the string passed as
  // the closure.
  auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  // The first page's size is given here, so `pages` must not be empty.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write, &bytes, pages[0].first, pages[0].second);
  cairo_t* cr = cairo_create(surface);
  for (const auto& [w, h] : pages) {
    // The size is set before anything is drawn on the page, so each page gets its own size.
    cairo_pdf_surface_set_size(surface, w, h);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_rectangle(cr, 10, 10, w / 2, h / 2);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing the surface flushes the last output through the callback. `bytes` is only a complete
  // document after this call.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return bytes;
}

class Preview : public test::ActionsTest {
 protected:
  // Each test starts with two equal files under par and an empty aparte folder, which holds the
  // files that test creates.
  Preview() {
    put("par/uno.bin", "pareja");
    put("par/dos.bin", "pareja");
    fs::create_directories(dir_.path() / "aparte");
  }

  fs::path aside(const std::string& name) const { return dir_.path() / "aparte" / name; }

  // A finished analysis whose groups are, for each file, that file (id 0) and a partner (id 1).
  std::uint64_t publish_each(const std::vector<fs::path>& files) {
    // One partner is shared by every group and written only once. Its content never matters,
    // because previews ask for file 0 by default.
    const fs::path partner = aside("pareja.bin");
    if (!fs::exists(partner)) test::write_file(partner, "x");
    std::vector<ResultGroup> groups;
    for (const auto& file : files) {
      ResultGroup group;
      group.files = {test::result_file_of(file, 0), test::result_file_of(partner, 1)};
      group.bytes = group.files[0].stamp.size;
      groups.push_back(std::move(group));
    }
    // The result has one group per path, in order. Tests rely on group g being files[g].
    return publish(std::move(groups), files.size());
  }

  Reply preview(std::uint64_t id, std::uint64_t group, Json extra = Json::object()) {
    // update merges `extra` over these defaults, replacing keys that are already there. For
    // example, {{"page", 7}} replaces page 0.
    Json args{{"id", id}, {"group", group}, {"file", 0}, {"page", 0}};
    args.update(extra);
    return call("preview_file", args);
  }

  // The reply's bytes on success, or its rejection text prefixed with "!".
  std::string outcome(std::uint64_t id, std::uint64_t group, Json extra = Json::object()) {
    Reply reply = preview(id, group, std::move(extra));
    if (reply.kind == Reply::Kind::Bytes) return reply.body;
    EXPECT_EQ(reply.kind, Reply::Kind::Rejection);
    return "!" + reply.body;
  }
};

TEST_F(Preview, TextsAreDecodedOrRefusedByTheirEncoding) {
  // A BOM, 65,534 UTF-16LE units and a four-byte surrogate pair make 131,074 bytes. The
  // 131,072-byte cut falls between the two halves of the pair. The expected reply shows the
  // half-pair becoming the replacement character and the reply marked truncated, whereas a lone
  // surrogate inside the text (suelto.yaml) is refused.
  const std::string lead_cut = "\xFF\xFE" + [] {
    std::string units;
    for (int i = 0; i < 65'534; ++i) units += std::string("a\0", 2);
    return units;
  }() + std::string("\x3D\xD8\x00\xDE", 4);
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;  // reply bytes, or "!" and the rejection
  };
  // Text is kind 1 and is served as UTF-8, with any BOM removed and UTF-16 converted. The limit is
  // 131,072 bytes of output: justo fits exactly, largo loses one byte, and cortado drops its whole
  // final two-byte ñ rather than splitting it. Odd UTF-16 lengths, NUL bytes in UTF-8, invalid or
  // Latin-1 bytes, and UTF-16 without a BOM are all refused. NULs inside UTF-16 are kept, and the
  // extension's case does not matter.
  const std::vector<Case> cases = {
      {"hola.txt", "hola, ñandú", header(1, 0) + "hola, ñandú"},
      {"vacio.txt", "", header(1, 0)},
      {"bom.csv", "\xEF\xBB\xBF" "a;b", header(1, 0) + "a;b"},
      {"le.log", std::string("\xFF\xFEh\0\xF1\0", 6), header(1, 0) + "hñ"},
      {"be.ini", std::string("\xFE\xFF\0h\0\xF1", 6), header(1, 0) + "hñ"},
      {"marca.md", "\xFF\xFE", header(1, 0)},
      {"nul16.xml", std::string("\xFF\xFE" "a\0\0\0", 6), header(1, 0) + std::string("a\0", 2)},
      {"astral.yml", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), header(1, 0) + "\xF0\x9F\x98\x80"},
      {"impar.json", std::string("\xFF\xFE" "a\0b", 5), "!" + kEncoding},
      {"suelto.yaml", std::string("\xFF\xFE\x00\xD8" "a\0", 6), "!No se pudo leer el texto UTF-16."},
      {"nul8.txt", std::string("a\0b", 3), "!" + kEncoding},
      {"roto.txt", "ab\xC3", "!" + kEncoding},
      {"latin.txt", "caf\xE9 ok", "!" + kEncoding},
      {"sin_marca.txt", std::string("h\0o\0", 4), "!" + kEncoding},
      {"MAYUS.TXT", "grande", header(1, 0) + "grande"},
      {"justo.tsv", std::string(131'072, 'a'), header(1, 0) + std::string(131'072, 'a')},
      {"largo.txt", std::string(131'073, 'a'), header(1, 1) + std::string(131'072, 'a')},
      {"cortado.txt", std::string(131'071, 'a') + "ñ", header(1, 1) + std::string(131'071, 'a')},
      {"cortado16.txt", lead_cut, header(1, 1) + std::string(65'534, 'a') + "\xEF\xBF\xBD"},
  };
  std::vector<fs::path> files;
  for (const auto& c : cases) {
    files.push_back(aside(c.name));
    test::write_file(files.back(), c.bytes);
  }
  // File g is written from case g, so group g checks case g.
  const std::uint64_t id = publish_each(files);
  for (std::size_t g = 0; g < cases.size(); ++g) {
    // The page index means nothing for a text.
    EXPECT_EQ(outcome(id, g, {{"page", 7}}), cases[g].expected) << cases[g].name;
  }
}

TEST_F(Preview, SignaturesDecideImagesAndConfirmExtensions) {
  // An ftyp box header shared by the container cases. The extension then decides between video (8)
  // and audio (14).
  const std::string ftyp("\0\0\0\x18" "ftypisom", 12);
  struct Case {
    std::string name;
    std::string bytes;
    int kind;  // 0: refused with the format message
  };
  // The signature decides the kind: a PNG signature is served as PNG even under .jpg or .txt. For
  // ftyp, RIFF and Ogg, both the signature and a matching extension are needed. A known extension
  // with the wrong bytes is refused, and so are a one-byte-different BMP header, an upper-case
  // FLAC tag, and names with no extension after the dot.
  const std::vector<Case> cases = {
      {"foto.jpg", kPng + "resto", 2},
      {"notas.txt", kPng + "resto", 2},
      {"sin_extension", "\xFF\xD8\xFF\xE0 jpeg", 3},
      {"anim.gif", "GIF89a....", 4},
      {"vieja.gif", "GIF87a....", 4},
      {"foto.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), 5},
      {"mapa.bmp", std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18), 6},
      {"falso.bmp", std::string("BM\x46\0\0\0\1\0\0\0\x36\0\0\0\x28\0\0\0", 18), 0},
      {"imagen.png", "no es una imagen", 0},
      {"clip.mp4", ftyp + "datos", 8},
      {"CLIP.MOV", ftyp + "datos", 8},
      {"clip.m4v", ftyp + "datos", 8},
      {"clip.mp4", "sin cabecera de contenedor", 0},
      {"voz.m4a", ftyp + "datos", 14},
      {"clip.webm", "\x1A\x45\xDF\xA3 datos", 9},
      {"tema.mp3", "ID3\x04 datos", 10},
      {"TEMA.MP3", "\xFF\xFB\x90 datos", 10},
      {"ruido.mp3", std::string("\xFF\x10 datos", 7), 0},
      {"sonido.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), 11},
      {"sonido.wav", std::string("RIFF\x10\0\0\0AVI fmt ", 16), 0},
      {"tema.ogg", "OggS datos", 12},
      {"tema.opus", "OggS datos", 12},
      {"tema.oga", "OggS datos", 12},
      {"tema.flac", "fLaC datos", 13},
      {"tema.flac", "FLAC datos", 0},
      {"doc.pdf", "no es un pdf", 0},
      {".txt", "oculto sin extensión", 0},
      {"nombre.", "termina en punto", 0},
      {"carta.docx", "PK\x03\x04", 0},
  };
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each file gets its own numbered folder because several cases share a name, such as clip.mp4,
    // sonido.wav and tema.flac.
    fs::create_directories(aside(std::to_string(i)));
    files.push_back(aside(std::to_string(i)) / cases[i].name);
    test::write_file(files.back(), cases[i].bytes);
  }
  const std::uint64_t id = publish_each(files);
  for (std::size_t g = 0; g < cases.size(); ++g) {
    // A served file is the header followed by its bytes unchanged. The page index of 3 is ignored
    // for formats other than PDF.
    const std::string expected = cases[g].kind == 0 ? "!" + kFormat : header(cases[g].kind, 0) + cases[g].bytes;
    EXPECT_EQ(outcome(id, g, {{"page", 3}}), expected) << cases[g].name << " " << g;
  }
}

TEST_F(Preview, SizeLimitsAndThumbnails) {
  const std::uint64_t mib = 1 << 20;
  struct Case {
    std::string name;
    std::string start;
    std::uint64_t size;
    Json extra;
    std::string refusal;  // empty: served whole
  };
  // Limits are 20 MiB for images, 32 for PDF and 64 for audio and video; a file at exactly the
  // limit is served. A thumbnail is given only for images of at most 1 MiB. A null thumbnail
  // counts as absent, so a 1 MiB + 1 image is served whole. An unknown format gets the format
  // message before any thumbnail check.
  const std::vector<Case> cases = {
      {"justo.png", kPng, 20 * mib, Json::object(), ""},
      {"grande.png", kPng, 20 * mib + 1, Json::object(), "Este archivo supera el límite de vista previa de 20 MiB."},
      {"grande.pdf", "%PDF-1.4\n", 32 * mib + 1, Json::object(), "Este archivo supera el límite de vista previa de 32 MiB."},
      {"grande.mp3", "ID3", 64 * mib + 1, Json::object(), "Este archivo supera el límite de vista previa de 64 MiB."},
      {"grande.webm", "\x1A\x45\xDF\xA3", 64 * mib + 1, Json::object(), "Este archivo supera el límite de vista previa de 64 MiB."},
      {"mini.png", kPng, mib, {{"thumbnail", true}}, ""},
      {"mini_nula.png", kPng, mib + 1, {{"thumbnail", nullptr}}, ""},
      {"mini_grande.png", kPng, mib + 1, {{"thumbnail", true}}, "Miniatura no disponible."},
      {"mini.txt", "texto", 5, {{"thumbnail", true}}, "Miniatura no disponible."},
      {"mini.pdf", "%PDF-1.4\n", 100, {{"thumbnail", true}}, "Miniatura no disponible."},
      {"mini.mp4", std::string("\0\0\0\x18" "ftypisom", 12), 100, {{"thumbnail", true}}, "Miniatura no disponible."},
      {"mini.doc", "nada", 100, {{"thumbnail", true}}, kFormat},
  };
  std::vector<fs::path> files;
  for (const auto& c : cases) {
    files.push_back(aside(c.name));
    put_sparse(files.back(), c.start, c.size);
  }
  const std::uint64_t id = publish_each(files);
  for (std::size_t g = 0; g < cases.size(); ++g) {
    const std::string got = outcome(id, g, cases[g].extra);
    if (cases[g].refusal.empty()) {
      // Every served case is a PNG served whole, so the reply is the six header bytes plus the
      // file. The ASSERT stops the test before substr runs on a short reply.
      ASSERT_EQ(got.size(), cases[g].size + 6) << cases[g].name;
      EXPECT_EQ(got.substr(0, 6), header(2, 0)) << cases[g].name;
      EXPECT_EQ(got.substr(6), read_file(files[g])) << cases[g].name;
    } else {
      EXPECT_EQ(got, "!" + cases[g].refusal) << cases[g].name;
    }
  }
}

TEST_F(Preview, PdfPagesAreRenderedWithThePageCount) {
  const fs::path document = aside("tres.pdf");
  // Three pages: 612 × 792, 842 × 595 and a tiny 0.5 × 0.5.
  test::write_file(document, make_pdf({{612, 792}, {842, 595}, {0.5, 0.5}}));
  const fs::path damaged = aside("roto.pdf");
  const std::string whole = read_file(document);
  // A valid-looking PDF header followed by junk.
  test::write_file(damaged, "%PDF-1.7\n" + std::string(200, '\x7F'));
  const fs::path cut = aside("cortado.pdf");
  // The first third of the valid document, so its page structures are cut off.
  test::write_file(cut, whole.substr(0, whole.size() / 3));
  const std::uint64_t id = publish_each({document, damaged, cut});

  struct Case {
    std::uint32_t page;
    std::uint32_t width, height;
  };
  // Letter at twice its size; A4 landscape fitted to 1300 pixels wide; a tiny page enlarged only twofold.
  const double landscape = std::min(1300.0 / 842, 1600.0 / 595);
  const Case fitted{1, static_cast<std::uint32_t>(842 * landscape), static_cast<std::uint32_t>(595 * landscape)};
  // 842 × landscape may come out just under 1300 in floating point, and truncation then gives
  // 1299, so only a lower bound is checked.
  EXPECT_GE(fitted.width, 1299u);
  EXPECT_EQ(fitted.height, 918u);
  for (const Case c : {Case{0, 1224, 1584}, fitted, Case{2, 1, 1}}) {
    const std::string got = outcome(id, 0, {{"page", c.page}, {"thumbnail", false}});
    ASSERT_GT(got.size(), 30u) << got;
    // Each page reply carries the whole document's page count, 3, with kind 2 (PNG).
    EXPECT_EQ(got.substr(0, 6), header(2, 0, 3)) << c.page;
    EXPECT_EQ(got.substr(6, 8), kPng);
    // In a PNG, the width sits at byte 16 and the height at byte 20, after the signature and the
    // chunk header. Here the six reply-header bytes come first.
    EXPECT_EQ(big_endian_at(got, 6 + 16), c.width) << c.page;
    EXPECT_EQ(big_endian_at(got, 6 + 20), c.height) << c.page;
  }
  // Page 3 is one past the last page. The largest u32 is refused the same way, as are the damaged
  // and cut documents.
  EXPECT_EQ(outcome(id, 0, {{"page", 3}}), "!" + kPdfFailedText);
  EXPECT_EQ(outcome(id, 0, {{"page", 4'294'967'295u}}), "!" + kPdfFailedText);
  EXPECT_EQ(outcome(id, 1), "!" + kPdfFailedText);
  EXPECT_EQ(outcome(id, 2), "!" + kPdfFailedText);
  // A negative page fails argument parsing before the command runs. The test therefore calls
  // directly and checks only the body text.
  EXPECT_EQ(call("preview_file", {{"id", id}, {"group", 0}, {"file", 0}, {"page", -1}}).body,
            "invalid args `page` for command `preview_file`: invalid value: integer `-1`, expected u32");
}

TEST_F(Preview, FilesThatChangedOrLeftTheResultsAreRefused) {
  for (auto name : {"editado.txt", "sustituido.txt", "enlazado.txt", "movido.txt", "solo.txt", "oculto/x.txt"}) {
    fs::create_directories(aside(name).parent_path());
    test::write_file(aside(name), "contenido");
  }
  const std::uint64_t id = publish_each({aside("editado.txt"), aside("sustituido.txt"), aside("enlazado.txt"),
                                         aside("movido.txt"), aside("solo.txt"), aside("oculto/x.txt")});
  {
    // Appending changes the size, so group 0 is refused as changed.
    std::ofstream(aside("editado.txt"), std::ios::app) << "más";
  }
  // A second name for the same file is enough for group 2 to be refused as changed, although its
  // bytes are the same.
  fs::create_hard_link(aside("enlazado.txt"), aside("enlace.txt"));
  fs::create_directories(aside("nuevo"));
  // After the move nothing is at the recorded path, so group 3 gets kChanged.
  fs::rename(aside("movido.txt"), aside("nuevo/movido.txt"));
  {
    // The published results are edited under results_lock, the same lock that guards
    // result_groups.
    auto state = *find_scan(app_.state<Scanner>(), id);
    std::lock_guard lock(state->results_lock);
    // Group 4 is left with one member, and its preview is then refused as no longer in the
    // results.
    state->result_groups[4].files.pop_back();
    // Another file with the same size and times at the path: here, a record of another inode.
    state->result_groups[1].files[0].file_index += 1;
  }
  // Excluding the oculto folder from review makes group 5 refused with the excluded-folder text.
  // The command answers "null" on success.
  EXPECT_EQ(text("change_review_folders", {{"id", id}, {"add", {aside("oculto").string()}}, {"remove", Json::array()}}),
            "null");

  EXPECT_EQ(outcome(id, 0), "!" + kChanged);
  EXPECT_EQ(outcome(id, 1), "!El archivo cambió desde el análisis.");
  EXPECT_EQ(outcome(id, 2), "!El archivo cambió desde el análisis.");
  EXPECT_EQ(outcome(id, 3), "!" + kChanged);
  EXPECT_EQ(outcome(id, 4), "!El archivo ya no está en los resultados.");
  EXPECT_EQ(outcome(id, 5), "!Esta carpeta está excluida de la revisión.");
  // Only groups 0 to 5 exist, so group 6 gets the same text as a removed member. So do file 5 of a
  // two-member group and, below, an unknown analysis id, each with its own text.
  EXPECT_EQ(outcome(id, 6), "!El archivo ya no está en los resultados.");
  EXPECT_EQ(call("preview_file", {{"id", id}, {"group", 0}, {"file", 5}, {"page", 0}}).body,
            "El archivo ya no está en los resultados.");
  EXPECT_EQ(call("preview_file", {{"id", id + 100}, {"group", 0}, {"file", 0}, {"page", 0}}).body,
            "Este análisis ya no está disponible.");
}

TEST(PdfRenderer, ARendererThatFailsOrIsMissingIsAnErrorOfThatPreviewOnly) {
  const std::string document = make_pdf({{612, 792}});
  // A renderer that exits with failure, or one that cannot be started, gives an empty result
  // rather than ending the test process.
  EXPECT_FALSE(render_pdf_page_with("/usr/bin/false", document, 0));
  EXPECT_FALSE(render_pdf_page_with(fs::path(BRENZA_BUILD_DIR) / "no-existe", document, 0));
  // The real renderer answers with the page count and a PNG image.
  auto rendered = render_pdf_page_with(fs::path(BRENZA_BUILD_DIR) / kRendererName, document, 0);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->pages, 1u);
  EXPECT_EQ(sniff_image(rendered->image), PreviewKind::png);
}

// A renderer whose document never finishes arriving uses no processor time: it ends by itself at its
// wall-clock limit, as it must when the program that started it is gone.
TEST(PdfRenderer, ARendererEndsByWallTimeEvenWhenItUsesNoProcessorTime) {
  int document[2];
  ASSERT_EQ(::pipe(document), 0);
  const pid_t renderer = ::fork();
  // The child reads the document on descriptor 3 and discards its output. Descriptors from 4 up
  // are closed, so its only way into the pipe is the read end. If exec fails, exit code 127 shows
  // up as a failed check rather than SIGALRM.
  if (renderer == 0) {
    ::dup2(document[0], 3);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close_range(4, ~0U, 0);
    const std::string path = (fs::path(BRENZA_BUILD_DIR) / kRendererName).native();
    ::execl(path.c_str(), "brenza-pdf-render", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(document[0]);  // the write end stays open: the document never ends
  int status = 0;
  pid_t waited = 0;
  // A bound far above the renderer's own, so that a busy machine cannot fail the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  // Polls with WNOHANG every 200 ms until the child is reaped or the deadline passes.
  while ((waited = ::waitpid(renderer, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // If the child is still running, it is killed and reaped so that no stray process outlives the
  // test.
  if (waited == 0) {
    ::kill(renderer, SIGKILL);
    ::waitpid(renderer, &status, 0);
    ADD_FAILURE() << "the renderer was still running after 150 s";
  } else {
    // Only a child ended by SIGALRM passes, which is how it ends at its wall-clock limit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "status " << status;
  }
  ::close(document[1]);
}

class Compare : public Preview {
 protected:
  // Returns only the body: "true", "false" or the rejection text.
  std::string compare(std::uint64_t id, std::uint64_t group, std::uint64_t left, std::uint64_t right) {
    return call("compare_copies", {{"id", id}, {"group", group}, {"left", left}, {"right", right}}).body;
  }
  // A finished analysis with one group of the two files.
  std::uint64_t pair(const std::string& left, const std::string& right) {
    ResultGroup group;
    group.files = {test::result_file_of(aside(left), 0), test::result_file_of(aside(right), 1)};
    return publish({group}, 1);
  }
};

TEST_F(Compare, AnswersWhetherTwoMembersHoldTheSameBytes) {
  // The two changed copies differ only in their last byte or only in their first byte. Both orders
  // of each pair must give the same answer.
  const std::string big(300'000, 'z');
  std::string last = big, first = big;
  last.back() = 'y';
  first.front() = 'y';
  struct Case {
    std::string left, right;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {big, big, "true"},
      {"", "", "true"},
      {big, last, "false"},
      {big, first, "false"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    test::write_file(aside("i" + std::to_string(i)), cases[i].left);
    test::write_file(aside("d" + std::to_string(i)), cases[i].right);
    const std::uint64_t id = pair("i" + std::to_string(i), "d" + std::to_string(i));
    EXPECT_EQ(compare(id, 0, 0, 1), cases[i].expected) << i;
    EXPECT_EQ(compare(id, 0, 1, 0), cases[i].expected) << i;
  }
}

TEST_F(Compare, RefusesWhatIsNotTwoUnchangedIndependentCopies) {
  // The same file twice, whatever the analysis.
  EXPECT_EQ(compare(999, 7, 3, 3), "Selecciona dos archivos diferentes.");

  // Recorded sizes that differ answer without opening anything, even a deleted file.
  test::write_file(aside("corto"), "abc");
  test::write_file(aside("largo"), "abcd");
  std::uint64_t id = pair("corto", "largo");
  // Recorded sizes of 3 and 4 bytes settle the answer as "false", though largo is already gone.
  fs::remove(aside("largo"));
  EXPECT_EQ(compare(id, 0, 0, 1), "false");

  test::write_file(aside("enlace_a"), "mismo");
  // Both names point at one file, so they are not independent copies and the comparison is
  // refused.
  fs::create_hard_link(aside("enlace_a"), aside("enlace_b"));
  id = pair("enlace_a", "enlace_b");
  EXPECT_EQ(compare(id, 0, 0, 1), "No se pudieron verificar dos copias independientes.");

  // Both changed: the left file's message comes first.
  test::write_file(aside("izq"), "igual");
  test::write_file(aside("der"), "igual");
  id = pair("izq", "der");
  // The extra link marks only der as changed. The append below then changes izq too.
  fs::create_hard_link(aside("der"), aside("der2"));
  EXPECT_EQ(compare(id, 0, 0, 1), "El archivo cambió desde el análisis.");
  { std::ofstream(aside("izq"), std::ios::app) << "!"; }
  // Both files have changed, and the left one's message is returned: izq's size change gives
  // kChanged, while in reverse order der's message comes first.
  EXPECT_EQ(compare(id, 0, 0, 1), kChanged);
  EXPECT_EQ(compare(id, 0, 1, 0), "El archivo cambió desde el análisis.");

  // Member 9 and group 3 do not exist; both get the same refusal.
  EXPECT_EQ(compare(id, 0, 0, 9), "El archivo ya no está en los resultados.");
  EXPECT_EQ(compare(id, 3, 0, 1), "El archivo ya no está en los resultados.");
  // A missing key fails argument parsing, and the message names the key.
  EXPECT_EQ(call("compare_copies", {{"id", id}, {"group", 0}, {"left", 0}}).body,
            "invalid args `right` for command `compare_copies`: command compare_copies missing required key right");
}

}  // namespace
}  // namespace brenza::scan::preview
