// The options page: the sites the person allowed or denied, each with Revoke, and the last calls
// each site made with what they returned, as the worker keeps them in the extension's storage.
(() => {
  function cell(row, text, className) {
    const td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function fillSites(id, sites) {
    const body = document.querySelector(`#${id} tbody`);
    body.replaceChildren();
    for (const [site, when] of Object.entries(sites)) {
      const row = body.insertRow();
      row.dataset.site = site;
      cell(row, site);
      cell(row, new Date(when).toLocaleString());
      const button = document.createElement("button");
      button.textContent = "Revoke";
      button.addEventListener("click", async () => {
        await chrome.runtime.sendMessage({ kvo: "revoke", site });
        await show();
      });
      row.insertCell().append(button);
    }
  }

  async function show() {
    const { allowed = {}, denied = {}, calls = {} } = await chrome.storage.local.get(["allowed", "denied", "calls"]);
    fillSites("allowed", allowed);
    fillSites("denied", denied);
    const body = document.querySelector("#calls tbody");
    body.replaceChildren();
    for (const [site, list] of Object.entries(calls)) {
      for (const call of list) {
        const row = body.insertRow();
        cell(row, site);
        cell(row, new Date(call.time).toLocaleString());
        cell(row, call.call);
        cell(row, call.answer, "answer");
      }
    }
    document.body.dataset.shown = "true";
  }

  chrome.storage.onChanged.addListener(show);
  show();
})();
