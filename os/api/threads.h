#pragma once
// Which thread is the process main thread: the one whose thread id is the process id.

namespace os {

bool is_main_thread();

}  // namespace os
