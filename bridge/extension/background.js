// The extension's worker. Each page that calls the control gets its own connection to the native
// host, so the control's process-wide state lives as long as the page. Every request carries the
// page's origin as the browser reports it; the host checks it against its allow-list.
//
// A site the list does not hold is put to the person in the extension's own prompt page, opened
// in a tab of its own, which no page can reach or script: Allow once serves that page, Always allow adds the site to "AllowedSites"
// through the host, Deny is remembered. Until the answer no request reaches the host, so the
// control is never loaded for a site that was not allowed. The last calls of each site and what
// they returned are kept in the extension's storage for the options page.
const HOST_NAME = "com.kelvora.kvo_bridge";
const PAGE_OPS = new Set(["create", "get", "put", "call", "release"]);
const CALLS_KEPT = 10;
const ANSWER_KEPT = 400; // characters of an answer kept in the record
const QUIET_AFTER_DISMISS = 10 * 60 * 1000; // a closed prompt is not shown again for a while
const ALLOW_ONCE_ID = -1;
const SOCKET_ID = -2;
const PROMPT_PAGE = chrome.runtime.getURL("prompt.html");
// Firefox passes each message of a native port through threads of its own, which makes a call
// two to three times slower than in Chromium. There a page's calls move to a WebSocket that the
// host opens on 127.0.0.1 for this connection alone and hands over the port with a token.
const OVER_SOCKET = PROMPT_PAGE.startsWith("moz-extension:");
const OPTIONS_PAGE = chrome.runtime.getURL("options.html");

const prompts = new Map(); // origin -> { token, tabId, settle }
const dismissed = new Map(); // origin -> when its prompt was closed unanswered

function refusal(origin) {
  return `the site ${origin} may not use the control`;
}

// One request on a connection of the extension's own, for the site list.
function askHost(request) {
  return new Promise((resolve, reject) => {
    const host = chrome.runtime.connectNative(HOST_NAME);
    host.onMessage.addListener((answer) => {
      host.disconnect();
      if (answer.error) reject(new Error(answer.error));
      else resolve(answer);
    });
    host.onDisconnect.addListener((port) => {
      const error = chrome.runtime.lastError || port.error;
      reject(new Error(error ? error.message : "host exited"));
    });
    host.postMessage({ id: 1, ...request });
  });
}

async function stored(name) {
  return (await chrome.storage.local.get(name))[name] || {};
}

async function remember(name, origin, value) {
  const entries = await stored(name);
  if (value === undefined) delete entries[origin];
  else entries[origin] = value;
  await chrome.storage.local.set({ [name]: entries });
}

// The person's answer for the site: "once", "always", "deny", or "dismissed" when the prompt was
// closed. A site asked about again while its prompt is open waits for the same answer.
function ask(origin) {
  const open = prompts.get(origin);
  if (open) return open.answer;
  const entry = { token: crypto.randomUUID(), tabId: null };
  entry.answer = new Promise((resolve) => {
    entry.settle = (choice) => {
      prompts.delete(origin);
      resolve(choice);
    };
  });
  prompts.set(origin, entry);
  const url = `${PROMPT_PAGE}?${new URLSearchParams({ site: origin, token: entry.token })}`;
  chrome.tabs.create({ url, active: true }).then(
    (tab) => {
      entry.tabId = tab.id;
    },
    () => entry.settle("dismissed"),
  );
  return entry.answer;
}

chrome.tabs.onRemoved.addListener((tabId) => {
  for (const [origin, entry] of prompts) {
    if (entry.tabId === tabId && !entry.answered) {
      dismissed.set(origin, Date.now());
      entry.settle("dismissed");
    }
  }
});

// Whether the page may reach the control: "allowed" (the list holds the site), "once", or
// "deny".
async function decide(origin) {
  const { allowed, prompt } = await askHost({ op: "site", origin });
  if (allowed) return "allowed";
  if (!prompt || (await stored("denied"))[origin]) return "deny";
  if (Date.now() - (dismissed.get(origin) || 0) < QUIET_AFTER_DISMISS) return "deny";
  const choice = await ask(origin);
  return choice === "once" ? "once" : choice === "always" ? "allowed" : "deny";
}

async function choose(origin, choice) {
  if (choice === "always") {
    await askHost({ op: "allow-site", origin });
    await remember("allowed", origin, Date.now());
  } else if (choice === "deny") {
    await remember("denied", origin, Date.now());
  }
}

async function revoke(origin) {
  if ((await stored("allowed"))[origin]) {
    await askHost({ op: "revoke-site", origin });
  }
  await remember("allowed", origin, undefined);
  await remember("denied", origin, undefined);
}

