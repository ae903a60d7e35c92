// Drag and drop on the main window: caught on the GTK side of the view (the page never handles the
// system's drop itself) and reported to the page as the "drag-drop" event with a `type` of enter, over,
// drop or leave, the dragged paths on enter and drop, and the pointer position.
#include "platform/paths.h"
#include "shell/gtk/desktop.h"

namespace brenza::desktop {

inline constexpr const char* kDragEvent = "drag-drop";

namespace {

// The only target asked for when requesting a drag's data, matching the single target the view
// accepts below.
GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

OrderedJson position(int x, int y) {
  OrderedJson p;
  p["x"] = x;
  p["y"] = y;
  return p;
}

// Turns the selection's URI list into display paths; a URI that g_filename_from_uri cannot map to
// a local file name is skipped, so the array may be shorter than the list, or empty when the
// selection holds no URIs.
OrderedJson dropped_paths(GtkSelectionData* data) {
  OrderedJson paths = OrderedJson::array();
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
    if (file != nullptr) paths.push_back(platform::display_path(file));
    g_free(file);
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

void Desktop::emit_drag(const std::string& payload_json) { emit_event("main", kDragEvent, payload_json); }

void Desktop::watch_drops(Window& window) {
  // Every handler below gets this one Drag as its data, so they share and reset the same state.
  drag_ = std::make_unique<Drag>();
  drag_->owner = this;
  GtkWidget* view = GTK_WIDGET(window.view);
  // Only lists of files and folders are accepted; the view's own handling of drops is replaced.
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // With no default behaviour set, the handlers themselves must report status, ask for the data
  // and finish the drop.
  gtk_drag_dest_set(view, GtkDestDefaults(0), targets, 1, GDK_ACTION_COPY);

  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                  gpointer data) -> gboolean {
                     auto* drag = static_cast<Drag*>(data);
                     // A motion after a leave means the pointer came back within 50 ms. Cancelling
                     // that pending leave keeps the drag's state, so the page sees no leave and
                     // enter pair.
                     if (drag->pending_leave != 0) {
                       g_source_remove(drag->pending_leave);
                       drag->pending_leave = 0;
                     }
                     drag->x = x;
                     drag->y = y;
                     // On the first motion the paths are not yet known, so the data is asked for
                     // and "enter" is reported when it arrives. Until then, motions report
                     // nothing, because "over" waits for `entered`.
                     if (!drag->inside) {
                       drag->inside = true;
                       gtk_drag_get_data(widget, context, uri_list(), time);
                     } else if (drag->entered) {
                       OrderedJson payload;
                       payload["type"] = "over";
                       payload["position"] = position(x, y);
                       drag->owner->emit_drag(payload.dump());
                     }
                     // Copy is offered on every motion, so the drop is accepted anywhere on the
                     // view.
                     gdk_drag_status(context, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   drag_.get());

  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                  gpointer data) -> gboolean {
                     auto* drag = static_cast<Drag*>(data);
                     // Marks the coming data as the drop's, so drag-data-received reports "drop"
                     // rather than "enter", and a leave timer already running ends without
                     // reporting.
                     drag->dropping = true;
                     drag->x = x;
                     drag->y = y;
                     gtk_drag_get_data(widget, context, uri_list(), time);
                     return TRUE;
                   }),
                   drag_.get());

  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                  guint, guint time, gpointer data) {
                     auto* drag = static_cast<Drag*>(data);
                     // Keeps the view's own handler from receiving the data.
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     OrderedJson payload;
                     if (drag->dropping) {
                       payload["type"] = "drop";
                       payload["paths"] = dropped_paths(selection);
                       payload["position"] = position(drag->x, drag->y);
                       drag->owner->emit_drag(payload.dump());
                       // The drop is finished as a success without deleting anything at the
                       // source. The state is then reset, keeping only its owner, so the next drag
                       // starts fresh.
                       gtk_drag_finish(context, TRUE, FALSE, time);
                       *drag = Drag{drag->owner};
                     } else if (!drag->entered && drag->inside) {
                       drag->entered = true;
                       payload["type"] = "enter";
                       payload["paths"] = dropped_paths(selection);
                       payload["position"] = position(drag->x, drag->y);
                       drag->owner->emit_drag(payload.dump());
                     }
                   }),
                   drag_.get());

  // GTK reports a leave before every drop too, so the leave is reported only if no drop follows at once.
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
                     auto* drag = static_cast<Drag*>(data);
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     // Only one leave timer runs at a time.
                     if (drag->pending_leave != 0) return;
                     // If drag-drop arrives within the 50 ms, `dropping` is set and the timer ends
                     // silently. If a motion arrives, the timer is removed. Otherwise the state
                     // resets, and "leave" is reported only when "enter" had been.
                     drag->pending_leave = g_timeout_add(50, +[](gpointer d) -> gboolean {
                       auto* state = static_cast<Drag*>(d);
                       state->pending_leave = 0;
                       if (state->dropping) return G_SOURCE_REMOVE;
                       const bool was_entered = state->entered;
                       *state = Drag{state->owner};
                       if (was_entered) state->owner->emit_drag(R"({"type":"leave"})");
                       return G_SOURCE_REMOVE;
                     }, data);
                   }),
                   drag_.get());
}

// Removes the view as a drop destination, so drags over it are no longer accepted.
void Desktop::refuse_drops(Window& window) { gtk_drag_dest_unset(GTK_WIDGET(window.view)); }

}  // namespace brenza::desktop
