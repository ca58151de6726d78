// The runtime's frame around the control: the bar above it (machine, language, resolution, the
// controller link, the user and the login) and the panel beside it (the shown machine's controller
// variables, read-only and live; the error reports; the history view, which mounts into its tab).
import { el, setText, toggleClass } from "./dom.js";
import { t } from "./texts.js";

// "Ch1.EX1_T_kx<.mEX1_kx_schalter1>" is shown as "mEX1_kx_schalter1" (the whole name as its tooltip).
function shortName(name) {
  const m = /<\.(.*)>$/.exec(String(name));
  return m ? m[1] : String(name);
}

function numberText(v) {
  if (typeof v === "number") return Number.isInteger(v) ? String(v) : String(Math.round(v * 1e6) / 1e6);
  if (typeof v === "boolean") return v ? "true" : "false";
  return v === null || v === undefined ? "" : String(v);
}

// A block element in its narrow cell: at most one decimal (the whole value in the cell's tooltip).
function cellText(v) {
  if (typeof v === "number" && !Number.isInteger(v)) return String(Math.abs(v) >= 1000 ? Math.round(v) : Math.round(v * 10) / 10);
  if (typeof v === "boolean") return v ? "true" : "false";
  return v === null || v === undefined ? "" : String(v);
}


// The screen asks for the keyed form of the variables, so that one element that moves travels alone; the
// rows take them as a list, in the order of the list form: switch words, inputs, outputs, flag, each by
// page. The names end in ">", so they are compared without it ("…schalter2" before "…schalter21").
const KIND_ORDER = { switch: 0, input: 1, output: 2, flag: 3 };
function variableList(vars) {
  if (!vars) return [];
  if (Array.isArray(vars)) return vars;
  const elements = (value) =>
    value !== null && typeof value === "object" && !Array.isArray(value)
      ? Object.keys(value)
          .sort((a, b) => Number(a) - Number(b))
          .map((k) => value[k])
      : value;
  return Object.entries(vars)
    .map(([name, v]) => ({ name, kind: v.kind, value: elements(v.value), state: v.state }))
    .sort((a, b) => {
      const x = a.name.replace(/>$/, "");
      const y = b.name.replace(/>$/, "");
      return (KIND_ORDER[a.kind] ?? 9) - (KIND_ORDER[b.kind] ?? 9) || (x < y ? -1 : x > y ? 1 : 0);
    });
}
// A changed cell is marked for about a second: one class on, and one timer for all cells takes it off
// again (no animation, so an idle page with one moving value costs next to nothing to draw).
const MARK_MS = 900;
class ChangeMarks {
  constructor() {
    this.marked = new Map();
    this.timer = null;
  }

  mark(cell) {
    cell.classList.add("changed");
    this.marked.set(cell, performance.now());
    if (!this.timer) this.timer = setTimeout(() => this.sweep(), MARK_MS);
  }

  sweep() {
    this.timer = null;
    const now = performance.now();
    for (const [cell, since] of this.marked) {
      if (now - since >= MARK_MS - 20) {
        cell.classList.remove("changed");
        this.marked.delete(cell);
      }
    }
    if (this.marked.size) this.timer = setTimeout(() => this.sweep(), MARK_MS / 3);
  }
}

export class Frame {
  // openDrawer() shows the panel where it is not beside the control.
  // relayout() sizes the control anew after the notice of a proposal came or went above it.
  constructor({ bar, panel, banner, proposal }, send, dialogs, openDrawer, relayout) {
    this.send = send;
    this.openDrawer = openDrawer;
    this.relayout = relayout;
    this.proposal = proposal;
    this.dialogs = dialogs;
    this.view = null;
    this.bar = bar;
    this.panel = panel;
    this.banner = banner;
    this.variableRows = new Map();
    this.marks = new ChangeMarks();
    this.reportsShown = -1;
    this.buildBar();
    this.buildPanel();
    this.buildBanner();
  }

