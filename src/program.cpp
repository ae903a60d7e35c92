/*
 * Start-up support for both hosts: the application context is built on a thread of its own with an
 * 8 MiB stack and joined before use, portable mode is decided by a flag file beside the
 * executable, and the managed states are registered in a fixed order. prepare_context removes old
 * temporary folders first, then finds the executable and the portable data folder. Only when both
 * succeed does it store that folder, process-wide and in the context.
 */
#include "program.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "license.h"
#include "scan/media/clip.h"
#include "scan/scanner.h"
#include "scan/utilities/inspector.h"
#include "startup.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/temp_folders.h"

namespace brenza {

namespace {

// Shared between the caller and the build thread. The caller reads context and error only after
// pthread_join, so no lock is needed.
struct BuildJob {
  std::span<const pages::PageEntry> pages;
  std::unique_ptr<config::AppContext> context;
  std::string error;
};

// Catches every exception, since one escaping a pthread start routine would end the process. A
// failure leaves context null and error set.
void* build_job(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  try {
    job->context = std::make_unique<config::AppContext>(config::build_app_context(job->pages));
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "error desconocido";
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<config::AppContext> build_context_on_own_thread(std::span<const pages::PageEntry> pages) {
  BuildJob job;
  job.pages = pages;
  pthread_attr_t attr;
  pthread_t thread;
  int rc = pthread_attr_init(&attr);
  // 8u << 20 is 8,388,608 bytes (8 MiB). Each step runs only while rc is 0, so rc holds the first
  // failing step's code.
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, 8u << 20);
  if (rc == 0) rc = pthread_create(&thread, &attr, build_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "Tarvik Brenza: no se pudo iniciar el hilo de configuración: %s\n",
                 system_error_text(rc).c_str());
    return nullptr;
  }
  // Joining before job is read keeps the stack-held BuildJob alive for the thread's whole run and
  // makes its results visible here.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "Tarvik Brenza: no se pudo crear la configuración: %s\n", job.error.c_str());
  }
  return std::move(job.context);
}

Result<fs::path> executable_path() { return platform::running_executable(); }

Result<std::optional<fs::path>> locate_portable_data(const fs::path& exe) {
  fs::path folder = exe.parent_path();
  // A path without both a parent and a filename, such as "/" or a bare "app", gives no folder to
  // look for the flag in.
  if (folder.empty() || !exe.has_filename()) return Error::message("No se encontró la carpeta de Brenza.");
  auto flag = platform::entry_kind(folder / "portable.flag");
  if (!flag) return flag.error();
  if (*flag == platform::EntryKind::missing) return std::optional<fs::path>();
  // A folder or a link named portable.flag is refused. Any other entry kind that exists turns
  // portable mode on.
  if (*flag == platform::EntryKind::folder || *flag == platform::EntryKind::link) {
    return Error::message("El indicador del modo portable no es válido.");
  }
  auto checked = platform::check_no_reparse_ancestors(folder);
  if (!checked) return checked.error();
  fs::path datos = folder / "Datos";
  if (auto made = platform::make_folder(datos, 0755); !made) {
    return Error::message("Extrae la versión portable en una carpeta donde puedas escribir. " +
                          made.error().display());
  }
  // Datos is checked again after it is made, and the canonical path returned by that check is what
  // the caller stores.
  auto canonical = platform::check_no_reparse_ancestors(datos);
  if (!canonical) return canonical.error();
  return std::optional<fs::path>(*canonical);
}

std::string fatal_startup_text(const std::string& error, bool with_hint) {
  std::string text = "No se pudo abrir Tarvik Brenza.\n\n" + error;
  if (with_hint) {
    text += "\n\nComprueba que WebKitGTK esté instalado. Si usas el ZIP portable, extráelo en una carpeta con "
            "permisos de escritura.";
  }
  return text;
}

Result<void> prepare_context(config::AppContext& context) {
  // What a killed run left in the temporary folder goes; what another running copy holds stays, and a folder
  // an older build may still be writing a clip into stays for twice the longest a clip may take.
  platform::remove_abandoned_temp_folders(scan::media::kClipFolderPrefix,
                                          std::chrono::seconds(2 * scan::media::kClipTimeoutSeconds));
  auto exe = executable_path();
  if (!exe) return exe.error();
  auto portable = locate_portable_data(*exe);
  if (!portable) return portable.error();
  if (*portable) {
    platform::set_portable_data_folder(**portable);
    context.data_base = **portable;
  }
  return {};
}

void register_states(App& app) {
  // In their fixed order: the scanner, the inspector, the start-up handshake, the consent.
  app.manage(std::make_unique<scan::Scanner>());
  app.manage(std::make_unique<scan::utilities::Inspector>());
  app.manage(std::make_unique<startup::Startup>());
  app.manage(std::make_unique<license::License>());
}

}  // namespace brenza
