// The extension's worker. Each page that calls the control gets its own connection to the native
// host, so the control's process-wide state lives as long as the page. Every request carries the
// page's origin as the browser reports it; the host checks it against its allow-list.
const HOST_NAME = "com.kelvora.kvo_bridge";

chrome.runtime.onConnect.addListener((page) => {
  if (page.name !== "kvo-page" || !page.sender) return;
  const origin = page.sender.origin || new URL(page.sender.url).origin;
  const host = chrome.runtime.connectNative(HOST_NAME);
  const chunks = new Map();

  host.onMessage.addListener((message) => {
    if (message.chunks === undefined) {
      page.postMessage(message);
      return;
    }
    // An answer too large for one message arrives in pieces of its JSON text.
    const parts = chunks.get(message.id) || [];
    parts[message.chunk] = message.data;
    chunks.set(message.id, parts);
    if (parts.filter((part) => part !== undefined).length === message.chunks) {
      chunks.delete(message.id);
      page.postMessage(JSON.parse(parts.join("")));
    }
  });
  host.onDisconnect.addListener((port) => {
    // Chromium says why in lastError, Firefox in the port's error.
    const error = chrome.runtime.lastError || port.error;
    const reason = error ? error.message : "host exited";
    try {
      page.postMessage({ id: 0, error: "kvo bridge: " + reason });
      page.disconnect();
    } catch {
      // The page went first.
    }
  });
  page.onMessage.addListener((request) => host.postMessage({ ...request, origin }));
  page.onDisconnect.addListener(() => host.disconnect());
});
