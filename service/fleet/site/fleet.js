// The fleet dashboard: signs in with an operator token (kept in this tab's sessionStorage),
// then reads /api/v1/ with it. Views by the address's hash: #/summary, #/machines,
// #/machine/ID, #/trends, #/whatif, #/alerts. Everything from the service lands as text, never as markup.
import { bars, columns, levels, lines } from "./charts.js";

const TOKEN_KEY = "kvo-fleet-token";
const $ = (id) => document.getElementById(id);
const GPU_MAKERS = { "10de": "NVIDIA", "1002": "AMD", "1022": "AMD", "8086": "Intel", "15ad": "VMware",
                     "1af4": "Virtio", "1234": "QEMU", "80ee": "VirtualBox", "1414": "Microsoft" };

class SignedOut extends Error {}

class ApiError extends Error {
    constructor(status, message) {
        super(message);
        this.status = status;
    }
}

async function api(path, options = {}) {
    const token = sessionStorage.getItem(TOKEN_KEY);
    if (!token) throw new SignedOut();
    const headers = { Authorization: `Bearer ${token}`, ...(options.headers || {}) };
    const response = await fetch(`/api/v1/${path}`, { ...options, headers });
    if (response.status === 401) {
        sessionStorage.removeItem(TOKEN_KEY);
        throw new SignedOut();
    }
    if (!response.ok) {
        let message = `${response.status}`;
        try { message = (await response.json()).error || message; } catch { /* not JSON */ }
        throw new ApiError(response.status, message);
    }
    return (options.raw ? response.text() : response.json());
}

function cell(row, content, className) {
    const td = document.createElement("td");
    td.textContent = content ?? "";
    if (className) td.className = className;
    row.appendChild(td);
    return td;
}

function link(parent, href, content) {
    const a = document.createElement("a");
    a.href = href;
    a.textContent = content;
    parent.appendChild(a);
    return a;
}

function textElement(parent, tag, content, className) {
    const node = document.createElement(tag);
    node.textContent = content;
    if (className) node.className = className;
    parent.appendChild(node);
    return node;
}

function card(container, label, number, detail, small = false) {
    const div = document.createElement("div");
    div.className = "card";
    for (const [cls, content] of [["label", label], ["number", number], ["detail", detail]]) {
        const part = document.createElement("div");
        part.className = cls;
        part.textContent = content;
        if (cls === "number" && small) part.classList.add("small");
        div.appendChild(part);
    }
    container.appendChild(div);
}

function when(text) {
    if (!text) return "-";
    return text.replace("T", " ").replace(/\.\d+Z$/, " UTC");
}

function megabytes(text) {
    const mb = Number(text);
    if (!text || Number.isNaN(mb)) return text || "";
    return mb >= 1024 ? `${(mb / 1024).toFixed(mb % 1024 ? 1 : 0)} GB` : `${mb} MB`;
}

function sizeLabel(bucket) {
    if (bucket.from === undefined) return bucket.to === undefined ? bucket.label : `<${megabytes(String(bucket.to))}`;
    return `${megabytes(String(bucket.from))}+`;
}

// A bucket of whole numbers [from, to) as the numbers it holds: "4", "4-7".
function countLabel(bucket) {
    if (bucket.from === undefined || bucket.to === undefined) return bucket.label;
    return bucket.to - bucket.from <= 1 ? String(bucket.from) : `${bucket.from}-${bucket.to - 1}`;
}

// The machine list of one bucket of a number value, the API's FROM-TO with either end open.
function rangeList(parameter, bucket) {
    return listAddress({ [parameter]: `${bucket.from ?? ""}-${bucket.to ?? ""}` });
}

// "other" gathers texts past the most common, which no filter names.
function textList(parameter, bucket) {
    return bucket.label === "other" ? null : listAddress({ [parameter]: `"${bucket.label}"` });
}

function listAddress(filters) {
    return `#/machines?${new URLSearchParams(filters)}`;
}

async function download(path, name) {
    const text = await api(path, { raw: true });
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([text], { type: "text/csv" }));
    a.download = name;
    a.click();
    URL.revokeObjectURL(a.href);
}

// ---- summary