  buildBar() {
    const select = (name, label) => {
      const s = el("select", { name, "aria-label": label });
      s.addEventListener("change", () => this.choose(name, s));
      const wrap = el("label", { class: "bar-choice" }, el("span", { class: "bar-caption", text: label }), s);
      return { select: s, wrap, caption: wrap.firstChild };
    };
    this.machine = select("machine", t("machine"));
    this.language = select("language", t("language"));
    this.resolution = select("resolution", t("resolution"));
    this.project = el("div", { class: "bar-project" });
    this.link = el("div", { class: "bar-link" }, el("span", { class: "dot" }), el("span", { class: "bar-link-text" }));
    // Who works on the screen: the role's words go first where the bar is narrow, the name and level stay.
    this.who = el("div", { class: "bar-user" }, el("span", { class: "bar-user-role" }), el("span", { class: "bar-user-name" }));
    this.loginButton = el("button", { type: "button", class: "bar-login", onclick: () => this.dialogs.login(this.view.screen) });
    this.logoutButton = el("button", { type: "button", class: "bar-logout", onclick: () => this.dialogs.logout(this.view.screen) });
    // Where the panel is not beside the control, this opens it.
    this.panelButton = el("button", { type: "button", class: "bar-panel", "aria-haspopup": "dialog", onclick: () => this.openDrawer && this.openDrawer() });
    this.bar.replaceChildren(this.project, this.machine.wrap, this.language.wrap, this.resolution.wrap, this.link,
      el("div", { class: "bar-spacer" }), this.who, this.loginButton, this.logoutButton, this.panelButton);
  }

  buildPanel() {
    this.tabs = el("div", { class: "tabs", role: "tablist" });
    this.pages = {};
    const tab = (id, label) => {
      const button = el("button", { type: "button", role: "tab", class: "tab", dataset: { tab: id }, onclick: () => this.showTab(id) },
        el("span", { class: "tab-label", text: label }), el("span", { class: "tab-count" }));
      // A panel that scrolls takes the focus, so it can be scrolled from the keyboard.
      const page = el("section", { class: "tab-page", role: "tabpanel", tabindex: "0", "aria-label": label, dataset: { tab: id } });
      this.tabs.append(button);
      this.pages[id] = { button, page };
      return page;
    };
    const vars = tab("variables", t("controller"));
    this.variablesHint = el("p", { class: "hint", text: t("variables_hint") });
    this.variablesList = el("div", { class: "variables" });
    vars.append(this.variablesHint, this.variablesList);
    const reports = tab("reports", t("reports"));
    this.reportsList = el("ol", { class: "reports" });
    reports.append(this.reportsList);
    // The history of changes (who wrote what, when) mounts into this tab; it stays hidden until then.
    const history = tab("history", t("history"));
    history.id = "history-view";
    this.pages.history.button.hidden = true;
    this.panel.replaceChildren(this.tabs, ...Object.values(this.pages).map((p) => p.page));
    this.showTab("variables");
  }

  // For the history view: shows its tab and returns the element to fill.
  historyPanel() {
    this.pages.history.button.hidden = false;
    return this.pages.history.page;
  }

  buildBanner() {
    this.bannerText = el("span", { class: "banner-text" });
    this.bannerAck = el("button", { type: "button", class: "banner-ack", text: t("acknowledge"), onclick: () => this.send({ t: "ack_warning" }) });
    this.banner.replaceChildren(el("span", { class: "banner-icon", "aria-hidden": "true", text: "⚠" }),
      el("strong", { class: "banner-caption", text: t("warning") + ":" }), this.bannerText, this.bannerAck);
    this.banner.hidden = true;
    // Entries the plant proposed: who proposed them, and that only OK writes them.
    this.proposalText = el("span", { class: "proposal-text" });
    this.proposal.replaceChildren(el("span", { class: "proposal-icon", "aria-hidden": "true", text: "✎" }), this.proposalText);
    this.proposal.hidden = true;
  }

  showTab(id) {
    for (const [name, p] of Object.entries(this.pages)) {
      const on = name === id;
      p.button.setAttribute("aria-selected", on ? "true" : "false");
      toggleClass(p.button, "active", on);
      p.page.hidden = !on;
    }
    this.activeTab = id;
    if (id === "reports") this.loadReports();
  }

  // The texts of the frame in the current language (after a change of language).
  relabel() {
    setText(this.machine.caption, t("machine"));
    setText(this.language.caption, t("language"));
    setText(this.resolution.caption, t("resolution"));
    setText(this.pages.variables.button.firstChild, t("controller"));
    setText(this.pages.reports.button.firstChild, t("reports"));
    setText(this.pages.history.button.firstChild, t("history"));
    setText(this.variablesHint, t("variables_hint"));
    setText(this.bannerAck, t("acknowledge"));
    setText(this.banner.querySelector(".banner-caption"), t("warning") + ":");
    setText(this.loginButton, t("login"));
    setText(this.logoutButton, t("logout"));
    setText(this.panelButton, t("panel"));
  }

  choose(what, select) {
    const s = this.view.screen;
    const value = what === "language" ? select.value : Number(select.value);
    // The choice shows once the runtime has re-created the control; until then the old one stays.
    this.fillSelects();
    if (String(s[what]) !== String(value)) this.send({ t: "choose", [what]: value });
  }

