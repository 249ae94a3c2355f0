#pragma once

namespace veloran {

// Name of the isolated script world that holds the IPC handler.
inline constexpr const char* kIpcWorld = "veloran-ipc";
inline constexpr const char* kIpcHandler = "host";

// Runs in the isolated world of the page's top frame: relays the page's
// requests to the host's handler and posts the answers back. The page's own
// world never sees the handler, and sub-frames get no relay.
extern const char* const kIpcRelayScript;

// Runs in the page's world at document start: defines window.__veloranIpc
// (invoke, listen) on top of the relay, and the dispatcher that host events
// are delivered to.
extern const char* const kIpcPageScript;

// Runs in the page's world: a primary-button click on a link that would open
// a new browsing context (target "_blank", or Ctrl or Shift held), not
// already handled, with neither Meta nor Alt held, whose scheme is http,
// https, mailto or tel, goes to the system's default handler instead.
extern const char* const kLinkClickScript;

}  // namespace veloran
