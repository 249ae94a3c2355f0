#pragma once
// The IPC operations that facilities offer to the page, by name.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "host/base/result.hpp"

namespace veloran {

using Json = nlohmann::json;

// Answers one call; called exactly once, on the main thread, where every
// copy must also be destroyed: work for another thread moves it there and
// back (the IPC's reply checks this).
using Reply = std::function<void(Result<Json>)>;
using Operation = std::function<void(const Json& args, Reply reply)>;

// The answer to an operation that yields nothing but done or an error.
inline Result<Json> done_or_error(const Result<void>& result) {
  if (!result) return result.error();
  return Json(nullptr);
}

class OperationTable {
 public:
  void add(std::string name, Operation operation) { operations_[std::move(name)] = std::move(operation); }
  const Operation* find(std::string_view name) const {
    const auto it = operations_.find(name);
    return it == operations_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Operation, std::less<>> operations_;
};

}  // namespace veloran
