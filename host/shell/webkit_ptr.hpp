/*
 * Frees WebKit and libsoup objects that are reference counted but are not GObjects, so
 * g_object_unref must not be used on them. Each pointer owns exactly one reference and drops it
 * through its type's own unref call.
 */
#pragma once
// Owning wrappers for WebKit's boxed (non-GObject) types.

#include <webkit2/webkit2.h>

#include <memory>

namespace veloran {

struct ScriptMessageReplyDeleter {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
struct UserScriptDeleter {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
struct ApplicationInfoDeleter {
  void operator()(WebKitApplicationInfo* i) const { webkit_application_info_unref(i); }
};
// unique_ptr skips the deleter when it is null, so an empty pointer never reaches the unref.
struct SoupHeadersDeleter {
  void operator()(SoupMessageHeaders* h) const { soup_message_headers_unref(h); }
};

using ScriptMessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptMessageReplyDeleter>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, ApplicationInfoDeleter>;
using SoupHeadersPtr = std::unique_ptr<SoupMessageHeaders, SoupHeadersDeleter>;

}  // namespace veloran
