/*
 * Tracks which seed media files exist, makes the absent ones on worker threads and swaps in a
 * fuller catalog as items become complete. The constructor scans the folder. start() then runs one
 * thread that takes the folder lock, queues what is still absent, lets the workers drain the queue
 * and offers the whole seed to the store. mutex_ guards the states, counts, queue and current
 * catalog, and is let go during ffmpeg runs and catalog builds. Where both locks are needed,
 * publishing_ is taken before mutex_. A stop ends the run early and leaves done_ false.
 */
#include "service/seed/seeding.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "common/fs/paths.h"

namespace service::seed {

namespace {

using namespace std::chrono_literals;

// The error_code overload returns false on a failed lookup instead of throwing, so a file that
// cannot be looked up counts as absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A file lock that lets go when it goes.
struct LockFile {
  int fd;
  ~LockFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Seeding::Seeding(std::string media_dir, store::Store& store)
    : dir_(std::move(media_dir)), store_(store), files_(media_files()), state_(files_.size()) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  std::size_t made = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    index_.emplace(files_[i].name, i);
    // Every item with files gets an entry, even at 0, because publish() picks its ready items from
    // this map. An item with two files, one of them present, ends at 1.
    unmade_.try_emplace(files_[i].item, 0);
    if (exists(paths::join(dir_, files_[i].name))) {
      state_[i] = State::Made;
      ++made;
    } else {
      ++unmade_[files_[i].item];
    }
  }
  load_store_ = store_.catalog_empty();
  bool nothing_to_make = made == files_.size();
  // Without ffmpeg the items show at once, as they will for good, with the seed's figures.
  if (!nothing_to_make && !ffmpeg_available()) {
    std::fprintf(stderr, "seed media: ffmpeg not found\n");
    nothing_to_make = true;
  }
  if (nothing_to_make) {
    if (load_store_) store_.load_catalog(build(dir_));
    done_ = true;
    return;
  }
  // Collections and sections answer at once; items join as their files are made.
  std::set<std::string> none;
  catalog_ = std::make_shared<const store::Catalog>(build(dir_, &none));
}

Seeding::~Seeding() { stop(); }

void Seeding::start() {
  if (!done_) thread_ = std::thread([this] { run(); });
}

// The flag is set under mutex_ so that take_lock() cannot miss the wake-up between its test and
// its sleep. The ffmpeg children are stopped before the join, since run() waits for workers that
// wait for them.
void Seeding::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  running_.stop();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const store::Catalog> Seeding::catalog() const {
  std::lock_guard lock(mutex_);
  return catalog_;
}

bool Seeding::file_pending(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = index_.find(name);
  return !done_ && it != index_.end() && state_[it->second] == State::Missing;
}

bool Seeding::item_pending(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = unmade_.find(id);
  return !done_ && it != unmade_.end() && it->second > 0;
}

Seeding::Progress Seeding::progress() const {
  std::lock_guard lock(mutex_);
  return {static_cast<std::size_t>(std::count(state_.begin(), state_.end(), State::Made)),
          files_.size(), done_};
}

void Seeding::run() {
  auto began = std::chrono::steady_clock::now();
  publish();  // the items whose files were there already
  LockFile lock{take_lock()};
  if (stopped()) return;
  // Looks once more with the lock held: files finished by another instance after the last poll
  // would otherwise be queued and made again.
  if (note_present()) publish();
  {
    std::lock_guard guard(mutex_);
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (state_[i] == State::Missing) queue_.push_back(i);
  }
  if (!queue_.empty()) {
    // hardware_concurrency() may return 0 when the count is unknown, which gives 1 worker; 2 gives
    // 2 and 16 gives 4.
    unsigned count = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    std::fprintf(stderr, "seed media: making %zu files, %u at a time\n", queue_.size(), count);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < count; ++i) workers.emplace_back([this] { work(); });
    for (auto& t : workers) t.join();
  }
  if (stopped()) return;
  finish();
  std::fprintf(stderr, "seed media: done in %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

bool Seeding::stopped() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

int Seeding::take_lock() {
  // Instances that share a media folder make its files once: the others wait, then find them.
  int fd = ::open(paths::join(dir_, ".make.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Polls instead of blocking in flock, so a stop can end the wait and items finished by the other
  // instance are published meanwhile. If the file could not be opened, fd is -1 and the work goes
  // on without a lock.
  while (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (note_present()) publish();
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, 200ms, [this] { return stopping_; })) break;
  }
  return fd;
}

bool Seeding::note_present() {
  std::lock_guard lock(mutex_);
  bool any = false;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (state_[i] != State::Missing || !exists(paths::join(dir_, files_[i].name))) continue;
    state_[i] = State::Made;
    --unmade_[files_[i].item];
    any = true;
  }
  return any;
}

void Seeding::work() {
  for (;;) {
    std::size_t k;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || next_ >= queue_.size()) return;
      k = queue_[next_++];
    }
    const SeedFile& file = files_[k];
    std::string error;
    bool made = make_file(paths::join(dir_, file.name), file.spec, error, &running_);
    bool item_ready = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      state_[k] = made ? State::Made : State::Failed;
      // The count reaches zero once per item, so only the worker that made its last file
      // publishes. A failed file keeps the count above zero, which holds the item back until
      // finish().
      if (made) item_ready = --unmade_[file.item] == 0;
    }
    if (!made) std::fprintf(stderr, "seed media: %s: %s\n", file.name.c_str(), error.c_str());
    if (item_ready) publish();
  }
}

void Seeding::publish() {
  std::lock_guard publishing(publishing_);
  std::set<std::string> ready;
  {
    // The ready set is read after publishing_ is taken, so a later build has at least the items of
    // the one before it.
    std::lock_guard lock(mutex_);
    if (stopping_ || done_) return;
    for (const auto& [item, unmade] : unmade_)
      if (unmade == 0) ready.insert(item);
  }
  auto catalog = std::make_shared<const store::Catalog>(build(dir_, &ready));
  std::lock_guard lock(mutex_);
  if (!done_) catalog_ = std::move(catalog);
}

void Seeding::finish() {
  std::lock_guard publishing(publishing_);
  // Items whose files could not be made show too, with the seed's figures.
  auto whole = std::make_shared<const store::Catalog>(build(dir_));
  bool stored = !load_store_;
  if (load_store_) {
    try {
      // Asked again because another instance may have loaded the store since the constructor
      // looked.
      if (store_.catalog_empty()) store_.load_catalog(*whole);
      stored = true;
    } catch (const store::Unavailable& e) {
      std::fprintf(stderr, "seed media: the store cannot take the catalog, kept in memory: %s\n",
                   e.what());
    }
  }
  std::lock_guard lock(mutex_);
  catalog_ = stored ? nullptr : std::move(whole);
  done_ = true;
}

}  // namespace service::seed