// Every test the service knows (the catalogue's and any reported), a page of them at a time.
const testPages = { tests: [], first: 0, size: 6 };

function drawTests() {
    const { tests, first, size } = testPages;
    const shown = tests.slice(first, first + size);
    levels($("chart-tests"), shown.map((t) => ({
        label: `${t.id} (${t.machines} machines)`,
        levels: ["min", "rec", "opt"].map((name) => ({ name, ...t.levels[name],
            href: (result) => listAddress({ test: t.id, level: name, result }) })),
    })), "Share of machines meeting each level, per test");
    $("tests-page").textContent = tests.length === 0 ? "no tests" :
        `tests ${first + 1}-${first + shown.length} of ${tests.length}`;
    $("tests-pager").hidden = tests.length <= size;
    $("tests-previous").disabled = first === 0;
    $("tests-next").disabled = first + size >= tests.length;
}

function turnTests(step) {
    testPages.first = Math.max(0, testPages.first + step * testPages.size);
    drawTests();
}

async function showSummary() {
    const [summary, tests, ram, cores, os, gpu] = await Promise.all([
        api("summary"), api("tests"), api("distribution?value=ram.size"),
        api("distribution?value=cpu.count"), api("distribution?value=os.name"),
        api("distribution?value=video.pnpvendorid")]);
    const cards = $("cards");
    cards.replaceChildren();
    card(cards, "Machines", summary.machines.toLocaleString(), `${ram.machines.toLocaleString()} with a system report`);
    const r = summary.reports;
    card(cards, "Reports", (r.session + r.system + r.test).toLocaleString(),
         `${r.session} sessions, ${r.system} systems, ${r.test} tests`);
    card(cards, "Last 24 hours", summary.reports_last_day.toLocaleString(), "reports received");
    card(cards, "Last report", when(summary.last_report), `first ${when(summary.first_report)}`, true);

    testPages.tests = tests.tests.sort((a, b) => b.machines - a.machines || a.id.localeCompare(b.id));
    testPages.first = 0;
    drawTests();
    columns($("chart-ram"), ram.buckets.map((b) => ({ label: sizeLabel(b), value: b.machines,
        href: rangeList("ram", b) })), "RAM");
    columns($("chart-cores"), cores.buckets.map((b) => ({ label: countLabel(b), value: b.machines,
        href: rangeList("cores", b) })), "CPU cores");
    bars($("chart-os"), os.buckets.slice(0, 8).map((b) => ({ label: b.label, value: b.machines,
        href: textList("os", b) })), "Operating systems");
    bars($("chart-gpu"), gpuMakers(gpu.buckets.slice(0, 8)), "GPU makers");
}

// Display adapters by their vendor id's maker; a maker with two ids shows each with its id.
function gpuMakers(buckets) {
    const maker = (b) => GPU_MAKERS[b.label.toLowerCase().replace(/^0x/, "").slice(0, 4)] || b.label;
    const named = buckets.map((b) => maker(b));
    return buckets.map((b, i) => ({
        label: named.indexOf(named[i]) !== named.lastIndexOf(named[i]) ? `${named[i]} ${b.label}` : named[i],
        value: b.machines, href: textList("gpu_vendor", b) }));
}

// ---- machines

// The list's filters and order live in the address (#/machines?os=...&sort=...), so a view can
// be bookmarked; the API takes the same names.
const FILTERS = ["q", "os", "cpu_maker", "cores", "ram", "gpu_vendor", "seen_after", "seen_before", "label", "flag",
                 "test", "level", "result", "sort", "order"];
const DESCRIBED = { q: "matching", os: "operating system", cpu_maker: "processor maker", cores: "cores",
                    ram: "memory (MB)", gpu_vendor: "GPU vendor", seen_after: "seen on or after",
                    seen_before: "seen before", label: "tagged", flag: "flagged" };
const PAGE = 25;
const paging = { after: "", next: null, offset: 0 };

function listFilters() {
    const given = new URLSearchParams(location.hash.split("?")[1] || "");
    const filters = new URLSearchParams();
    for (const name of FILTERS) if (given.get(name)) filters.set(name, given.get(name));
    return filters;
}

function filtered(filters) {
    return [...filters.keys()].some((name) => name !== "q");
}

