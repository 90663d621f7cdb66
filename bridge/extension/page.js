// Runs in the page's own world. Gives every <object> of the control's class an object whose
// methods return promises, so a page script calls the control as it would have called it in
// place: `await element.kvo.get("System", "json_ob")`. Calls travel through the extension's
// content script to the native host; window.kvoReady resolves once the objects are set up.
(() => {
  const CONTROL_CLASSID = "clsid:38995e9c-41ce-4896-8649-6047660c51f2";
  const pending = new Map();
  let nextId = 1;
  let nextObject = 1;

  function send(object, op, member, args, params) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      window.postMessage({ kvo: "request", id, object, op, member, args, params }, "*");
    });
  }

  window.addEventListener("message", (event) => {
    const message = event.data;
    if (event.source !== window || !message || message.kvo !== "answer") return;
    if (message.id === 0) {
      // The connection to the host is gone: no pending call will be answered.
      for (const call of pending.values()) call.reject(new Error(message.error));
      pending.clear();
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.error) {
      call.reject(new Error(message.error));
    } else if (message.hr < 0) {
      // A failed HRESULT, shown as the unsigned hexadecimal code scripts know it by.
      call.reject(new Error(`the control failed with 0x${(message.hr >>> 0).toString(16).toUpperCase()}`));
    } else {
      call.resolve(message.result);
    }
  });

  function configParams(element) {
    const params = {};
    for (const param of element.querySelectorAll("param")) {
      const name = param.getAttribute("name");
      if (name) params[name] = param.getAttribute("value") ?? "";
    }
    return params;
  }

  function attach(element) {
    const object = nextObject++;
    const created = send(object, "create", "", [], configParams(element));
    const call = (op) => async (member, ...args) => {
      await created;
      return send(object, op, member, args);
    };
    element.kvo = { get: call("get"), put: call("put"), call: call("call") };
    return created;
  }

  function isControl(element) {
    return (element.getAttribute("classid") || "").toLowerCase() === CONTROL_CLASSID;
  }

  function attachAll() {
    const objects = [...document.querySelectorAll("object")].filter(isControl);
    return Promise.all(objects.map(attach)).then(() => objects);
  }

  window.kvoReady = new Promise((resolve, reject) => {
    const start = () => attachAll().then(resolve, reject);
    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", start, { once: true });
    } else {
      start();
    }
  });
})();
