#pragma once
// The seed's media files, made in the background while the service already answers: a first start
// makes about a hundred of them. Until its files are all made, a catalog item is left out of the
// catalog, and a request for one of them is told to try again shortly.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/seed/media.h"
#include "service/seed/seed.h"
#include "service/store/store.h"

namespace service::seed {

class Seeding {
 public:
  // Notes which seed files `media_dir` lacks. When none (or there is no ffmpeg to make them), the
  // store gets the seed catalog now if it has none, and nothing is left for later. Throws
  // store::Unavailable.
  Seeding(std::string media_dir, store::Store& store);
  ~Seeding();
  Seeding(const Seeding&) = delete;
  Seeding& operator=(const Seeding&) = delete;

  // Makes the missing files, a few ffmpeg children at a time, then hands the store the seed
  // catalog if it has none.
  void start();
  // Kills the ffmpeg children (their temporary files go with them) and ends the workers.
  void stop();

  // While files are being made, the catalog of the items whose files are all made; null once the
  // store holds the catalog.
  std::shared_ptr<const store::Catalog> catalog() const;
  // Whether the seed file `name`, or the files of the seed item `id`, are still to be made.
  bool file_pending(const std::string& name) const;
  bool item_pending(const std::string& id) const;

  struct Progress {
    std::size_t made = 0, total = 0;
    bool done = false;
  };
  Progress progress() const;

 private:
  enum class State { Missing, Made, Failed };

  void run();
  bool stopped() const;
  // The folder's lock file, once other instances sharing the folder have made their files (or on
  // a stop); -1 when there is no lock file.
  int take_lock();
  // Marks files that appeared (made by another instance); with the lock held.
  bool note_present();
  void work();
  void publish();
  void finish();

  const std::string dir_;
  store::Store& store_;
  const std::vector<SeedFile> files_;
  std::map<std::string, std::size_t> index_;  // file name to its place in files_
  bool load_store_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<State> state_;
  std::map<std::string, int> unmade_;  // per item, its files not made
  std::vector<std::size_t> queue_;
  std::size_t next_ = 0;
  std::shared_ptr<const store::Catalog> catalog_;
  bool stopping_ = false;
  bool done_ = false;

  std::mutex publishing_;  // one catalog build at a time, the newest published last
  Running running_;
  std::thread thread_;
};

}  // namespace service::seed