// The API's query for the page on screen: a filtered or sorted list pages by offset, the plain
// list and its search by the last computer id.
function pageQuery(filters) {
    const query = new URLSearchParams(filters);
    query.set("limit", String(PAGE));
    if (filtered(filters)) {
        if (paging.offset) query.set("offset", String(paging.offset));
    } else if (paging.after) query.set("after", paging.after);
    return query;
}

// What the list holds, in words: "6 machines, 1-6: operating system "Debian"; by RAM, most first".
function describe(filters, count) {
    const parts = [];
    for (const [name, words] of Object.entries(DESCRIBED)) {
        const value = filters.get(name);
        if (value) parts.push(`${words} ${name === "ram" || name === "cores" ? rangeWords(value) : value}`);
    }
    if (filters.get("test")) {
        parts.push(`${filters.get("result") || "Pass"} at ${filters.get("level") || "min"} of ${filters.get("test")}`);
    }
    if (filters.get("sort")) {
        const header = document.querySelector(`#machines th[data-sort="${CSS.escape(filters.get("sort"))}"]`);
        parts.push(`by ${header ? header.textContent : filters.get("sort")}, ${filters.get("order") === "desc" ? "descending" : "ascending"}`);
    }
    const first = paging.offset + 1;
    const shown = count === 0 ? "No machines" : `Machines ${filtered(filters) ? `${first}-${first + count - 1}` : ""}`.trim();
    return parts.length ? `${shown}: ${parts.join("; ")}` : shown;
}

// "8192-" as "8192 or more", "-4096" as "below 4096", "4-8" as "4 to below 8".
function rangeWords(range) {
    const [from, to] = range.split("-");
    if (!to) return `${from} or more`;
    return from ? `${from} to below ${to}` : `below ${to}`;
}

// The tests a list can be filtered by, and the one in the address even when no longer known.
async function fillTestFilter(chosen) {
    const select = $("filter-test");
    if (select.options.length === 1) {
        for (const t of (await api("tests")).tests) select.add(new Option(t.id, t.id));
    }
    if (chosen && ![...select.options].some((o) => o.value === chosen)) select.add(new Option(chosen, chosen));
}

function testChosen() {
    for (const id of ["filter-level", "filter-result"]) $(id).disabled = !$("filter-test").value;
}

async function showMachines() {
    const filters = listFilters();
    await fillTestFilter(filters.get("test"));
    for (const name of FILTERS) $(`filter-${name}`).value = filters.get(name) || $(`filter-${name}`).dataset.blank || "";
    testChosen();
    const page = await api(`machines?${pageQuery(filters)}`);
    $("machines-shown").textContent = describe(filters, page.machines.length);
    paging.next = filtered(filters) ? (page.machines.length === PAGE ? "more" : null) : page.next;
    $("machines-next").disabled = !paging.next;
    for (const th of document.querySelectorAll("#machines th[data-sort]")) {
        const on = (filters.get("sort") || "computer_id") === th.dataset.sort;
        th.setAttribute("aria-sort", on ? (filters.get("order") === "desc" ? "descending" : "ascending") : "none");
    }
    const rows = $("machine-rows");
    rows.replaceChildren();
    for (const m of page.machines) {
        const row = document.createElement("tr");
        const who = cell(row, "", "id");
        link(who, `#/machine/${encodeURIComponent(m.computer_id)}`, m.computer_id);
        if (m.name) textElement(who, "span", m.name, "name");
        for (const flag of m.flags || []) textElement(who, "span", flag, "flag");
        cell(row, when(m.last_seen));
        cell(row, m.values["cpu.name"]);
        cell(row, m.values["cpu.count"]);
        cell(row, megabytes(m.values["ram.size"]));
        cell(row, m.values["os.name"]);
        cell(row, m.values["video.chipset"]);
        rows.appendChild(row);
    }
    if (page.machines.length === 0) cell(rows.insertRow(), "No machine matches.");
}

// ---- one machine

