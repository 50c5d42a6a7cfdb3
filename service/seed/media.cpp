/*
 * Runs ffmpeg and ffprobe as child processes to make test-pattern media and to measure media
 * files. make_file builds the command from a MediaSpec, lets ffmpeg write to a temporary file
 * beside the target and renames it on success. While that child runs it can be registered in a
 * Running, whose stop, called from another thread, kills it and so makes the waiting make_file
 * fail. probe reads ffprobe's JSON through run.
 */
#include "service/seed/media.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/process/process.h"

namespace service::seed {

namespace {

// The defaults give "testsrc2=s=640x360"; color is used by "gradients" alone. make_file appends
// the frame rate and duration for videos.
std::string source(const MediaSpec& s) {
  std::string size = fmt::format("s={}x{}", s.width, s.height);
  if (s.pattern == "gradients")
    return fmt::format("gradients={}:c0={}:c1=0x101010:speed=0.02", size, s.color);
  if (s.pattern == "cellauto") return fmt::format("cellauto={}:rule=30", size);
  return fmt::format("{}={}", s.pattern, size);
}

// Runs a program and answers its standard output, or nothing when it fails.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  auto child = process::spawn(
      process::Spec(argv, process::Stdio::null(), process::Stdio::pipe(), process::Stdio::pipe()));
  if (!child) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
    // Ends at the end of output and on a read error alike; the exit status decides whether the
    // text counts.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  child->read_stderr();
  if (!process::exited_ok(child->wait())) return std::nullopt;
  return out;
}

}  // namespace

void Running::add(process::Child* child) {
  // Testing stopped_ and storing the child under one lock leaves no gap in which stop could miss
  // it.
  std::lock_guard lock(mutex_);
  if (stopped_)
    child->signal(SIGKILL);
  else
    children_.push_back(child);
}

// The list holds plain pointers, so a child must be removed before it is destroyed. One that is
// not listed is ignored.
void Running::remove(process::Child* child) {
  std::lock_guard lock(mutex_);
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

void Running::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Through the pidfd: a child already reaped is never mistaken for a recycled pid.
  for (auto* child : children_) child->signal(SIGKILL);
}

bool ffmpeg_available() {
  // Looked up as spawning it would, without the moment a start of ffmpeg takes.
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  // An empty entry in PATH stands for the current folder.
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access(paths::join(dir.empty() ? "." : dir, "ffmpeg").c_str(), X_OK) == 0) return true;
  return false;
}

bool make_file(const std::string& path, const MediaSpec& spec, std::string& error,
               Running* running) {
  auto name = paths::file_name(path);
  auto ext = name ? paths::extension(*name) : std::nullopt;
  if (!ext) {
    error = "no extension";
    return false;
  }
  // "a/clip.mp4" made by process 42 goes through "a/.tmp-42-clip.mp4". The extension stays last
  // because ffmpeg picks the format from it, and the same folder keeps the rename within one file
  // system.
  std::string tmp = paths::with_file_name(path, fmt::format(".tmp-{}-{}", getpid(), *name));
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi"};
  bool video = *ext == "mp4" || *ext == "webm";
  if (video) {
    argv.insert(argv.end(), {"-i", fmt::format("{}:r=24:d={}", source(spec), spec.seconds)});
    if (*ext == "mp4")
      argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                               "-movflags", "+faststart"});
    else
      argv.insert(argv.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"});
  } else {
    // One frame is enough for a still, and -update 1 lets ffmpeg write it to a plain name without
    // a number pattern.
    argv.insert(argv.end(), {"-i", source(spec), "-frames:v", "1", "-update", "1"});
  }
  argv.push_back(tmp);
  auto child = process::spawn(
      process::Spec(argv, process::Stdio::null(), process::Stdio::null(), process::Stdio::pipe()));
  if (!child) {
    error = "ffmpeg not found";
    return false;
  }
  if (running) running->add(&*child);
  // Standard error is read to its end before waiting, so ffmpeg cannot block on a full pipe.
  std::string err = child->read_stderr();
  int status = child->wait();
  // child is a local object, so its pointer has to leave the list before this function returns.
  if (running) running->remove(&*child);
  if (!process::exited_ok(status)) {
    std::remove(tmp.c_str());
    error = err.empty() ? "ffmpeg failed" : err;
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    error = ec.message();
    return false;
  }
  return true;
}

std::optional<Probe> probe(const std::string& path) {
  auto out = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height:format=duration", "-of", "json", path});
  if (!out) return std::nullopt;
  auto doc = json::parse(*out, json::Duplicates::LastWins);
  if (!doc || !doc->contains("streams") || (*doc)["streams"].empty()) return std::nullopt;
  const auto& s = (*doc)["streams"][0];
  Probe p;
  p.width = s.value("width", 0);
  p.height = s.value("height", 0);
  // ffprobe writes the duration as a string such as "12.5"; when it is absent, duration stays 0.
  if (doc->contains("format") && (*doc)["format"].contains("duration"))
    p.duration = std::stod((*doc)["format"]["duration"].get<std::string>());
  return p;
}

}  // namespace service::seed
