/*
 * Checks how the text of an IPC message becomes an operation name with arguments, which exact
 * error text a malformed one gets, and that a reply can be written even from broken UTF-8.
 */
#include "host/shell/ipc_envelope.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

TEST(IpcEnvelope, AcceptsAnOperationWithOptionalObjectArguments) {
  auto call = parse_ipc_envelope(R"({"op":"app.version"})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->op, "app.version");
  // Absent arguments become an empty object, not null, so a handler can look up keys without
  // checking the type first.
  EXPECT_TRUE(call->args.is_object());
  EXPECT_TRUE(call->args.empty());

  call = parse_ipc_envelope(R"({"op":"process.exit","args":{"code":3},"extra":1})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->args.at("code"), 3);

  EXPECT_TRUE(parse_ipc_envelope(R"({"op":"app.name","args":null})").ok());
}

TEST(IpcEnvelope, RefusesMalformedMessagesWithAReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "IPC message is not JSON"},
      {"[1,2]", "IPC message is not an object"},
      {"\"app.version\"", "IPC message is not an object"},
      {"{}", "IPC message names no operation"},
      {R"({"op":42})", "IPC message names no operation"},
      {R"({"op":""})", "IPC message names no operation"},
      {R"({"op":"x","args":[1]})", "arguments of x must be an object"},
      {R"({"op":"x","args":"s"})", "arguments of x must be an object"},
  };
  for (const auto& [text, message] : cases) {
    auto call = parse_ipc_envelope(text);
    ASSERT_FALSE(call.ok()) << text;
    EXPECT_EQ(call.error().message, message);
  }
  // The text is valid JSON and 26 bytes over kMaxIpcMessage, so its size is the only reason to
  // refuse it.
  const std::string huge = R"({"op":"x","args":{"s":")" + std::string(kMaxIpcMessage, 'a') + "\"}}";
  EXPECT_EQ(parse_ipc_envelope(huge).error().message, "IPC message too large");
}

TEST(IpcEnvelope, RepliesSurviveInvalidUtf8) {
  // The lone byte FF comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(reply_json(Json("ok\xFF")), "\"ok\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace veloran
