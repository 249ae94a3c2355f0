#pragma once
// Host-side resources that the page refers to by number (prepared HTTP
// requests, response bodies, update records). Ids are never reused, so a
// stale id can't reach a newer resource.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/base/result.hpp"

namespace veloran {

using ResourceId = uint32_t;

class ResourceTable {
 public:
  template <typename T>
  ResourceId add(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    const ResourceId id = next_id_++;
    resources_[id] = Entry{std::move(resource), &type_tag<T>};
    return id;
  }

  // The resource under `id` if it is there and of type T.
  template <typename T>
  Result<std::shared_ptr<T>> get(ResourceId id) const {
    std::lock_guard lock(mutex_);
    const auto it = resources_.find(id);
    if (it == resources_.end() || it->second.tag != &type_tag<T>) return unknown(id);
    return std::static_pointer_cast<T>(it->second.resource);
  }

  // Takes the resource out; the table no longer knows the id.
  template <typename T>
  Result<std::shared_ptr<T>> take(ResourceId id) {
    auto found = get<T>(id);
    if (found) (void)close(id);
    return found;
  }

  Result<void> close(ResourceId id) {
    std::lock_guard lock(mutex_);
    if (resources_.erase(id) == 0) return unknown(id);
    return {};
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return resources_.size();
  }

 private:
  template <typename T>
  static inline const char type_tag = 0;

  static Error unknown(ResourceId id) { return make_error("unknown resource id " + std::to_string(id)); }

  struct Entry {
    std::shared_ptr<void> resource;
    const char* tag;
  };
  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> resources_;
  ResourceId next_id_ = 1;
};

}  // namespace veloran
