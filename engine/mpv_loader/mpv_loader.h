#ifndef KESTARA_MPV_LOADER_H
#define KESTARA_MPV_LOADER_H
/* libmpv, opened at run time. The engine must start and play through its primary player on a
 * machine without libmpv, so it never links the library: this loader finds it on first use and
 * defines the sixteen libmpv functions the engine calls, under libmpv's own names. Each forwards
 * to the library when it is loaded and otherwise returns a harmless value (null handle, -1, no
 * event), so callers are written against the ordinary client and render API.
 *
 * Where it looks (once per process, on the first call of any function here):
 *   1. <executable's directory>/../lib/libmpv.so.2, when that file is readable;
 *   2. $ORIGIN/../lib/libmpv.so.2 (the dynamic loader expands $ORIGIN);
 *   inside an application bundle (the executable's real path holds ".app/Contents/") nothing else;
 *   otherwise then /usr/lib/x86_64-linux-gnu/libmpv.so.2, /usr/local/lib/libmpv.so.2 and the bare
 *   name libmpv.so.2. */

#include <mpv/client.h>
#include <mpv/render.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when libmpv is loaded and usable, else 0. */
int kestara_mpv_available(void);

/* Why libmpv is not usable: the text of the last failed attempt; empty once it is loaded. Valid
 * for the life of the process. */
const char* kestara_mpv_unavailable_reason(void);

#ifdef __cplusplus
}
#endif

#endif
