/*
 * Asks the kernel for the calling thread's id on each call.
 */
#include "os/api/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace os {

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace os
