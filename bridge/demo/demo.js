// The demo page: describes this computer through the embedded control and tests it against one
// of the service's starter tests. The verdict, a score bar per level and the test picker come
// first; values carry their units by the service's display rules (values.json).
(() => {
  const LEVELS = [
    ["min", "Minimum", "the minimum"],
    ["rec", "Recommended", "the recommended level"],
    ["opt", "Optimal", "the optimal level"],
  ];
  const NOT_DETECTED = "not detected";
  const status = document.getElementById("status");
  let rules = {};

  function show(message, isError = false) {
    status.textContent = message;
    status.classList.toggle("error", isError);
  }

  // What a failure means for the visitor, with the fix where there is one.
  function explain(error) {
    const text = error.message || String(error);
    if (/native messaging host not found|no such native application/i.test(text)) {
      return "The kvo bridge host is not installed for this browser: run 'kvo bridge install' " +
        "and reload this page.";
    }
    if (/may not use the control/.test(text)) {
      return `${text}. Add this site to the registry value "AllowedSites" to allow it.`;
    }
    return text;
  }

  function cell(row, text, className) {
    const td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  // A value as a person reads it: with its unit, yes/no for facts, hashed identifiers marked.
  function shown(name, value) {
    if (!value) return NOT_DETECTED;
    const rule = rules[name] || {};
    if (rule.hashed) return `${value} (hashed)`;
    if (rule.flag) return value === "true" ? "yes" : value === "false" ? "no" : value;
    if (!rule.unit || !/^\d+(\.\d+)?$/.test(value)) return value;
    if (rule.per) return `${Number((Number(value) / rule.per).toFixed(1))} ${rule.unit}`;
    return `${value} ${rule.unit}`;
  }

  function valueCell(row, name, value) {
    return cell(row, shown(name, value), value ? "" : "missing");
  }

  function fillSystem(description) {
    const body = document.querySelector("#system tbody");
    body.replaceChildren();
    for (const record of description.group) {
      const [group, ...name] = record.name.split(".");
      const row = body.insertRow();
      cell(row, record.index === "0" ? group : `${group} ${Number(record.index) + 1}`);
      cell(row, name.join("."));
      valueCell(row, record.name, record.value);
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

  function join(words, last) {
    return words.length < 2 ? words.join("") : `${words.slice(0, -1).join(", ")}${last}${words.at(-1)}`;
  }

  // One line, as kvo show opens a test: "meets the minimum, not the recommended level; optimal
  // unknown (2 values not detected)".
  function verdict(test, items) {
    const met = [];
    const failed = [];
    const unknown = [];
    for (const [key, label, phrase] of LEVELS) {
      const result = test.summary[key].result;
      if (result === "Pass") met.push(phrase);
      if (result === "Fail") failed.push(phrase);
      if (result === "Unknown") unknown.push([key, label.toLowerCase()]);
    }
    let line = met.length === LEVELS.length ? "meets every level" : met.length ? `meets ${join(met, " and ")}` : "";
    if (failed.length) line += met.length ? `, not ${join(failed, " or ")}` : `does not meet ${join(failed, " or ")}`;
    if (unknown.length) {
      const missing = items.filter((item) => !item.value &&
        unknown.some(([key]) => item.requirement[key] && item.requirement[key].result === "Unknown")).length;
      line += (line ? "; " : "") + `${join(unknown.map(([, name]) => name), " and ")} unknown` +
        (missing ? ` (${missing} ${missing === 1 ? "value" : "values"} ${NOT_DETECTED})` : "");
    }
    return `${test.description || test.id}: ${line || "no level was judged"}`;
  }

  function fillBars(test) {
    const bars = document.getElementById("bars");
    bars.replaceChildren();
    for (const [key, label] of LEVELS) {
      const { result, score } = test.summary[key];
      const bar = document.createElement("div");
      bar.className = `bar ${result}`;
      bar.dataset.level = key;
      const name = document.createElement("span");
      name.textContent = label;
      const track = document.createElement("div");
      track.className = "track";
      const fill = document.createElement("div");
      fill.className = "fill";
      fill.style.width = `${Math.max(0, Math.min(100, Number(score) || 0))}%`;
      track.append(fill);
      const text = document.createElement("span");
      text.textContent = `${result || "not tested"} ${score}`.trim();
      bar.append(name, track, text);
      bars.append(bar);
    }
  }

  function fillOutcome(outcome, itemIds) {
    const test = outcome.tests[0].test;
    const items = itemsOf(test, itemIds);
    document.getElementById("verdict").textContent = verdict(test, items);
    fillBars(test);
    const levels = document.querySelector("#levels tbody");
    levels.replaceChildren();
    for (const [key, label] of LEVELS) {
      const row = levels.insertRow();
      cell(row, label);
      cell(row, test.summary[key].result, test.summary[key].result);
      cell(row, test.summary[key].score);
    }
    const body = document.querySelector("#items tbody");
    body.replaceChildren();
    for (const item of items) {
      const row = body.insertRow();
      cell(row, item.name);
      valueCell(row, item.name, item.value);
      for (const [key] of LEVELS) requirementCell(row, item.requirement[key]);
    }
    document.getElementById("outcome").hidden = false;
  }

  function testRequest(id) {
    const escaped = id.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");
    return `<?xml version="1.0" encoding="utf-8"?><tests><test id="${escaped}"></test></tests>`;
  }

  // The control answers an empty text where a request failed; its trace, which the page cannot
  // see, says why.
  function answered(text, what) {
    if (!text) {
      throw new Error(`The control answered nothing to ${what}. Its trace says why: run ` +
        "'kvo --debug get System json_ob' in a terminal as the same user.");
    }
    return ScriptObject.parse(text);
  }

  const testItems = new Map();

  async function loadTests() {
    const [tests, values] = await Promise.all(
      ["tests.json", "values.json"].map((name) => fetch(name).then((response) => response.json())));
    rules = values;
    const choice = document.getElementById("test-choice");
    for (const test of tests) {
      testItems.set(test.id, test.items);
      choice.add(new Option(test.description || test.id, test.id));
    }
  }

  async function main() {
    try {
      const tests = loadTests();
      await window.kvoReady;
      const control = document.getElementById("control").kvo;
      if (!control) {
        throw new Error("The kvo bridge extension is not installed: run 'kvo bridge install' and " +
          "load the extension folder it prints.");
      }
      show("Describing this computer…");
      const [description] = await Promise.all([control.get("System", "json_ob"), tests]);
      fillSystem(answered(description, "the system request"));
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
          fillOutcome(answered(outcome, "the test request"), testItems.get(id) ?? []);
          show("Done.");
          document.body.dataset.tested = id;
        } catch (error) {
          show(`The test could not be run: ${explain(error)}`, true);
        } finally {
          button.disabled = false;
        }
      });
      document.body.dataset.ready = "true";
    } catch (error) {
      show(`The control could not be reached: ${explain(error)}`, true);
    }
  }

  main();
})();