// The extension's own pages speak to the worker: the prompt with the person's choice, the
// options page to revoke. A message from anywhere else is not answered.
chrome.runtime.onMessage.addListener((message, sender, reply) => {
  const from = (page) => sender.id === chrome.runtime.id && (sender.url || "").startsWith(page);
  if (message && message.kvo === "choice" && from(PROMPT_PAGE)) {
    const entry = prompts.get(message.site);
    if (!entry || entry.token !== message.token) return false;
    if (entry.answered || !["once", "always", "deny"].includes(message.choice)) return false;
    entry.answered = true;
    if (entry.tabId !== null) chrome.tabs.remove(entry.tabId).catch(() => {});
    choose(message.site, message.choice).then(
      () => entry.settle(message.choice),
      () => entry.settle("deny"),
    );
    reply({ ok: true });
    return false;
  }
  if (message && message.kvo === "revoke" && from(OPTIONS_PAGE)) {
    revoke(message.site).then(() => reply({ ok: true }), (error) => reply({ error: error.message }));
    return true;
  }
  return false;
});

// The last calls of each site, written a moment after the latest so a busy page costs one write.
const calls = new Map();
let flush = null;

function record(origin, request, answer) {
  const list = calls.get(origin) || [];
  const outcome = answer.error !== undefined ? `error: ${answer.error}` : JSON.stringify(answer.result);
  list.push({
    time: Date.now(),
    call: `${request.op} ${request.member || ""}(${(request.args || []).map((a) => JSON.stringify(a)).join(", ")})`,
    answer: outcome === undefined ? "" : outcome.slice(0, ANSWER_KEPT),
  });
  calls.set(origin, list.slice(-CALLS_KEPT));
  if (flush === null) {
    flush = setTimeout(async () => {
      flush = null;
      const kept = await stored("calls");
      for (const [site, list] of calls) kept[site] = [...(kept[site] || []), ...list].slice(-CALLS_KEPT);
      calls.clear();
      await chrome.storage.local.set({ calls: kept });
    }, 500);
  }
}

chrome.runtime.onConnect.addListener((page) => {
  if (page.name !== "kvo-page" || !page.sender) return;
  const origin = page.sender.origin || new URL(page.sender.url).origin;
  const waiting = [];
  const sent = new Map();
  let host = null;
  let socket = null;
  let queued = null; // the page's requests while the socket opens
  let allowed = null; // null until decided
  let gone = false;

  function answer(message) {
    try {
      page.postMessage(message);
    } catch {
      // The page went first.
    }
  }

  function lost(reason) {
    answer({ id: 0, error: "kvo bridge: " + reason });
    page.disconnect();
  }

  // Until the socket is open the page's requests wait; without one they go on the port.
  function openSocket({ port, token }) {
    socket = new WebSocket(`ws://127.0.0.1:${port}/`);
    socket.onopen = () => {
      socket.send(token);
      for (const message of queued.splice(0)) socket.send(JSON.stringify(message));
      queued = null;
    };
    socket.onmessage = (event) => deliver(JSON.parse(event.data));
    socket.onclose = () => lost("the host's socket closed");
  }

  function toHost(message) {
    if (queued) queued.push(message);
    else if (socket) socket.send(JSON.stringify(message));
    else host.postMessage(message);
  }

  function deliver(message) {
    if (message.id === ALLOW_ONCE_ID) return; // the worker's own request, not the page's
    const request = sent.get(message.id);
    sent.delete(message.id);
    answer(message);
    if (request) record(origin, request, message);
  }

  function connect() {
    host = chrome.runtime.connectNative(HOST_NAME);
    const chunks = new Map();
    host.onMessage.addListener((message) => {
      if (message.id === SOCKET_ID) {
        if (message.error === undefined) {
          openSocket(message);
        } else {
          // A host that knows no socket keeps answering on the port.
          const held = queued;
          queued = null;
          held.forEach(toHost);
        }
        return;
      }
      if (message.chunks === undefined) {
        deliver(message);
        return;
      }
      // An answer too large for one message arrives in pieces of its JSON text.
      const parts = chunks.get(message.id) || [];
      parts[message.chunk] = message.data;
      chunks.set(message.id, parts);
      if (parts.filter((part) => part !== undefined).length === message.chunks) {
        chunks.delete(message.id);
        deliver(JSON.parse(parts.join("")));
      }
    });
    host.onDisconnect.addListener((port) => {
      const error = chrome.runtime.lastError || port.error;
      lost(error ? error.message : "host exited");
    });
    if (OVER_SOCKET) {
      queued = [];
      host.postMessage({ id: SOCKET_ID, op: "socket", origin });
    }
  }

  function pass(request) {
    if (!PAGE_OPS.has(request.op)) {
      answer({ id: request.id, error: `unknown op "${request.op}"` });
    } else if (!allowed) {
      answer({ id: request.id, error: refusal(origin) });
    } else {
      sent.set(request.id, request);
      toHost({ ...request, origin });
    }
  }

  page.onMessage.addListener((request) => {
    if (allowed === null) waiting.push(request);
    else pass(request);
  });
  page.onDisconnect.addListener(() => {
    gone = true;
    if (socket) {
      socket.onclose = null;
      socket.close();
    }
    if (host) host.disconnect();
  });

  decide(origin).then(
    (choice) => {
      if (gone) return;
      allowed = choice !== "deny";
      if (allowed) connect();
      if (choice === "once") toHost({ id: ALLOW_ONCE_ID, op: "allow-once", origin });
      for (const request of waiting.splice(0)) pass(request);
    },
    (error) => {
      answer({ id: 0, error: "kvo bridge: " + error.message });
      page.disconnect();
    },
  );
});
