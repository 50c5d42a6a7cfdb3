#pragma once
// A move-only `void()` callable: a main-thread job may own things that cannot be copied (a
// promise, a window holder), which std::function cannot hold.

#include <memory>
#include <type_traits>
#include <utility>

class UniqueFunction {
 public:
  UniqueFunction() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction>>>
  UniqueFunction(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  void operator()() { impl_->call(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F&& f) : f(std::move(f)) {}
    explicit Model(const F& f) : f(f) {}
    void call() override { f(); }
    F f;
  };

  std::unique_ptr<Concept> impl_;
};
