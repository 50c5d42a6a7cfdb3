/*
 * Writes a text report when the process dies, either from a fatal signal or from a panic the
 * program reports itself. Installing fills one static block with the folder, program name and
 * header lines; both paths then open their file through the same function, which refuses until
 * that block is ready. The signal path builds its text in fixed stack buffers and writes it with
 * plain system calls, while the panic path may allocate and formats its frames with symbol
 * lookups. Installation therefore has to come first, at a time when allocation is still allowed.
 */
#include "common/crash_report/crash_report.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/fs/paths.h"
#include "common/user_dirs.h"

namespace crash_report {
namespace {

constexpr int kMaxFrames = 64;
constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the signal handler needs, formatted before any crash: it may not allocate.
struct Prepared {
  char dir[1024] = {};
  char program[128] = {};
  char header[1024] = {};  // "Process:" .. "OS Version:" lines
  bool ready = false;
};
Prepared prepared;

std::string pretty_name() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=". A matching pair of quotes around the value is then
    // dropped; the size check keeps a lone quote from being taken as both ends.
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

// A fixed-size text builder usable inside a signal handler.
struct Line {
  char buf[512];
  std::size_t n = 0;
  // Text that does not fit is cut off silently, so a caller that needs the whole text must check n
  // afterwards. The buffer is not null-terminated.
  void text(const char* s) {
    while (*s != '\0' && n < sizeof buf) buf[n++] = *s++;
  }
  // Digits are collected lowest first, padded with zeros and then copied out in reverse: 5 with
  // width 2 is stored as '5', '0' and comes out as "05". The do loop makes zero print one digit.
  void number(unsigned long long v, unsigned base = 10, int width = 1) {
    char digits[32];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0 && count < 32);
    while (count < width && count < 32) digits[count++] = '0';
    while (count > 0 && n < sizeof buf) buf[n++] = digits[--count];
  }
  void flush(int fd) {
    std::size_t done = 0;
    while (done < n) {
      // A write may take just part of the buffer, so the loop goes on from what was accepted. An
      // error ends it, and the rest of this buffer is dropped.
      const ssize_t w = ::write(fd, buf + done, n - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    n = 0;
  }
};

// Civil date of a day count since 1970-01-01 (proleptic Gregorian), without the C library.
void civil(long long days, long long& y, unsigned& m, unsigned& d) {
  // Shifts day 0 to 0000-03-01. With years starting in March the leap day falls at the end of a
  // year, so month lengths follow one formula. Day 20574 becomes 740042: era 5, day 9557 of that
  // era, year 26 in it and day 61 of the year, which gives 2026-05-01.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began before them, so they need one
  // year more.
  y = static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// "YYYY-MM-DD<sep>HH<c>MM<c>SS" for `seconds` (UTC).
void timestamp(Line& out, long long seconds, char sep, const char* colon) {
  long long y = 0;
  unsigned m = 0;
  unsigned d = 0;
  // Rounds down for times before 1970 too: second -1 gives day -1 and rest 86399, which is
  // 23:59:59. Plain division would give day 0 and a negative rest.
  const long long day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const long long rest = seconds - day * 86400;
  civil(day, y, m, d);
  out.number(static_cast<unsigned long long>(y), 10, 4);
  out.text("-");
  out.number(m, 10, 2);
  out.text("-");
  out.number(d, 10, 2);
  const char s[2] = {sep, '\0'};
  out.text(s);
  out.number(static_cast<unsigned long long>(rest / 3600), 10, 2);
  out.text(colon);
  out.number(static_cast<unsigned long long>(rest / 60 % 60), 10, 2);
  out.text(colon);
  out.number(static_cast<unsigned long long>(rest % 60), 10, 2);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "SIGNAL";
  }
}

// Opens a fresh report file and writes the header through "Date/Time:"; -1 on failure.
int open_report(long long now) {
  if (!prepared.ready) return -1;
  Line path;
  path.text(prepared.dir);
  path.text("/");
  path.text(prepared.program);
  path.text("-");
  timestamp(path, now, '-', "");
  path.text(".crash");
  // A full buffer may mean a cut-off path, and it leaves no room for the terminator, so no file is
  // opened under such a name.
  if (path.n >= sizeof path.buf) return -1;
  path.buf[path.n] = '\0';
  const int fd = ::open(path.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  Line head;
  head.text(prepared.header);
  head.text("Date/Time:       ");
  timestamp(head, now, ' ', ":");
  head.text(" +0000\n");
  head.flush(fd);
  return fd;
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // The calls below may change errno, so it is put back before the signal is raised again.
  const int saved = errno;
  const int fd = open_report(static_cast<long long>(::time(nullptr)));
  if (fd >= 0) {
    Line line;
    line.text("Exception Type:  ");
    line.text(signal_name(sig));
    line.text("\nException Codes: code ");
    line.number(static_cast<unsigned long long>(info != nullptr ? info->si_code : 0));
    line.text(" at 0x");
    line.number(reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr),
                16);
    line.text("\n\nThread 0 Crashed:\n");
    line.flush(fd);
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i) {
      line.number(static_cast<unsigned long long>(i));
      line.text("  ");
      // The symbol call writes straight to the descriptor, so the buffered frame number has to go
      // out first to stand in front of its frame.
      line.flush(fd);
      ::backtrace_symbols_fd(&frames[i], 1, fd);
    }
    line.text("\n");
    line.flush(fd);
    ::close(fd);
  }
  errno = saved;
  // Back to the default action, so the process still dies of this signal.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Cuts the source to size - 1 bytes so the terminator always fits; size must be at least 1.
void copy(char* dst, std::size_t size, std::string_view src) {
  const std::size_t n = std::min(size - 1, src.size());
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

std::optional<std::string> reports_dir() {
  auto base = user_dirs::xdg_home("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return paths::join(*base, "kestara/crash-reports");
}

Result<std::string> ensure_reports_dir() {
  auto dir = reports_dir();
  if (!dir) return Err("no HOME: no crash-report folder");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return Err(ec.message());
  // Applied on each call, so a folder that already existed with wider permissions also ends up
  // private to its user.
  if (::chmod(dir->c_str(), 0700) != 0) return Err(std::generic_category().message(errno));
  return *dir;
}

std::string os_version() {
  const std::string name = pretty_name();
  struct utsname u {};
  const std::string kernel = ::uname(&u) == 0 ? u.release : "";
  if (name.empty() && kernel.empty()) return "unknown";
  // At least one of the two is empty here, so joining them gives the known one without a stray
  // space.
  if (name.empty() || kernel.empty()) return name + kernel;
  return name + " " + kernel;
}

std::string file_name(std::string_view program, long long unix_seconds) {
  Line stamp;
  timestamp(stamp, unix_seconds, '-', "");
  return fmt::format("{}-{}.crash", program, std::string_view(stamp.buf, stamp.n));
}

void install(std::string_view program) {
  auto dir = ensure_reports_dir();
  // Without a folder no handlers are installed, and the signals keep the action they had.
  if (!dir) return;
  copy(prepared.dir, sizeof prepared.dir, *dir);
  copy(prepared.program, sizeof prepared.program, program);
  copy(prepared.header, sizeof prepared.header,
       fmt::format("Process:         {} [{}]\nVersion:         {}\nOS Version:      {}\n", program,
                   ::getpid(), kVersion, os_version()));
  // Set after the three buffers are filled and before the handlers go in, so a handler does not
  // find a half-filled block on first installation.
  prepared.ready = true;
  // The first backtrace loads the unwinder; a signal handler must not be the one to do it.
  void* warm[1];
  (void)::backtrace(warm, 1);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_SIGINFO selects the three-argument handler, which supplies the code and fault address.
  // SA_RESETHAND restores the default action on entry, so a second fault of the same kind inside
  // the handler ends the process rather than running it again.
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
}

Result<std::string> write_panic(std::string_view thread, std::string_view message) {
  if (!prepared.ready) return Err("crash reports are not installed");
  // The time is taken once and used for both the file and the returned path; a second reading
  // could fall in the next second and name a different file.
  const long long now = static_cast<long long>(::time(nullptr));
  const int fd = open_report(now);
  if (fd < 0) return Err(std::generic_category().message(errno));
  std::string body =
      fmt::format("Exception Type:  PANIC\nException Codes: thread '{}': {}\n\n", thread, message);
  body += "Thread 0 Crashed:\n";
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    Dl_info where{};
    const bool known = ::dladdr(frames[i], &where) != 0 && where.dli_fname != nullptr;
    const std::string image =
        known ? std::string(paths::file_name(where.dli_fname).value_or("?")) : "?";
    const auto base = known ? reinterpret_cast<std::uintptr_t>(where.dli_fbase) : 0;
    // The offset from the image's load address stays the same between runs, even when the image is
    // loaded elsewhere. An address 0x1010 bytes past the base prints as 0x1010. For an unknown
    // image the base is 0, so the absolute address is printed.
    const auto offset = reinterpret_cast<std::uintptr_t>(frames[i]) - base;
    body += fmt::format("{}  {}  0x{:x} {}\n", i, image, offset,
                        known && where.dli_sname != nullptr ? where.dli_sname : "???");
  }
  body += "\n";
  std::size_t done = 0;
  while (done < body.size()) {
    const ssize_t w = ::write(fd, body.data() + done, body.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  return paths::join(prepared.dir, file_name(prepared.program, now));
}

}  // namespace crash_report