// Clears what an earlier machine left, so a failed load shows nothing of it.
function clearMachine() {
    for (const id of ["machine-title", "machine-id", "machine-error", "label-saved", "label-error", "report-document"]) {
        $(id).textContent = "";
    }
    for (const id of ["machine-cards", "machine-flags", "machine-tests", "machine-history", "machine-records",
                      "machine-changes"]) $(id).replaceChildren();
    for (const id of ["label-name", "label-tags", "label-notes"]) $(id).value = "";
    $("machine-body").hidden = true;
    $("machine-report").hidden = true;
}

const FLAG_WORDS = { "shared-id": "two machines report under this computer id" };
const machineShown = { id: "", changesNext: null };

function showName(computerId, name) {
    $("machine-title").textContent = name || `Machine ${computerId}`;
    $("machine-id").textContent = name ? `Computer id ${computerId}` : "";
}

function showLabel(label) {
    $("label-name").value = label?.name || "";
    $("label-tags").value = (label?.tags || []).join(" ");
    $("label-notes").value = label?.notes || "";
}

async function saveLabel() {
    const id = machineShown.id;
    const label = { name: $("label-name").value, notes: $("label-notes").value,
                    tags: $("label-tags").value.split(/[\s,]+/).filter(Boolean) };
    const saved = await api(`machines/${encodeURIComponent(id)}/label`, {
        method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(label) });
    showLabel(saved);
    showName(id, saved.name);
    $("label-saved").textContent = saved.updated ? `Saved ${when(saved.updated)}` : "Label removed";
    document.body.dataset.ready = "label-saved";
}

// The machine's changes, newest first, a page at a time below those shown.
async function showChanges(more) {
    const query = new URLSearchParams({ limit: "20" });
    if (more) query.set("after", machineShown.changesNext);
    const page = await api(`machines/${encodeURIComponent(machineShown.id)}/changes?${query}`);
    const rows = $("machine-changes");
    if (!more) rows.replaceChildren();
    for (const c of page.changes) {
        const row = rows.insertRow();
        cell(row, when(c.received));
        cell(row, c.name || c.value_id);
        cell(row, c.change);
        cell(row, c.old ?? "", c.old ? "" : "missing");
        cell(row, c.new ?? "", c.new ? "" : "missing");
    }
    if (rows.rows.length === 0) cell(rows.insertRow(), "No change since its first report.");
    machineShown.changesNext = page.next;
    $("changes-older").hidden = !page.next;
}

async function showMachine(id) {
    clearMachine();
    let m;
    try {
        m = await api(`machines/${encodeURIComponent(id)}`);
    } catch (error) {
        if (!(error instanceof ApiError) || error.status !== 404) throw error;
        $("machine-title").textContent = "No such machine";
        $("machine-error").textContent = `no such machine: ${id}`;
        return;
    }
    machineShown.id = m.computer_id;
    $("machine-body").hidden = false;
    showName(m.computer_id, m.name);
    showLabel(m.label);
    for (const flag of m.flags || []) {
        textElement($("machine-flags"), "li", `${flag.flag}: ${FLAG_WORDS[flag.flag] || "raised"} (since ${when(flag.raised)}, ` +
             `reports ${flag.previous_report_id} and ${flag.report_id})`);
    }
    await showChanges(false);
    const shown = new Map(m.records.filter((r) => r.index === "0").map((r) => [r.name, r.shown]));
    const text = (name) => shown.get(name) || m.values[name] || "not detected";
    const cards = $("machine-cards");
    card(cards, "CPU", text("cpu.name"), `${m.values["cpu.count"] || "?"} cores`, true);
    card(cards, "RAM", text("ram.size"), "");
    card(cards, "Operating system", text("os.name"), "", true);
    card(cards, "Last seen", when(m.last_seen), m.values["video.chipset"] || "", true);
    const tests = $("machine-tests");
    for (const [test, outcome] of Object.entries(m.tests)) {
        const row = tests.insertRow();
        cell(row, test);
        for (const level of ["min", "rec", "opt"]) cell(row, outcome[level] || "-", `result-${outcome[level]}`);
    }
    const history = $("machine-history");
    for (const entry of m.history.slice(0, 12)) {
        const row = history.insertRow();
        cell(row, when(entry.received));
        cell(row, entry.type);
        const open = document.createElement("button");
        open.type = "button";
        open.textContent = "Open";
        open.setAttribute("aria-label", `Open the ${entry.type} report of ${when(entry.received)}`);
        open.addEventListener("click", guard(() => showReport(m.computer_id, entry.id), "machine-error"));
        cell(row, "").appendChild(open);
    }
    const records = $("machine-records");
    for (const r of m.records) {
        const row = records.insertRow();
        cell(row, r.name || r.id);
        cell(row, r.index);
        cell(row, r.score);
        cell(row, r.shown || "not detected", r.shown ? "" : "missing");
    }
}

