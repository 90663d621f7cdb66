// Runs in the extension's isolated world on every page, and stays idle unless the page script
// calls. It relays the page's calls to the background worker over one port per page, and the
// answers back; the browser, not the page, tells the worker which origin the port belongs to.
(() => {
  let port = null;

  function connect() {
    port = chrome.runtime.connect({ name: "kvo-page" });
    port.onMessage.addListener((answer) => {
      window.postMessage({ kvo: "answer", ...answer }, "*");
    });
    port.onDisconnect.addListener(() => {
      port = null;
    });
  }

  window.addEventListener("message", (event) => {
    const message = event.data;
    if (event.source !== window || !message || message.kvo !== "request") return;
    if (!port) connect();
    const { kvo, ...request } = message;
    port.postMessage(request);
  });
})();