  fillSelects() {
    const s = this.view.screen || {};
    const fill = (sel, options, current) => {
      const wanted = options.map((o) => o.value + "\u0000" + o.label).join("\u0001");
      if (sel.dataset.options !== wanted) {
        sel.replaceChildren(...options.map((o) => el("option", { value: String(o.value), text: o.label })));
        sel.dataset.options = wanted;
      }
      if (sel.value !== String(current)) sel.value = String(current);
    };
    fill(this.machine.select, (s.machines || []).map((m) => ({ value: m.number, label: m.number + " · " + m.name })), s.machine);
    fill(this.language.select, (s.languages || []).map((l) => ({ value: l, label: l.toUpperCase() })), s.language);
    fill(this.resolution.select, (s.resolutions || [800, 1024, 1280]).map((w) => ({ value: w, label: String(w) })), s.resolution);
    this.machine.wrap.hidden = (s.machines || []).length < 2;
    this.language.wrap.hidden = (s.languages || []).length < 2;
  }

  build(view) {
    this.view = view;
    this.relabel();
    this.updateScreen();
    this.variableRows.clear();
    this.variablesList.replaceChildren();
    this.updateFrame(view.frame || {});
  }

  updateScreen() {
    const s = this.view.screen || {};
    setText(this.project, s.title || "");
    this.project.title = s.title || "";
    this.fillSelects();
    const link = s.link || {};
    const state = link.state || "simulated";
    this.link.dataset.state = state;
    // The state in the screen's language; the link's own words about the fault (the PLC's, the
    // network's) only in the tooltip, for a closer look.
    setText(this.link.lastChild, t("link_" + state));
    this.link.title = t("link_" + state) + (link.error ? " (" + link.error + ")" : "");
    setText(this.who.firstChild, s.user ? t("logged_in_as") + " " : t("local_operator") + " · ");
    setText(this.who.lastChild, (s.user ? s.user + " · " : "") + t("level") + " " + (s.level ?? ""));
    // One of the two: a logged-in user logs out before another logs in.
    this.loginButton.hidden = s.can_login === false || Boolean(s.user);
    this.logoutButton.hidden = !s.user;
  }

  // The members of `frame` a patch named (or all of them after a view).
  updateFrame(part) {
    const f = this.view.frame || {};
    if ("variables" in part) this.updateVariables(variableList(f.variables));
    if ("warning" in part || !this.bannerShown) {
      this.bannerShown = true;
      const w = f.warning;
      this.banner.hidden = !w;
      setText(this.bannerText, w || "");
    }
    if ("proposal" in part || !this.proposalShown) {
      this.proposalShown = true;
      const p = f.proposal;
      const was = !this.proposal.hidden;
      this.proposal.hidden = !p;
      setText(this.proposalText, p || "");
      if (was !== Boolean(p) && this.relayout) this.relayout();
    }
    if ("reports_count" in part) {
      const n = Number(f.reports_count) || 0;
      setText(this.pages.reports.button.lastChild, n ? String(n) : "");
      if (this.activeTab === "reports" || this.reportsOpen) this.loadReports();
    }
    if ("pending" in part) toggleClass(document.body, "pending", Boolean(f.pending));
  }

  updateVariables(list) {
    const seen = new Set();
    for (const v of list) {
      seen.add(v.name);
      let row = this.variableRows.get(v.name);
      const state = v.state || "ok";
      if (!row || row.kind !== v.kind || row.length !== (Array.isArray(v.value) ? v.value.length : -1) || (row.state === "unmapped") !== (state === "unmapped")) {
        const fresh = this.variableRow(v);
        if (row) row.node.replaceWith(fresh.node);
        else this.variablesList.append(fresh.node);
        this.variableRows.set(v.name, (row = fresh));
      }
      row.setState(state);
      if (state === "unknown") row.clear();
      else if (state !== "unmapped") row.update(v.value);
    }
    for (const [name, row] of this.variableRows) {
      if (!seen.has(name)) {
        row.node.remove();
        this.variableRows.delete(name);
      }
    }
  }