// One report as the service received it; a test report says its test and outcome per level.
async function showReport(computerId, reportId) {
    const report = await api(`machines/${encodeURIComponent(computerId)}?report=${reportId}`);
    const title = report.type === "test" ? `Test report: ${report.test_id}` : `${report.type} report`;
    $("report-title").textContent = `${title}, received ${when(report.received)}`;
    $("report-outcome").textContent = report.summary
        .map((level) => `${level.level} ${level.result}${level.score ? ` (score ${level.score})` : ""}`).join(", ");
    $("report-document").textContent = report.document;
    $("machine-report").hidden = false;
    $("report-title").focus();
    document.body.dataset.ready = "report";
}

// ---- trends

const DAY = 24 * 60 * 60 * 1000;
const isoDay = (time) => new Date(time).toISOString().slice(0, 10);

// The test and days of the address (#/trends?test=ID&days=30, or &from=DAY&to=DAY), the last 30
// days of the busiest test when it says none.
async function trendChoice() {
    const given = new URLSearchParams(location.hash.split("?")[1] || "");
    const select = $("trends-test");
    if (select.options.length === 0) {
        const tests = (await api("tests")).tests.sort((a, b) => b.machines - a.machines || a.id.localeCompare(b.id));
        for (const t of tests) select.add(new Option(t.id, t.id));
    }
    const test = given.get("test") || select.options[0]?.value || "";
    if (test && ![...select.options].some((o) => o.value === test)) select.add(new Option(test, test));
    const custom = given.has("from") || given.has("to");
    const days = custom ? "custom" : (["7", "30", "365"].includes(given.get("days")) ? given.get("days") : "30");
    const to = custom ? given.get("to") || isoDay(Date.now()) : isoDay(Date.now());
    const from = custom ? given.get("from") || isoDay(Date.parse(to) - 29 * DAY) : isoDay(Date.parse(to) - (Number(days) - 1) * DAY);
    return { test, days, from, to };
}

function rangeChosen() {
    const custom = $("trends-range").value === "custom";
    for (const id of ["trends-from", "trends-to"]) $(id).disabled = !custom;
}

async function showTrends() {
    const choice = await trendChoice();
    $("trends-test").value = choice.test;
    $("trends-range").value = choice.days;
    $("trends-from").value = choice.from;
    $("trends-to").value = choice.to;
    rangeChosen();
    if (!choice.test) {
        $("trends-caption").textContent = "No test is known yet";
        return;
    }
    const trend = await api(`trends?${new URLSearchParams({ test: choice.test, from: choice.from, to: choice.to })}`);
    const days = trend.days.map((d) => d.day);
    const share = (d, level) => (d.machines ? d.levels[level].pass / d.machines : null);
    $("trends-caption").textContent = `${trend.test}: share of machines passing each level, ${trend.from} to ${trend.to}`;
    lines($("chart-trends"), days, ["min", "rec", "opt"].map((level) => ({
        name: level, className: `line-${level}`, shares: trend.days.map((d) => share(d, level)) })),
        `Share of machines passing ${trend.test} per level, by day`);
    const rows = $("trends-days");
    rows.replaceChildren();
    for (const d of [...trend.days].reverse()) {
        const row = rows.insertRow();
        cell(row, d.day);
        cell(row, d.machines.toLocaleString());
        for (const level of ["min", "rec", "opt"]) {
            const s = share(d, level);
            cell(row, s === null ? "-" : `${Math.round(s * 100)}% (${d.levels[level].pass})`);
        }
    }
}

// ---- what if

const whatif = { after: "", next: null, request: null };

