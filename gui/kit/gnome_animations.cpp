/*
 * Opens the GNOME interface settings only after checking that the schema and its enable-animations
 * key are installed. The key is read on each call. At most one GLib signal handler is connected,
 * and its user data is the heap-held State, so a later onChange() swaps the callback without
 * reconnecting. The destructor disconnects that handler before dropping the settings reference.
 */
#include <gio/gio.h>

#include "gui/kit/gnome_animations.h"

namespace zulmo {

struct GnomeAnimations::State {
  GSettings* settings = nullptr;
  gulong handler = 0;
  std::function<void()> changed;
};

std::unique_ptr<GnomeAnimations> GnomeAnimations::open() {
  // g_settings_new() aborts on a missing schema, so look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return nullptr;
  const bool hasKey = g_settings_schema_has_key(schema, "enable-animations");
  // The schema is only needed for the key check; the settings object is then made from the schema
  // id.
  g_settings_schema_unref(schema);
  if (!hasKey) return nullptr;
  std::unique_ptr<GnomeAnimations> result(new GnomeAnimations);
  result->state_ = std::make_unique<State>();
  result->state_->settings = g_settings_new("org.gnome.desktop.interface");
  return result;
}

GnomeAnimations::~GnomeAnimations() {
  if (!state_) return;
  if (state_->handler != 0) g_signal_handler_disconnect(state_->settings, state_->handler);
  g_object_unref(state_->settings);
}

bool GnomeAnimations::enabled() const {
  return g_settings_get_boolean(state_->settings, "enable-animations") != FALSE;
}

void GnomeAnimations::onChange(std::function<void()> changed) {
  state_->changed = std::move(changed);
  // A handler already connected reads state->changed at each signal, so replacing the callback is
  // enough.
  if (state_->handler != 0) return;
  state_->handler = g_signal_connect(state_->settings, "changed::enable-animations",
                                     G_CALLBACK(+[](GSettings*, gchar*, gpointer data) {
                                       auto* state = static_cast<State*>(data);
                                       if (state->changed) state->changed();
                                     }),
                                     state_.get());
}

}  // namespace zulmo
