/*
 * Keeps parent and child links of the layer tree in step, announces commits to observers, and
 * hands out in-memory contexts whose root layers can be looked up by id. Parents own their
 * children and children point back weakly, so the links form no ownership cycle. Transaction depth
 * is counted per thread, while the observer list and commit count are shared by the whole process.
 */
#include "extension/platform/layers.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>

namespace ext {

void Layer::add_sublayer(const std::shared_ptr<Layer>& layer) {
  // Detaching first keeps a layer under at most one parent; adding it again to the same parent
  // moves it to the end.
  layer->remove_from_superlayer();
  layer->superlayer_ = weak_from_this();
  sublayers_.push_back(layer);
}

void Layer::remove_from_superlayer() {
  const auto parent = superlayer_.lock();
  superlayer_.reset();
  if (!parent) return;
  auto& siblings = parent->sublayers_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), shared_from_this()), siblings.end());
}

void Layer::remove_all_sublayers() {
  for (const auto& layer : sublayers_) layer->superlayer_.reset();
  sublayers_.clear();
}

void DisplayLayer::set_control_timebase(std::shared_ptr<Timebase> timebase) {
  timebase_ = timebase;
  renderer_->set_timebase(std::move(timebase));
}

namespace {

struct Observers {
  std::mutex mutex;
  std::list<std::function<void()>> list;
};

Observers& observers() {
  static Observers* o = new Observers;  // outlives every static destructor that may commit
  return *o;
}

std::atomic<std::uint64_t> commit_count{0};
thread_local int depth = 0;

void notify() {
  std::vector<std::function<void()>> copy;
  {
    // The lock covers only the copying, so an observer may register or drop handles without
    // deadlock. One removed meanwhile can still be called from the copy.
    std::lock_guard lock(observers().mutex);
    copy.assign(observers().list.begin(), observers().list.end());
  }
  for (const auto& f : copy) f();
}

}  // namespace

void Transaction::begin() { ++depth; }

void Transaction::set_disable_actions(bool) {
  // Nothing animates in this model: every change is immediate.
}

void Transaction::commit() {
  commit_count.fetch_add(1);
  // After two begins, the first commit lowers depth from 2 to 1 silently and the second notifies.
  // A commit without a begin stays at 0 and notifies too.
  if (depth > 0) --depth;
  if (depth == 0) notify();
}

void Transaction::flush() { notify(); }

std::uint64_t Transaction::commits() { return commit_count.load(); }

std::shared_ptr<void> Transaction::observe(std::function<void()> on_commit) {
  std::lock_guard lock(observers().mutex);
  auto& list = observers().list;
  const auto it = list.insert(list.end(), std::move(on_commit));
  // The handle holds a null pointer and tests false, yet its deleter still runs when the last copy
  // goes.
  return std::shared_ptr<void>(nullptr, [it](void*) {
    std::lock_guard lock(observers().mutex);
    observers().list.erase(it);
  });
}

struct ContextRegistry::State {
  mutable std::mutex mutex;
  std::uint32_t next = 1;
  std::map<std::uint32_t, std::weak_ptr<Layer>> roots;
};

namespace {

class MemoryContext final : public RemoteContext {
 public:
  MemoryContext(std::uint32_t id, std::function<void(std::uint32_t, std::shared_ptr<Layer>)> set)
      : id_(id), set_(std::move(set)) {}
  std::uint32_t id() const override { return id_; }
  void set_layer(std::shared_ptr<Layer> root) override {
    root_ = root;
    set_(id_, std::move(root));
  }

 private:
  std::uint32_t id_;
  std::function<void(std::uint32_t, std::shared_ptr<Layer>)> set_;
  // Keeps the tree alive, since the registry stores only a weak pointer to it.
  std::shared_ptr<Layer> root_;
};

}  // namespace

ContextRegistry::ContextRegistry() : state_(std::make_shared<State>()) {}

std::shared_ptr<RemoteContext> ContextRegistry::make() {
  std::uint32_t id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->next++;
  }
  // Held weakly so that a context can outlive the registry; setting a layer then only updates the
  // context.
  const std::weak_ptr<State> weak = state_;
  return std::make_shared<MemoryContext>(id, [weak](std::uint32_t id, std::shared_ptr<Layer> root) {
    if (const auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->roots[id] = root;
    }
  });
}

std::shared_ptr<Layer> ContextRegistry::root(std::uint32_t id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->roots.find(id);
  return it == state_->roots.end() ? nullptr : it->second.lock();
}

}  // namespace ext
