/*
 * Keeps GTK's dark flag in step with two sources, the desktop portal and the theme's name. A
 * change in either ends in update(), which asks both afresh instead of trusting what the signal
 * carried, so the order of signals does not matter.
 */
#include "app/gtk/appearance.h"

#include "os/linux/dark_theme.h"
#include "os/linux/session_bus.h"

namespace app {

DarkPreference::DarkPreference() : settings_(gtk_settings_get_default()) {
  // Without default settings the object stays inert: no portal, no signal handler, and nothing for
  // the destructor to disconnect.
  if (settings_ == nullptr) return;
  portal_ = std::make_unique<os::linux_portal::PortalColourScheme>(
      os::linux_bus::session_bus_address(), [this] {
        // From the portal thread: one update on the main thread, however many changes come.
        g_main_context_invoke(
            nullptr,
            [](gpointer self) {
              static_cast<DarkPreference*>(self)->update();
              return G_SOURCE_REMOVE;
            },
            this);
      });
  theme_handler_ =
      g_signal_connect_swapped(settings_, "notify::gtk-theme-name",
                               G_CALLBACK(+[](DarkPreference* self) { self->update(); }), this);
  update();
}

DarkPreference::~DarkPreference() {
  portal_.reset();  // its thread ends first, so no update is queued after this
  if (theme_handler_ != 0) g_signal_handler_disconnect(settings_, theme_handler_);
}

void DarkPreference::update() {
  gchar* theme = nullptr;
  g_object_get(settings_, "gtk-theme-name", &theme, nullptr);
  // The portal's answer wins, and the theme's name decides only when the portal gives none.
  const bool dark =
      portal_->prefers_dark().value_or(os::linux_x11::theme_is_dark(theme != nullptr ? theme : ""));
  g_free(theme);
  gboolean now = FALSE;
  g_object_get(settings_, "gtk-application-prefer-dark-theme", &now, nullptr);
  // Setting a GObject property notifies even when the value is the same, so it is written only on
  // a real change.
  if (static_cast<bool>(now) != dark)
    g_object_set(settings_, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

}  // namespace app
