#include "host/shell/ipc_router.hpp"

#include <memory>
#include <thread>

#include "host/shell/app.hpp"
#include "host/shell/ipc_envelope.hpp"
#include "host/shell/ipc_scripts.hpp"
#include "host/shell/webkit_ptr.hpp"

namespace veloran {
namespace {

// A reply and the JavaScript context it answers in. Both belong to the main
// thread: the last reference to a JavaScriptCore object dropped on another
// thread can crash WebKit.
struct PendingReply {
  ScriptMessageReplyPtr reply;
  GObjectPtr<JSCContext> context;
  std::thread::id owner = std::this_thread::get_id();
};

// One reference to a pending reply. Every copy must die on the main thread,
// so that work handed to a worker moves its reply rather than copying it:
// checking each copy shows a copy left behind on a worker every time, not
// only when the timing makes it the last one.
class ReplyHandle {
 public:
  explicit ReplyHandle(std::shared_ptr<PendingReply> pending) : pending_(std::move(pending)) {}
  ReplyHandle(const ReplyHandle&) = default;
  ReplyHandle(ReplyHandle&& other) noexcept : pending_(std::move(other.pending_)) {}
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ReplyHandle& operator=(ReplyHandle&&) = delete;
  ~ReplyHandle() { g_assert(!pending_ || std::this_thread::get_id() == pending_->owner); }

  PendingReply& operator*() const { return *pending_; }

 private:
  std::shared_ptr<PendingReply> pending_;
};

// Answers a script message once. Operations may answer long after the call;
// the reply and its JavaScript context are kept alive until then.
Reply make_reply(WebKitScriptMessageReply* raw, JSCContext* context) {
  ReplyHandle handle(std::make_shared<PendingReply>(
      PendingReply{ScriptMessageReplyPtr(webkit_script_message_reply_ref(raw)), GObjectPtr<JSCContext>(context)}));
  return [handle = std::move(handle)](Result<Json> result) {
    PendingReply& pending = *handle;
    if (!pending.reply) return;
    ScriptMessageReplyPtr reply = std::move(pending.reply);
    if (!result) {
      webkit_script_message_reply_return_error_message(reply.get(), result.error().message.c_str());
      return;
    }
    const std::string text = reply_json(*result);
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  };
}

}  // namespace

IpcRouter::IpcRouter(App& app, WebKitWebView* view, std::string window_label)
    : app_(app),
      view_(view),
      window_label_(std::move(window_label)),
      content_manager_(webkit_web_view_get_user_content_manager(view)) {
  // The signal's detail is the handler name. Connecting before registering means no message can
  // arrive while nothing listens.
  const std::string signal = std::string("script-message-with-reply-received::") + kIpcHandler;
  handler_id_ = g_signal_connect(content_manager_.get(), signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), kIpcHandler,
                                                                          kIpcWorld);
}

IpcRouter::~IpcRouter() {
  // The signal carries a raw pointer to this router, so it must be disconnected before the router
  // is gone.
  g_signal_handler_disconnect(content_manager_.get(), handler_id_);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content_manager_.get(), kIpcHandler,
                                                                         kIpcWorld);
}

gboolean IpcRouter::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
  static_cast<IpcRouter*>(self)->handle(value, reply);
  return TRUE;
}

void IpcRouter::handle(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  Reply reply = make_reply(raw_reply, jsc_value_get_context(value));
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) {
    reply(make_error("IPC message is not JSON"));
    return;
  }
  auto call = parse_ipc_envelope(text.get());
  if (!call) {
    reply(call.error());
    return;
  }
  const char* uri = webkit_web_view_get_uri(view_);
  const Caller caller{uri ? uri : "", window_label_};
  if (auto allowed = app_.context().capability.check_call(call->op, caller); !allowed) {
    reply(allowed.error());
    return;
  }
  const Operation* operation = app_.operations().find(call->op);
  if (!operation) {
    reply(make_error(call->op + " is not available in this host"));
    return;
  }
  // The operation gets a copy of the reply, so the catch can still answer; if the operation had
  // already answered, this second answer is dropped. Exceptions from work that runs after the
  // operation returns do not pass through here.
  try {
    (*operation)(call->args, reply);
  } catch (const std::exception& e) {
    // Arguments of the wrong type surface here; the call fails, nothing else.
    reply(make_error("invalid arguments for " + call->op + ": " + e.what()));
  }
}

}  // namespace veloran
