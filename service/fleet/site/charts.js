// The dashboard's charts, drawn as SVG elements (never markup from data, so a value can only be
// text): columns for a histogram, bars for ranked texts, stacked pass/fail/unknown bars per
// test and level, and lines of a share over days. Each chart is drawn as wide as its place, one
// unit a pixel, so every mark that opens the machines behind it has a hit area of at least
// TARGET pixels each way: a transparent rectangle over its row, column or share of a bar.
const SVG = "http://www.w3.org/2000/svg";
// A touch target's least size in pixels: 40, and a little over for rounding.
const TARGET = 42;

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

// Each chart is drawn again when its place changes width (a phone turned, a window narrowed), so
// a unit stays a pixel and its targets keep their size.
const redraws = new WeakMap();
const resizes = new ResizeObserver((entries) => {
    for (const { target } of entries) {
        const last = redraws.get(target);
        if (last && Math.floor(target.clientWidth) !== last.width) last.draw();
    }
});

function keep(container, draw) {
    redraws.set(container, { draw, width: Math.floor(container.clientWidth) });
    resizes.observe(container);
}

// The width to draw at: the container's own as it was before this drawing (whose height may bring
// a scrollbar or take one away), never less than `least`; a chart wider than its place scrolls
// inside it.
function room(container, least) {
    return Math.max(least, redraws.get(container).width || 400);
}

function canvas(container, width, height, title) {
    container.replaceChildren();
    const svg = element("svg", { viewBox: `0 0 ${width} ${height}`, role: "group", "aria-label": title }, container);
    element("title", {}, svg).textContent = title;
    // A hidden place, with no width yet, draws again once shown.
    const place = redraws.get(container).width;
    if (place > 0 && width > place) svg.style.minWidth = `${width}px`;
    return svg;
}

// A drawn mark saying `label`; where it opens `href` (the machines behind it), a link over `area`
// ({x, y, width, height}, at least TARGET each way) carries the label. Draw every mark of a
// chart before its links, so no mark covers a neighbour's area.
function mark(svg, attributes, label, href, area) {
    const rect = element("rect", attributes, svg);
    if (!href) {
        element("title", {}, rect).textContent = label;
        return null;
    }
    return () => {
        const a = element("a", { href, "aria-label": `${label} machines` }, svg);
        element("title", {}, element("rect", { ...area, class: "hit" }, a)).textContent = label;
    };
}

function drawLinks(links) {
    for (const link of links) if (link) link();
}

// Splits a bar's shares (their widths, none zero, summing to at least TARGET each) into areas of
// at least TARGET each, in order: a narrow share widens, the wider ones give up room in
// proportion to what they have over TARGET. Returns each area's [start, width].
function areas(widths) {
    const grown = widths.map((w) => Math.max(TARGET, w));
    const spare = grown.reduce((sum, w) => sum + w - TARGET, 0);
    const over = grown.reduce((sum, w) => sum + w, 0) - widths.reduce((sum, w) => sum + w, 0);
    let x = 0;
    return grown.map((w) => {
        const width = spare === 0 ? w : w - ((w - TARGET) * over) / spare;
        x += width;
        return [x - width, width];
    });
}

function shorten(label, most) {
    return label.length > most ? label.slice(0, most - 1) + "\u2026" : label;
}

function empty(svg, width, height) {
    text(svg, width / 2, height / 2, "no machines report this yet", { "text-anchor": "middle", class: "muted" });
}