async function fillTests() {
    if ($("whatif-test").options.length > 1) return;
    const tests = await api("tests");
    for (const t of tests.tests.filter((t) => t.in_catalogue)) {
        $("whatif-test").add(new Option(`${t.id}: ${t.description}`, t.id));
        $("whatif-compare").add(new Option(`${t.id}: ${t.description}`, t.id));
    }
}

// ---- what if against the current test: who flips, and who can be upgraded or must be replaced

const GROUPS = {
    pass_to_fail: { words: "pass today and fail", keeps: (m, level) => m.before[level] === "Pass" && m.after[level] === "Fail" },
    fail_to_pass: { words: "fail today and pass", keeps: (m, level) => m.before[level] === "Fail" && m.after[level] === "Pass" },
    upgradeable: { words: "fail and can be upgraded", keeps: (m, level) => m.after[level] === "Fail" && m.class === "upgradeable" },
    replace: { words: "fail and must be replaced", keeps: (m, level) => m.after[level] === "Fail" && m.class === "replace" },
};
const compared = { group: "", after: "", next: null };

function showShifts(comparison) {
    $("whatif-compared").hidden = false;
    $("whatif-compared-title").textContent =
        `Against ${comparison.test.id} as it stands (machines listed at ${comparison.level})`;
    const rows = $("whatif-shifts");
    rows.replaceChildren();
    for (const level of ["min", "rec", "opt"]) {
        const row = rows.insertRow();
        cell(row, level);
        for (const group of Object.keys(GROUPS)) {
            const count = comparison.levels[level][group];
            const td = cell(row, level === comparison.level ? "" : count.toLocaleString());
            if (level !== comparison.level) continue;
            const open = document.createElement("button");
            open.type = "button";
            open.textContent = count.toLocaleString();
            open.dataset.group = group;
            open.setAttribute("aria-label", `${count} machines that ${GROUPS[group].words} at ${level}: list them`);
            open.addEventListener("click", guard(() => openGroup(group), "whatif-error"));
            td.appendChild(open);
        }
    }
}

async function openGroup(group) {
    compared.group = group;
    compared.after = "";
    $("whatif-group").replaceChildren();
    await showGroupPage();
    $("whatif-group-title").focus();
}

// The group's machines from the next page of compared machines (each page holds every group).
async function showGroupPage() {
    const { level } = whatif.request;
    const result = await whatifAnswer(compared.after, "200");
    const comparison = result.compare;
    const rows = $("whatif-group");
    for (const m of comparison.machines.filter((m) => GROUPS[compared.group].keeps(m, level))) {
        const row = rows.insertRow();
        link(cell(row, "", "id"), `#/machine/${encodeURIComponent(m.computer_id)}`, m.computer_id);
        cell(row, ["min", "rec", "opt"].map((l) => `${l} ${m.before[l]}`).join(", "));
        cell(row, ["min", "rec", "opt"].map((l) => `${l} ${m.after[l]}`).join(", "));
        cell(row, m.items.map((i) => `${i.name || i.id} ${i.value || "not detected"}: ${i.needs}`).join("; "));
    }
    if (rows.rows.length === 0 && !comparison.next) cell(rows.insertRow(), "No machine.");
    const count = comparison.levels[level][compared.group];
    $("whatif-group-title").textContent =
        `${count.toLocaleString()} machines ${GROUPS[compared.group].words} at ${level}`;
    for (const b of document.querySelectorAll("#whatif-shifts button")) {
        b.setAttribute("aria-pressed", String(b.dataset.group === compared.group));
    }
    compared.after = comparison.next;
    $("whatif-group-more").hidden = !comparison.next;
    document.body.dataset.ready = "group";
}

// The evaluation asked for, its machines from `after`, `limit` a page.
function whatifAnswer(after, limit) {
    const { test, level, compare, document: body } = whatif.request;
    const query = new URLSearchParams({ level, limit });
    if (test) query.set("test", test);
    if (compare) query.set("compare", compare);
    if (after) query.set("after", after);
    return api(`evaluate?${query}`, {
        method: "POST", headers: { "Content-Type": "application/xml" }, body: test ? "" : body });
}

