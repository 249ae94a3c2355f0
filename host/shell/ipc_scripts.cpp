/*
 * Holds the JavaScript that carries calls between page and host. The page script's invoke posts a
 * request on the window, the relay passes it to the host's handler and posts the answer back, and
 * the page script settles the promise stored under the same id. The link script calls invoke, so
 * the page script must have run before a click is handled.
 */
#include "host/shell/ipc_scripts.hpp"

namespace veloran {

// The id is not sent to the host: the relay keeps it and puts it on the answer, so request 7 is
// answered as 7 in whatever order answers arrive. A postMessage that throws at once is answered
// like a rejection, so the caller is not left waiting.
const char* const kIpcRelayScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.host;
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || data.kind !== 'veloran-ipc-request') return;
    const answer = (reply) => window.postMessage(Object.assign({ kind: 'veloran-ipc-reply', id: data.id }, reply), '*');
    let sent;
    try {
      sent = handler.postMessage({ op: data.op, args: data.args });
    } catch (error) {
      answer({ ok: false, error: String((error && error.message) || error) });
      return;
    }
    sent.then(
      (value) => answer({ ok: true, value }),
      (error) => answer({ ok: false, error: String((error && error.message) || error) }));
  });
})();)JS";

// An entry leaves the pending map before its promise settles, so a second reply with that id is
// ignored. Undefined args travel as null, which the host reads as an empty object. dispatch
// rethrows a listener's error from a timer, so the remaining listeners still run.
const char* const kIpcPageScript = R"JS((() => {
  if (window.__veloranIpc) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || data.kind !== 'veloran-ipc-reply') return;
    const call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    if (data.ok) call.resolve(data.value);
    else call.reject(new Error(data.error));
  });
  const invoke = (op, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      window.postMessage({ kind: 'veloran-ipc-request', id, op, args: args === undefined ? null : args }, '*');
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
  const listen = (channel, callback) => {
    const set = listeners.get(channel) || new Set();
    set.add(callback);
    listeners.set(channel, set);
    return () => set.delete(callback);
  };
  const dispatch = (channel, payload) => {
    for (const callback of listeners.get(channel) || []) {
      try { callback(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  Object.defineProperty(window, '__veloranIpc', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__veloranIpcDispatch', { value: dispatch });
})();)JS";

// The default action is cancelled only after the link has parsed and its scheme is in the set;
// other clicks keep the browser's own handling.
const char* const kLinkClickScript = R"JS((() => {
  const outside = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    if (!outside.has(url.protocol)) return;
    event.preventDefault();
    window.__veloranIpc.invoke('opener.openUrl', { url: url.href }).catch(() => {});
  });
})();)JS";

}  // namespace veloran