  // One variable: a word as its 32 bits (switch k is bit k-1), a block as its elements, a flag as text.
  // A variable whose last read failed shows "unknown" alone (no number, no bit lit, empty cells), so
  // that nothing of it reads like a value; one the machine does not have at all shows "not mapped" alone.
  variableRow(v) {
    const state = v.state || "ok";
    const node = el("div", { class: "var var-" + v.kind, title: v.name, dataset: { name: v.name, kind: v.kind, state } });
    const stateText = el("span", { class: "var-state" });
    const head = el("div", { class: "var-head" }, el("span", { class: "var-name", text: shortName(v.name) }), stateText, el("span", { class: "var-value" }));
    node.append(head);
    const value = head.lastChild;
    const setState = (now) => {
      row.state = now;
      node.dataset.state = now;
      toggleClass(node, "unknown", now === "unknown");
      setText(stateText, now === "unknown" ? t("unknown") : now === "unmapped" ? t("not_mapped") : "");
    };
    const flash = (cell) => this.marks.mark(cell);
    const row = { node, kind: v.kind, length: -1, state, setState, update: () => {}, clear: () => setText(value, "") };
    if (state === "unmapped") return row;
    if (v.kind === "switch") {
      const bits = [];
      const grid = el("div", { class: "bits", "aria-hidden": "true" });
      for (let b = 0; b < 32; b++) {
        const cell = el("span", { class: b < 16 ? "bit" : "bit high", title: "bit " + b + (b < 16 ? " · switch " + (b + 1) : ""), text: String(b + 1) });
        bits.push(cell);
      }
      // Bits 0..15 (switches 1..16) in the first row, 16..31 in the second; each numbered from 1, low bit left.
      grid.append(...bits);
      node.append(grid);
      let last = null;
      row.update = (x) => {
        const w = Number(x) >>> 0;
        if (last === w) return;
        setText(value, String(Number(x)) + "  0x" + w.toString(16).toUpperCase().padStart(8, "0"));
        bits.forEach((cell, b) => {
          const on = ((w >>> b) & 1) === 1;
          if (cell.classList.contains("on") !== on) {
            cell.classList.toggle("on", on);
            if (last !== null) flash(cell);
          }
        });
        last = w;
      };
      row.clear = () => {
        setText(value, "");
        for (const cell of bits) cell.classList.remove("on");
        last = null;
      };
      return row;
    }
    if (Array.isArray(v.value)) {
      const cells = [];
      const grid = el("div", { class: "block" });
      v.value.forEach((_, i) => {
        const cell = el("span", { class: "cell", title: "[" + i + "]" }, el("i", { text: String(i) }), el("b"));
        cells.push(cell.lastChild);
        grid.append(cell);
      });
      node.append(grid);
      setText(value, v.value.length + " ×");
      let last = [];
      row.length = v.value.length;
      row.update = (x) => {
        (x || []).forEach((e, i) => {
          const text = numberText(e);
          if (cells[i] && last[i] !== text) {
            setText(cells[i], cellText(e));
            cells[i].parentNode.title = "[" + i + "] " + text;
            toggleClass(cells[i].parentNode, "zero", text === "0");
            if (last.length) flash(cells[i].parentNode);
          }
        });
        last = (x || []).map(numberText);
      };
      row.clear = () => {
        cells.forEach((cell, i) => {
          setText(cell, "");
          cell.parentNode.title = "[" + i + "]";
          toggleClass(cell.parentNode, "zero", false);
        });
        last = [];
      };
      return row;
    }
    row.update = (x) => setText(value, v.kind === "flag" ? numberText(x) + "  (" + t("change_flag") + ")" : numberText(x));
    return row;
  }

  async loadReports() {
    const s = (this.view && this.view.screen) || {};
    try {
      const res = await fetch("/api/reports" + (s.id !== undefined ? "?screen=" + encodeURIComponent(s.id) : ""), { credentials: "same-origin" });
      if (!res.ok) return;
      const data = await res.json();
      this.renderReports(this.reportsList, data.reports || []);
      if (this.reportsDialogList) this.renderReports(this.reportsDialogList, data.reports || []);
    } catch {
      // The next count change tries again.
    }
  }

  renderReports(list, reports) {
    if (!reports.length) return list.replaceChildren(el("li", { class: "empty", text: t("no_reports") }));
    list.replaceChildren(...reports.slice().reverse().map((r) => el("li", { class: "report" },
      el("div", { class: "report-head" }, el("span", { class: "report-time", text: r.time || "" }),
        el("span", { class: "report-number", text: "#" + (r.number ?? "") }), el("span", { class: "report-proc", text: r.procedure || "" })),
      el("div", { class: "report-text", text: r.description || r.text || "" }))));
  }

  // Key 7: the reports in a dialog, kept current while it is open.
  // Its title is the key's own text (the project names the key), or the panel's name for the reports.
  showReports(title) {
    this.reportsDialogList = el("ol", { class: "reports" });
    this.reportsOpen = true;
    const dialog = this.dialogs.panel("reports-dialog", title || t("reports"), this.reportsDialogList);
    dialog.addEventListener("close", () => {
      this.reportsOpen = false;
      this.reportsDialogList = null;
    });
    this.loadReports();
  }
}