async function evaluate() {
    const result = await whatifAnswer(whatif.after, "20");
    $("whatif-compared").hidden = !result.compare;
    if (result.compare && !whatif.after) {
        showShifts(result.compare);
        $("whatif-group").replaceChildren();
        $("whatif-group-title").textContent = "Pick a number above to list those machines";
        $("whatif-group-more").hidden = true;
    }
    $("whatif-result").hidden = false;
    $("whatif-caption").textContent =
        `${result.test.id || "requirements"}: ${result.machines.toLocaleString()} machines' latest systems`;
    levels($("chart-whatif"), [{ label: result.test.description || result.test.id,
        levels: ["min", "rec", "opt"].map((name) => ({ name, ...result.levels[name] })) }], "Machines per level");
    const items = $("whatif-items");
    items.replaceChildren();
    for (const item of result.items) {
        for (const name of ["min", "rec", "opt"].filter((level) => item.levels[level])) {
            const counts = item.levels[name];
            const row = items.insertRow();
            cell(row, item.name || item.id);
            cell(row, name);
            cell(row, counts.pass, "result-Pass");
            cell(row, counts.fail, "result-Fail");
            cell(row, counts.unknown, "result-Unknown");
            cell(row, counts.failing_values.map((v) => `${v.value || "not detected"} (${v.machines})`).join(", "));
        }
    }
    $("whatif-left-title").textContent =
        `Machines left behind at ${result.failing.level}: ${result.failing.total.toLocaleString()}`;
    const machines = $("whatif-machines");
    machines.replaceChildren();
    for (const m of result.failing.machines) {
        const row = machines.insertRow();
        link(cell(row, "", "id"), `#/machine/${encodeURIComponent(m.computer_id)}`, m.computer_id);
        cell(row, m.items.map((i) => `${i.name || i.id}: ${i.value || "not detected"}`).join(", "));
    }
    whatif.next = result.failing.next;
    $("whatif-next").disabled = !result.failing.next;
}

// ---- alerts

const SETTLED = { delivered: "result-Pass", failed: "result-Fail" };

async function showAlerts() {
    const { webhooks } = await api("webhooks");
    const rows = $("alerts-rows");
    rows.replaceChildren();
    for (const w of webhooks) {
        const row = rows.insertRow();
        cell(row, String(w.id));
        cell(row, w.url, "id");
        cell(row, w.events.split(",").join(", "));
        cell(row, w.test_id ?? "every test", w.test_id ? "" : "missing");
        cell(row, String(w.pending));
        cell(row, String(w.failed), w.failed ? "result-Fail" : "");
        cell(row, String(w.delivered));
        if (w.last_delivery) cell(row, `${w.last_delivery_status} ${when(w.last_delivery)}`, SETTLED[w.last_delivery_status]);
        else cell(row, "none yet", "missing");
        cell(row, w.last_error ?? "");
    }
    $("alerts-none").textContent = webhooks.length ? ""
        : "No webhooks yet: kvo-service webhook add URL --events change,shared-id,test-outcome subscribes one.";
}

// ---- views

const VIEWS = ["sign-in", "summary", "machines", "machine", "trends", "whatif", "alerts"];

function showView(name) {
    for (const view of VIEWS) $(view).hidden = view !== name;
    $("nav").hidden = name === "sign-in";
    for (const a of document.querySelectorAll("nav a")) a.classList.toggle("current", a.dataset.view === name);
}

async function route() {
    if (!sessionStorage.getItem(TOKEN_KEY)) return showView("sign-in");
    const [, view = "summary", ...rest] = location.hash.split("?")[0].split("/");
    $("view-error").textContent = "";
    document.body.dataset.ready = "loading";
    try {
        if (view === "machines") { paging.after = ""; paging.offset = 0; showView("machines"); await showMachines(); }
        else if (view === "machine") { showView("machine"); await showMachine(decodeURIComponent(rest.join("/"))); }
        else if (view === "trends") { showView("trends"); await showTrends(); }
        else if (view === "whatif") { showView("whatif"); await fillTests(); }
        else if (view === "alerts") { showView("alerts"); await showAlerts(); }
        else { showView("summary"); await showSummary(); }
        document.body.dataset.ready = view;
    } catch (error) {
        if (error instanceof SignedOut) return showView("sign-in");
        document.body.dataset.ready = "error";
        $("view-error").textContent = error.message;
    }
}