// Columns, one per bucket, in the order given: [{label, value}].
export function columns(container, buckets, title) {
    keep(container, () => columns(container, buckets, title));
    const height = 230, left = 36, bottom = 46, top = 14;
    const width = room(container, left + 8 + buckets.length * TARGET);
    const svg = canvas(container, width, height, title);
    const most = Math.max(0, ...buckets.map((b) => b.value));
    if (most === 0) return empty(svg, width, height);
    const slot = (width - left - 8) / buckets.length;
    const scale = (height - bottom - top) / most;
    element("line", { x1: left, y1: height - bottom, x2: width - 4, y2: height - bottom, class: "axis" }, svg);
    text(svg, left - 4, top + 4, String(most), { "text-anchor": "end", class: "muted" });
    text(svg, left - 4, height - bottom, "0", { "text-anchor": "end", class: "muted" });
    drawLinks(buckets.map((bucket, i) => {
        const h = bucket.value * scale;
        const x = left + i * slot + slot * 0.1;
        const cx = left + i * slot + slot / 2;
        text(svg, cx, height - bottom + 12, shorten(bucket.label, 12), {
            "text-anchor": "end", transform: `rotate(-35 ${cx} ${height - bottom + 12})` });
        return mark(svg, { x, y: height - bottom - h, width: slot * 0.8, height: Math.max(h, 0.5), class: "bar" },
                    `${bucket.label}: ${bucket.value}`, bucket.href,
                    { x: left + i * slot, y: top, width: slot, height: height - top });
    }));
}

// Horizontal bars, largest first as given: [{label, value}].
export function bars(container, entries, title) {
    keep(container, () => bars(container, entries, title));
    const row = TARGET, labelWidth = 170, top = 4;
    const width = room(container, 320);
    const height = Math.max(60, top + entries.length * row + 4);
    const svg = canvas(container, width, height, title);
    const most = Math.max(0, ...entries.map((e) => e.value));
    if (most === 0) return empty(svg, width, height);
    const scale = (width - labelWidth - 50) / most;
    drawLinks(entries.map((entry, i) => {
        const y = top + i * row, middle = y + row / 2;
        text(svg, labelWidth - 6, middle + 4, shorten(entry.label, 24), { "text-anchor": "end" });
        text(svg, labelWidth + entry.value * scale + 4, middle + 4, String(entry.value), { class: "muted" });
        return mark(svg, { x: labelWidth, y: middle - 8, width: Math.max(entry.value * scale, 0.5), height: 16, class: "bar" },
                    `${entry.label}: ${entry.value}`, entry.href, { x: 0, y, width, height: row });
    }));
}

// Per group (a test) one stacked bar per level: [{label, levels: [{name, pass, fail, unknown}]}].
export function levels(container, groups, title) {
    keep(container, () => levels(container, groups, title));
    const row = TARGET, gap = 6, labelWidth = 40, top = 4;
    const width = room(container, 320);
    let height = top;
    for (const group of groups) height += 16 + group.levels.length * row + gap;
    const svg = canvas(container, width, Math.max(60, height), title);
    if (groups.length === 0) return empty(svg, width, 60);
    let y = top;
    const links = [];
    for (const group of groups) {
        text(svg, 0, y + 12, shorten(group.label, 60), { "font-weight": "600" });
        y += 16;
        for (const level of group.levels) {
            const total = level.pass + level.fail + level.unknown, middle = y + row / 2;
            text(svg, labelWidth - 6, middle + 4, level.name, { "text-anchor": "end", class: "muted" });
            const span = width - labelWidth - 50;
            const parts = ["pass", "fail", "unknown"].filter((part) => level[part] > 0);
            const widths = parts.map((part) => (level[part] / total) * span);
            const hit = areas(widths);
            let x = labelWidth;
            parts.forEach((part, i) => {
                const result = part[0].toUpperCase() + part.slice(1);
                const [start, extent] = hit[i];
                links.push(mark(svg, { x, y: middle - 6, width: widths[i], height: 12, class: part },
                                `${level.name} ${part}: ${level[part]}`, level.href && level.href(result),
                                { x: labelWidth + start, y, width: extent, height: row }));
                x += widths[i];
            });
            const share = total === 0 ? "-" : `${Math.round((100 * level.pass) / total)}%`;
            text(svg, width - 44, middle + 4, share, {});
            y += row;
        }
        y += gap;
    }
    drawLinks(links);
}

// A share over days, one line per series: days ["YYYY-MM-DD"], series [{name, className,
// shares: [0..1 or null]}]. A day without machines leaves a gap.
export function lines(container, days, series, title) {
    keep(container, () => lines(container, days, series, title));
    // As wide as its place, so its text keeps its size on a phone.
    const width = room(container, 320), height = 240;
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
