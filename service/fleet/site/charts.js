// The dashboard's charts, drawn as SVG elements (never markup from data, so a value can only be
// text): columns for a histogram, bars for ranked texts, stacked pass/fail/unknown bars per
// test and level, and lines of a share over days.
const SVG = "http://www.w3.org/2000/svg";

function element(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    if (parent) parent.appendChild(node);
    return node;
}

function text(parent, x, y, content, attributes = {}) {
    const node = element("text", { x, y, ...attributes }, parent);
    node.textContent = content;
    return node;
}

function canvas(container, width, height, title) {
    container.replaceChildren();
    const svg = element("svg", { viewBox: `0 0 ${width} ${height}`, role: "group", "aria-label": title }, container);
    element("title", {}, svg).textContent = title;
    return svg;
}

// A mark that opens `href` (the machines behind it) when given, else the mark alone.
function linked(svg, href, label) {
    if (!href) return svg;
    const a = element("a", { href }, svg);
    a.setAttribute("aria-label", label);
    return a;
}

function shorten(label, most) {
    return label.length > most ? label.slice(0, most - 1) + "\u2026" : label;
}

function empty(svg, width, height) {
    text(svg, width / 2, height / 2, "no machines report this yet", { "text-anchor": "middle", class: "muted" });
}

// Columns, one per bucket, in the order given: [{label, value}].
export function columns(container, buckets, title) {
    const width = 400, height = 230, left = 36, bottom = 46, top = 14;
    const svg = canvas(container, width, height, title);
    const most = Math.max(0, ...buckets.map((b) => b.value));
    if (most === 0) return empty(svg, width, height);
    const slot = (width - left - 8) / buckets.length;
    const scale = (height - bottom - top) / most;
    element("line", { x1: left, y1: height - bottom, x2: width - 4, y2: height - bottom, class: "axis" }, svg);
    text(svg, left - 4, top + 4, String(most), { "text-anchor": "end", class: "muted" });
    text(svg, left - 4, height - bottom, "0", { "text-anchor": "end", class: "muted" });
    buckets.forEach((bucket, i) => {
        const h = bucket.value * scale;
        const x = left + i * slot + slot * 0.1;
        const bar = element("rect", { x, y: height - bottom - h, width: slot * 0.8, height: Math.max(h, 0.5), class: "bar" },
            linked(svg, bucket.href, `${bucket.label}: ${bucket.value} machines`));
        element("title", {}, bar).textContent = `${bucket.label}: ${bucket.value}`;
        const cx = left + i * slot + slot / 2;
        text(svg, cx, height - bottom + 12, shorten(bucket.label, 12), {
            "text-anchor": "end", transform: `rotate(-35 ${cx} ${height - bottom + 12})` });
    });
}

// Horizontal bars, largest first as given: [{label, value}].
export function bars(container, entries, title) {
    const row = 22, width = 400, labelWidth = 170, top = 4;
    const height = Math.max(60, top + entries.length * row + 4);
    const svg = canvas(container, width, height, title);
    const most = Math.max(0, ...entries.map((e) => e.value));
    if (most === 0) return empty(svg, width, height);
    const scale = (width - labelWidth - 50) / most;
    entries.forEach((entry, i) => {
        const y = top + i * row;
        text(svg, labelWidth - 6, y + 15, shorten(entry.label, 24), { "text-anchor": "end" });
        const bar = element("rect", { x: labelWidth, y: y + 3, width: Math.max(entry.value * scale, 0.5), height: row - 6, class: "bar" },
            linked(svg, entry.href, `${entry.label}: ${entry.value} machines`));
        element("title", {}, bar).textContent = `${entry.label}: ${entry.value}`;
        text(svg, labelWidth + entry.value * scale + 4, y + 15, String(entry.value), { class: "muted" });
    });
}

// Per group (a test) one stacked bar per level: [{label, levels: [{name, pass, fail, unknown}]}].
export function levels(container, groups, title) {
    const row = 16, gap = 14, width = 400, labelWidth = 40, top = 4;
    let height = top;
    for (const group of groups) height += 16 + group.levels.length * row + gap;
    const svg = canvas(container, width, Math.max(60, height), title);
    if (groups.length === 0) return empty(svg, width, 60);
    let y = top;
    for (const group of groups) {
        text(svg, 0, y + 12, shorten(group.label, 60), { "font-weight": "600" });
        y += 16;
        for (const level of group.levels) {
            const total = level.pass + level.fail + level.unknown;
            text(svg, labelWidth - 6, y + 12, level.name, { "text-anchor": "end", class: "muted" });
            let x = labelWidth;
            const span = width - labelWidth - 50;
            for (const part of ["pass", "fail", "unknown"]) {
                const w = total === 0 ? 0 : (level[part] / total) * span;
                const result = part[0].toUpperCase() + part.slice(1);
                const rect = element("rect", { x, y: y + 2, width: w, height: row - 4, class: part },
                    linked(svg, level.href && w > 0 ? level.href(result) : null, `${level.name} ${part}: ${level[part]} machines`));
                element("title", {}, rect).textContent = `${level.name} ${part}: ${level[part]}`;
                x += w;
            }
            const share = total === 0 ? "-" : `${Math.round((100 * level.pass) / total)}%`;
            text(svg, width - 44, y + 12, share, {});
            y += row;
        }
        y += gap;
    }
}

// A share over days, one line per series: days ["YYYY-MM-DD"], series [{name, className,
// shares: [0..1 or null]}]. A day without machines leaves a gap.
export function lines(container, days, series, title) {
    // As wide as its place, so its text keeps its size on a phone.
    const width = Math.max(320, Math.round(container.clientWidth || 800)), height = 240;
    const left = 40, right = 12, top = 10, bottom = 30;
    const svg = canvas(container, width, height, title);
    if (days.length === 0 || series.every((s) => s.shares.every((v) => v === null))) {
        return empty(svg, width, height);
    }
    const x = (i) => left + (days.length === 1 ? (width - left - right) / 2 : (i * (width - left - right)) / (days.length - 1));
    const y = (share) => top + (1 - share) * (height - top - bottom);
    for (const share of [0, 0.5, 1]) {
        element("line", { x1: left, y1: y(share), x2: width - right, y2: y(share), class: "axis" }, svg);
        text(svg, left - 4, y(share) + 4, `${share * 100}%`, { "text-anchor": "end", class: "muted" });
    }
    const marks = new Set([0, Math.floor((days.length - 1) / 2), days.length - 1]);
    for (const i of marks) {
        text(svg, x(i), height - 10, days[i], { "text-anchor": i === 0 ? "start" : i === days.length - 1 ? "end" : "middle",
                                                class: "muted" });
    }
    for (const s of series) {
        let path = "";
        s.shares.forEach((share, i) => {
            if (share === null) return;
            path += `${path && s.shares[i - 1] !== null ? "L" : "M"}${x(i).toFixed(1)},${y(share).toFixed(1)}`;
        });
        element("path", { d: path, class: `line ${s.className}` }, svg);
        // Points only where there are few enough to tell apart, each saying its day and share.
        if (days.length > 60) continue;
        s.shares.forEach((share, i) => {
            if (share === null) return;
            const dot = element("circle", { cx: x(i), cy: y(share), r: 3, class: `dot ${s.className}` }, svg);
            element("title", {}, dot).textContent = `${s.name} ${days[i]}: ${Math.round(share * 100)}%`;
        });
    }
}
