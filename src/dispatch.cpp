/*
 * Routes each named command call to its body through one table: kTable gives every command its
 * calling window, its consent gate and where its body runs, and find_command searches it by exact
 * name. dispatch_command takes a call, here after license::terms_gate has let it through. It
 * either hands the call to a handler that chooses its own thread, runs the body at once on the
 * calling thread through guarded, or moves the call into run_on_pool. guarded is the shared
 * wrapper that builds Args and turns anything thrown into a rejection, so a body's outcome always
 * ends as a Reply.
 */
#include "dispatch.h"

#include <memory>

#include "drives.h"
#include "history.h"
#include "license.h"
#include "scan/file_actions.h"
#include "scan/media/clip_command.h"
#include "scan/preview/compare.h"
#include "scan/preview/preview.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/restore.h"
#include "scan/results.h"
#include "scan/review.h"
#include "scan/scanner.h"
#include "scan/utilities/inspector.h"
#include "scan/utilities/open_folder.h"
#include "scan/tree/tree.h"
#include "startup.h"

namespace brenza {

namespace {

// Asks the shell to exit with status 0 and answers null; its row is Open, so it works before
// consent is given.
Reply close_application_command(App& app, const CommandCall&, const Args&) {
  app.shell().request_exit(0);
  return Reply::null();
}

// Which window calls each command, whether it waits for consent, where its body runs.
constexpr CommandEntry kTable[] = {
    {"accept_terms", Caller::Main, Gate::Open, Runs::Ui, license::accept_terms_command},
    {"analysis_history", Caller::Main, Gate::Consent, Runs::Pool, history::analysis_history_command},
    {"cancel_inspection", Caller::Main, Gate::Consent, Runs::Ui, scan::utilities::cancel_inspection_command},
    {"change_review_folders", Caller::Main, Gate::Consent, Runs::Pool, scan::change_review_folders_command},
    {"check_folders", Caller::Main, Gate::Consent, Runs::Pool, drives::check_folders_command},
    {"close_application", Caller::Main, Gate::Open, Runs::Ui, close_application_command},
    {"compare_copies", Caller::Main, Gate::Consent, Runs::Own, nullptr, scan::preview::compare_copies_handler},
    {"control_scan", Caller::Main, Gate::Consent, Runs::Ui, scan::control_scan_command},
    {"finish_startup", Caller::Main, Gate::Open, Runs::Own, nullptr, startup::finish_startup_handler},
    {"inspect", Caller::Main, Gate::Consent, Runs::Pool, scan::utilities::inspect_command},
    {"inspection_progress", Caller::Main, Gate::Consent, Runs::Ui, scan::utilities::inspection_progress_command},
    {"list_drives", Caller::Main, Gate::Consent, Runs::Pool, drives::list_drives_command},
    {"list_folder_children", Caller::Main, Gate::Consent, Runs::Pool, scan::tree::list_folder_children_command},
    {"list_quarantine", Caller::Main, Gate::Consent, Runs::Pool, scan::quarantine::list_quarantine_command},
    {"media_clip", Caller::Main, Gate::Consent, Runs::Pool, scan::media::media_clip_command},
    {"open_inspected_folder", Caller::Main, Gate::Consent, Runs::Pool, scan::utilities::open_inspected_folder_command},
    {"preview_file", Caller::Main, Gate::Consent, Runs::Pool, scan::preview::preview_file_command},
    {"quarantine_file", Caller::Main, Gate::Consent, Runs::Pool, scan::quarantine_file_command},
    {"recycle_file", Caller::Main, Gate::Consent, Runs::Pool, scan::recycle_file_command},
    {"restore_quarantine", Caller::Main, Gate::Consent, Runs::Pool, scan::quarantine::restore_quarantine_command},
    {"review_scope", Caller::Main, Gate::Consent, Runs::Pool, scan::review_scope_command},
    {"scan_files", Caller::Main, Gate::Consent, Runs::Pool, scan::scan_files_command},
    {"scan_results", Caller::Main, Gate::Consent, Runs::Pool, scan::scan_results_command},
    {"scan_status", Caller::Main, Gate::Consent, Runs::Ui, scan::scan_status_command},
    {"splash_painted", Caller::Splash, Gate::Open, Runs::Ui, startup::splash_painted_command},
    {"start_scan", Caller::Main, Gate::Consent, Runs::Ui, scan::start_scan_command},
    {"terms_status", Caller::Main, Gate::Open, Runs::Ui, license::terms_status_command},
};

// Runs a body with the guard every command shares: an argument failure rejects with its text, an
// unexpected exception with the failed-job text.
Reply guarded(App& app, const CommandCall& call, CommandBody body) {
  // Args is built inside the try, so a failure while building it becomes a rejection just like a
  // failure of the body.
  try {
    Args args(call.name, call.args);
    return body(app, call, args);
  } catch (const ArgumentError& e) {
    return Reply::reject(e.text());
  } catch (const std::exception& e) {
    return Reply::reject(failed_job_text(e.what()));
  } catch (...) {
    // A thrown value that is not a std::exception carries no text, so a fixed Spanish text is used
    // instead.
    return Reply::reject(failed_job_text("error desconocido"));
  }
}

}  // namespace

// Prefixes the reason with the Spanish failed-job sentence; for what = "sin memoria" the text
// reads "La tarea en segundo plano no terminó: sin memoria".
std::string failed_job_text(std::string_view what) {
  return "La tarea en segundo plano no terminó: " + std::string(what);
}

void run_on_pool(App& app, CommandCall&& call, CommandBody body) {
  // The call moves into a shared_ptr so the job lambda owns it until the job runs; if submit
  // throws, held is still valid for the reply in the catch.
  auto held = std::make_shared<CommandCall>(std::move(call));
  try {
    // app is captured by reference, so the App must outlive every submitted job.
    app.pool().submit([&app, held, body] {
      Reply reply = guarded(app, *held, body);
      // The reply sink is moved out of the held call and posted, with the Reply, to the main
      // thread, where it is invoked there and not on the pool thread.
      app.post_to_main([sink = std::move(held->reply), reply = std::move(reply)]() mutable { sink(std::move(reply)); });
    });
  } catch (const std::exception& e) {
    // No thread for the job: the call is answered here, on the main thread, and the job never runs.
    held->reply(Reply::reject(failed_job_text(e.what())));
  }
}

// A view of kTable's static storage, valid for the whole run.
std::span<const CommandEntry> command_table() { return kTable; }

// Linear search comparing whole names exactly: "Scan_files" or "scan" find nothing, and the first
// row with a matching name wins.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kTable) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool dispatch_command(App& app, CommandCall&& call) {
  const CommandEntry* entry = find_command(call.name);
  // An unknown name leaves the call untouched and unreplied; the caller decides what to send.
  if (entry == nullptr) return false;
  if (entry->runs == Runs::Own) {
    // Own rows carry a null body, so only the handler is called and it alone must reply.
    entry->handler(app, std::move(call));
  } else if (entry->runs == Runs::Ui) {
    // Ui bodies run synchronously on the calling thread; the reply is sent before dispatch
    // returns.
    Reply reply = guarded(app, call, entry->body);
    call.reply(std::move(reply));
  } else {
    // Every remaining Runs value is Pool; the call has been moved away and must not be used after
    // this.
    run_on_pool(app, std::move(call), entry->body);
  }
  return true;
}

}  // namespace brenza
