#pragma once
// The desktop's dark appearance handed to GTK, so the web view's `prefers-color-scheme` follows it:
// GTK 3 reads the theme's name from the settings manager but never asks the desktop portal.

#include <gtk/gtk.h>

#include <memory>

#include "os/linux/portal_settings.h"

namespace app {

class DarkPreference {
 public:
  // Main thread, after gtk_init: sets `gtk-application-prefer-dark-theme` of the default
  // settings now and after every change of the portal's colour scheme or the theme's name.
  DarkPreference();
  ~DarkPreference();
  DarkPreference(const DarkPreference&) = delete;
  DarkPreference& operator=(const DarkPreference&) = delete;

 private:
  void update();

  GtkSettings* settings_;
  gulong theme_handler_ = 0;
  std::unique_ptr<os::linux_portal::PortalColourScheme> portal_;
};

}  // namespace app
