// Managed application state, found again by its type from any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace fw {

class StateMap {
 public:
  // Registers a value of type T; false when one is already there (the first stays).
  template <class T>
  bool manage(T value) {
    return emplace<T>(std::move(value));
  }

  // Builds the value in place, for state that cannot move (it holds a mutex).
  template <class T, class... Args>
  bool emplace(Args&&... args) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return inserted;
  }

  // Values live as long as the map and never move, so the pointer stays valid.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& get() const {
    if (T* value = try_get<T>()) return *value;
    std::fprintf(stderr, "state not managed: %s\n", typeid(T).name());
    std::abort();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace fw
