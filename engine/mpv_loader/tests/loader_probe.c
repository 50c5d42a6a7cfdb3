/* mpv-loader-probe: what the libmpv loader makes of the place this program is copied to. Prints
 * the answer and the reason, and, when libmpv is not usable, what the forwarders then return. */
#include <stdio.h>

#include "engine/mpv_loader/mpv_loader.h"

int main(void) {
  int available = kestara_mpv_available();
  printf("available %d\nreason %s\n", available, kestara_mpv_unavailable_reason());
  if (!available) {
    printf("mpv_error_string %s\n", mpv_error_string(MPV_ERROR_GENERIC));
    printf("mpv_initialize %d\n", mpv_initialize(NULL));
    printf("mpv_create %s\n", mpv_create() == NULL ? "null" : "handle");
  }
  return 0;
}
