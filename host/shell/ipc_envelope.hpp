#pragma once
// One call from the page: {"op": name, "args": value}.

#include <string>
#include <string_view>

#include "host/base/result.hpp"
#include "host/shell/operations.hpp"

namespace veloran {

// Larger messages are refused before they are parsed.
inline constexpr size_t kMaxIpcMessage = 32 * 1024 * 1024;

struct IpcCall {
  std::string op;
  Json args;  // an object; empty when the page passed none
};

Result<IpcCall> parse_ipc_envelope(std::string_view text);

// JSON text for a reply; invalid UTF-8 in strings is replaced, never thrown.
std::string reply_json(const Json& value);

}  // namespace veloran
