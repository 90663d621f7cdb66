// The demo page: describes this computer through the embedded control and tests it against one
// of the service's starter tests.
(() => {
  const LEVELS = [["min", "Minimum"], ["rec", "Recommended"], ["opt", "Optimal"]];
  const status = document.getElementById("status");

  function show(message, isError = false) {
    status.textContent = message;
    status.classList.toggle("error", isError);
  }

  function cell(row, text, className) {
    const td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function fillSystem(description) {
    const body = document.querySelector("#system tbody");
    body.replaceChildren();
    for (const record of description.group) {
      const [group, ...name] = record.name.split(".");
      const row = body.insertRow();
      cell(row, record.index === "0" ? group : `${group} ${Number(record.index) + 1}`);
      cell(row, name.join("."));
      cell(row, record.value);
      cell(row, record.score);
    }
  }

  function requirementCell(row, level) {
    if (!level) return cell(row, "");
    const td = cell(row, level.result, level.result);
    if (level.description) {
      const detail = document.createElement("span");
      detail.className = "requirement";
      detail.textContent = level.description;
      td.append(detail);
    }
    return td;
  }

  // The control keeps every test's items for as long as the page lives, so the items shown are
  // the latest judgement of each item the chosen test names.
  function itemsOf(test, itemIds) {
    const latest = new Map();
    for (const item of test.system.items) latest.set(item.id, item);
    return itemIds.filter((id) => latest.has(id)).map((id) => latest.get(id));
  }

  function fillOutcome(outcome, itemIds) {
    const test = outcome.tests[0].test;
    const levels = document.querySelector("#levels tbody");
    levels.replaceChildren();
    for (const [key, label] of LEVELS) {
      const row = levels.insertRow();
      cell(row, label);
      cell(row, test.summary[key].result, test.summary[key].result);
      cell(row, test.summary[key].score);
    }
    const items = document.querySelector("#items tbody");
    items.replaceChildren();
    for (const item of itemsOf(test, itemIds)) {
      const row = items.insertRow();
      cell(row, item.name);
      cell(row, item.value);
      for (const [key] of LEVELS) requirementCell(row, item.requirement[key]);
    }
    document.getElementById("outcome").hidden = false;
  }

  function testRequest(id) {
    const escaped = id.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");
    return `<?xml version="1.0" encoding="utf-8"?><tests><test id="${escaped}"></test></tests>`;
  }

  const testItems = new Map();

  async function loadTests() {
    const response = await fetch("tests.json");
    const tests = await response.json();
    const choice = document.getElementById("test-choice");
    for (const test of tests) {
      testItems.set(test.id, test.items);
      choice.add(new Option(test.description || test.id, test.id));
    }
  }

  async function main() {
    try {
      await window.kvoReady;
      const control = document.getElementById("control").kvo;
      if (!control) throw new Error("the kvo bridge extension is not installed");
      show("Describing this computer…");
      const [description] = await Promise.all([control.get("System", "json_ob"), loadTests()]);
      fillSystem(ScriptObject.parse(description));
      show("Pick a program and test this computer against it.");
      const form = document.getElementById("test-form");
      form.addEventListener("submit", async (event) => {
        event.preventDefault();
        const id = document.getElementById("test-choice").value;
        const button = form.querySelector("button");
        button.disabled = true;
        show("Testing…");
        try {
          const outcome = await control.get("Test", testRequest(id));
          fillOutcome(ScriptObject.parse(outcome), testItems.get(id) ?? []);
          show("Done.");
          document.body.dataset.tested = id;
        } catch (error) {
          show(`The test could not be run: ${error.message}`, true);
        } finally {
          button.disabled = false;
        }
      });
      document.body.dataset.ready = "true";
    } catch (error) {
      show(`The control could not be reached: ${error.message}`, true);
    }
  }

  main();
})();
