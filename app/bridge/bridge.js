// The page's road to the app: window.__KESTARA_SHELL__ with invoke(cmd, args) (a Promise that
// resolves with the JSON answer or rejects with the error text), listen(event, cb) (answers an
// unlisten function) and convertFileSrc(path) (the loopback asset URL).
//
// In the window the app injects this file at document start with a first line that sets
// `__KESTARA_BRIDGE_CONFIG__`; calls go through the "kestara" script-message handler and events
// arrive through __KESTARA_SHELL__.__deliver. In the dev bridge calls are POSTs and events a
// Server-Sent Events stream; invokes wait until the stream is open so no event is missed.
(() => {
  "use strict";
  const config = globalThis.__KESTARA_BRIDGE_CONFIG__;
  if (!config || window.__KESTARA_SHELL__) return;
  const listeners = new Map();

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const cb of [...set]) {
      try {
        cb({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  let send;
  if (config.transport === "webkit") {
    const handler = window.webkit.messageHandlers.kestara;
    send = async (cmd, args) => {
      const answer = JSON.parse(await handler.postMessage(JSON.stringify({ cmd, args })));
      if (answer.ok) return answer.value;
      throw answer.error;
    };
  } else {
    const base = `/${config.token}`;
    const ready = new Promise((resolve) => {
      const source = new EventSource(`${base}/events`);
      source.onopen = () => resolve();
      source.onmessage = (m) => {
        const { event, payload } = JSON.parse(m.data);
        deliver(event, payload);
      };
    });
    send = async (cmd, args) => {
      await ready;
      const response = await fetch(`${base}/invoke`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      const answer = await response.json();
      if (answer.ok) return answer.value;
      throw answer.error;
    };
  }

  const shell = {
    invoke(cmd, args = {}) {
      return send(cmd, args);
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return () => listeners.get(event)?.delete(cb);
    },
    convertFileSrc(path) {
      return `${config.assets}${config.token}/asset/${encodeURIComponent(path)}`;
    },
    __deliver: deliver,
    serviceOrigin: typeof config.serviceOrigin === "string" ? config.serviceOrigin : "",
  };
  Object.defineProperty(window, "__KESTARA_SHELL__", { value: Object.freeze(shell) });
})();
