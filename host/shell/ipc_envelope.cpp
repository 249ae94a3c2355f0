/*
 * Turns the text of a page message into an IpcCall and a JSON value into reply text. Parsing stops
 * at the first check that fails, and malformed input comes back as an error result, not as an
 * exception.
 */
#include "host/shell/ipc_envelope.hpp"

namespace veloran {

Result<IpcCall> parse_ipc_envelope(std::string_view text) {
  if (text.size() > kMaxIpcMessage) return make_error("IPC message too large");
  Json envelope = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (envelope.is_discarded()) return make_error("IPC message is not JSON");
  if (!envelope.is_object()) return make_error("IPC message is not an object");
  const auto op = envelope.find("op");
  if (op == envelope.end() || !op->is_string() || op->get_ref<const std::string&>().empty()) {
    return make_error("IPC message names no operation");
  }
  // Missing or null args leave this empty object in place, so an operation is handed an object
  // either way.
  IpcCall call{op->get<std::string>(), Json::object()};
  if (const auto args = envelope.find("args"); args != envelope.end() && !args->is_null()) {
    if (!args->is_object()) return make_error("arguments of " + call.op + " must be an object");
    call.args = std::move(*args);
  }
  return call;
}

std::string reply_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace veloran