function guard(action, errorField) {
    return async (event) => {
        event.preventDefault();
        $(errorField).textContent = "";
        try { await action(); } catch (error) {
            if (error instanceof SignedOut) return showView("sign-in");
            $(errorField).textContent = error.message;
        }
    };
}

$("sign-in-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    sessionStorage.setItem(TOKEN_KEY, $("token").value.trim());
    $("token").value = "";
    try {
        await api("summary");
        if (!location.hash || location.hash === "#/") location.hash = "#/summary";
        else await route();
    } catch (error) {
        showView("sign-in");
        $("sign-in-error").textContent = error instanceof SignedOut ? "That token is not accepted." : error.message;
    }
});
$("sign-out").addEventListener("click", () => { sessionStorage.removeItem(TOKEN_KEY); showView("sign-in"); });
// Goes to the address, or shows it again when already there.
function go(address) {
    if (location.hash === address) route();
    else location.hash = address;
}

function openList(filters) {
    go(`#/machines?${filters}`);
}
$("search-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const filters = new URLSearchParams();
    for (const name of FILTERS) {
        const value = $(`filter-${name}`).value.trim();
        if (value && value !== $(`filter-${name}`).dataset.blank) filters.set(name, value);
    }
    if (!filters.get("test")) { filters.delete("level"); filters.delete("result"); }
    openList(filters);
});
$("filter-test").addEventListener("change", testChosen);
// A phone starts with the filters folded, so the list is in view.
$("filters-box").open = !matchMedia("(max-width: 600px)").matches;
for (const th of document.querySelectorAll("#machines th[data-sort]")) {
    th.querySelector("button").addEventListener("click", () => {
        const filters = listFilters();
        const again = (filters.get("sort") || "computer_id") === th.dataset.sort;
        filters.set("sort", th.dataset.sort);
        filters.set("order", again && filters.get("order") !== "desc" ? "desc" : "asc");
        openList(filters);
    });
}
$("machines-next").addEventListener("click", guard(async () => {
    paging.after = paging.next;
    paging.offset += PAGE;
    await showMachines();
}, "view-error"));
$("machines-first").addEventListener("click", guard(async () => { paging.after = ""; paging.offset = 0; await showMachines(); }, "view-error"));
// The CSV holds exactly the rows on the page: the same filters, order and page.
$("machines-csv").addEventListener("click", guard(async () => {
    const query = pageQuery(listFilters());
    query.set("format", "csv");
    await download(`machines?${query}`, "machines.csv");
}, "view-error"));
$("label-form").addEventListener("submit", guard(saveLabel, "label-error"));
$("trends-range").addEventListener("change", rangeChosen);
$("trends-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const choice = new URLSearchParams({ test: $("trends-test").value });
    if ($("trends-range").value === "custom") {
        choice.set("from", $("trends-from").value);
        choice.set("to", $("trends-to").value);
    } else choice.set("days", $("trends-range").value);
    go(`#/trends?${choice}`);
});
$("changes-older").addEventListener("click", guard(() => showChanges(true), "machine-error"));
$("whatif-form").addEventListener("submit", guard(async () => {
    whatif.request = { test: $("whatif-test").value, level: $("whatif-level").value, compare: $("whatif-compare").value,
                       document: $("whatif-document").value };
    whatif.after = "";
    await evaluate();
    document.body.dataset.ready = "evaluated";
}, "whatif-error"));
$("whatif-group-more").addEventListener("click", guard(showGroupPage, "whatif-error"));
$("whatif-next").addEventListener("click", guard(async () => { whatif.after = whatif.next; await evaluate(); }, "whatif-error"));
$("tests-previous").addEventListener("click", () => turnTests(-1));
$("tests-next").addEventListener("click", () => turnTests(1));
// Over plain http the token crosses the network in the clear, unless the page never left this host.
$("plain-http").hidden = location.protocol !== "http:" ||
    /^(localhost|127(\.\d+){3}|\[::1\])$/.test(location.hostname);
// A region that scrolls takes the focus, so the keyboard can scroll it too.
for (const region of document.querySelectorAll(".scroll, .scroll-short, .table-scroll")) region.tabIndex = 0;
window.addEventListener("hashchange", route);
route();
