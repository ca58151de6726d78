// The history of changes in its tab beside the control: who wrote what to which machine, when, and whether
// the controller took it (the runtime's audit trail, GET /api/audit). Filters by machine, variable, user and
// time; newest first, one page at a time. The page only shows what the runtime answers; it decides nothing.
import { el, setText, toggleClass } from "./dom.js";
import { t } from "./texts.js";

// Its texts are the screen's ("history_" and the name; see texts.js).
function tx(key) {
  return t("history_" + key.replace(/ /g, "_"));
}

// "Ch1.EX1_T_kx<.mEX1_kx_input>" is shown as "mEX1_kx_input" (the whole name as its tooltip).
function shortName(name) {
  const m = /<\.(.*)>$/.exec(String(name || ""));
  return m ? m[1] : String(name || "");
}

const FILTERS = ["machine", "variable", "user", "from", "to"];

export class HistoryView {
  // `root`: the element to fill; `load(url)`: the answer of a GET as parsed JSON (rejects on failure).
  constructor(root, load = HistoryView.fetchJson) {
    this.root = root;
    this.load = load;
    this.page = 1;
    this.pages = 1;
    this.applied = {};  // the filters last asked for with Show
    this.build();
  }

  static async fetchJson(url) {
    const response = await fetch(url, { credentials: "same-origin", cache: "no-store" });
    let body = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    if (!response.ok) throw new Error((body && body.error) || response.statusText);
    return body;
  }

  build() {
    this.inputs = {};
    this.captions = {};
    const fields = FILTERS.map((name) => {
      const input = el("input", { name, type: "text", autocomplete: "off", spellcheck: "false" });
      if (name === "from" || name === "to") input.placeholder = "2026-01-31T12:00";
      this.inputs[name] = input;
      const caption = el("span", { class: "history-caption", text: tx(name) });
      this.captions[name] = caption;
      return el("label", { class: "history-filter" }, caption, input);
    });
    this.showButton = el("button", { type: "submit", class: "history-show", text: tx("show") });
    this.form = el("form", { class: "history-filters", onsubmit: (e) => (e.preventDefault(), this.apply()) },
      ...fields, this.showButton);
    this.newer = el("button", { type: "button", class: "history-newer", onclick: () => this.refresh(this.page - 1) });
    this.older = el("button", { type: "button", class: "history-older", onclick: () => this.refresh(this.page + 1) });
    this.pageText = el("span", { class: "history-page" });
    this.error = el("p", { class: "history-error", role: "alert", hidden: true });
    this.head = el("tr");
    this.body = el("tbody");
    this.table = el("table", { class: "history-table" }, el("thead", {}, this.head), this.body);
    this.root.replaceChildren(this.form, this.error, el("div", { class: "history-paging" }, this.newer,
      this.pageText, this.older), el("div", { class: "history-scroll" }, this.table));
    this.relabel();
  }

  // The texts in the current language (after a change of language).
  relabel() {
    for (const name of FILTERS) setText(this.captions[name], tx(name));
    setText(this.showButton, tx("show"));
    setText(this.newer, "‹ " + tx("newer"));
    setText(this.older, tx("older") + " ›");
    this.head.replaceChildren(...["time", "user", "machine", "change", "before", "after", "status"].map((k) =>
      el("th", { scope: "col", text: tx(k) })));
    this.showPaging();
  }

  apply() {
    this.applied = {};
    for (const name of FILTERS) {
      const v = this.inputs[name].value.trim();
      if (v) this.applied[name] = v;
    }
    return this.refresh(1);
  }

  query(page) {
    const q = new URLSearchParams(this.applied);
    q.set("page", String(page));
    const screen = this.screen ? this.screen() : undefined;
    if (screen !== undefined) q.set("screen", String(screen));
    return "/api/audit?" + q.toString();
  }

  async refresh(page = this.page) {
    const wanted = Math.max(1, page);
    let answer;
    try {
      answer = await this.load(this.query(wanted));
    } catch (e) {
      setText(this.error, tx("failed") + ": " + e.message);
      this.error.hidden = false;
      return;
    }
    this.error.hidden = true;
    this.page = answer.page;
    this.pages = answer.pages;
    this.total = answer.total;
    this.show(answer.rows || []);
  }

  showPaging() {
    setText(this.pageText, `${tx("page")} ${this.page} ${tx("of")} ${this.pages}` +
      (this.total !== undefined ? ` · ${this.total} ${tx("entries")}` : ""));
    this.newer.disabled = this.page <= 1;
    this.older.disabled = this.page >= this.pages;
  }

  show(rows) {
    this.showPaging();
    if (!rows.length) {
      this.body.replaceChildren(el("tr", { class: "empty" }, el("td", { colspan: 7, text: tx("none") })));
      return;
    }
    this.body.replaceChildren(...rows.map((r) => this.row(r)));
  }

  row(r) {
    let change;
    if (r.kind === "write" || r.kind === "definition") {
      const where = r.bit !== null && r.bit !== undefined ? `${tx("bit")} ${r.bit}`
        : r.element !== null && r.element !== undefined ? `${tx("element")} ${r.element}` : "";
      change = el("span", { title: r.variable }, shortName(r.variable), where ? " · " + where : "",
        r.kind === "definition" ? ` (${tx("kind_definition")}: ${r.what})` : "");
    } else {
      // A login or logout says what it is by its kind; a refused action names what and why.
      const what = r.what && r.what !== r.kind ? ": " + r.what : "";
      change = el("span", {}, tx("kind_" + r.kind), what, r.why ? " — " + r.why : "");
    }
    const machine = [r.machine, r.designation].filter((v) => v !== null && v !== undefined && v !== "").join(" ");
    const status = r.status ? el("span", { class: "history-status", dataset: { status: r.status }, text: tx(r.status) }) : "";
    const tr = el("tr", { dataset: { id: String(r.id), kind: r.kind } },
      el("td", { class: "history-time", text: String(r.time || "").replace("T", " ").replace("Z", "") }),
      el("td", { text: r.user }),
      el("td", { text: machine }),
      el("td", {}, change),
      el("td", { class: "history-value", text: r.before }),
      el("td", { class: "history-value", text: r.after }),
      el("td", {}, status));
    toggleClass(tr, "unconfirmed", r.status === "not confirmed");
    return tr;
  }
}

const REFRESH_MS = 5000;

// Mounts the history into the frame's history tab: read again each time the tab is opened, and every few
// seconds while it is shown (with the filters last asked for, not what is being typed).
export function mountHistory(frame) {
  const root = frame.historyPanel();
  const view = new HistoryView(root);
  // The history is read for this screen (the server answers only a screen of the caller's own browser).
  view.screen = () => frame.view && frame.view.screen ? frame.view.screen.id : undefined;
  frame.pages.history.button.addEventListener("click", () => view.refresh(1));
  setInterval(() => {
    if (!root.hidden && document.visibilityState === "visible") view.refresh();
  }, REFRESH_MS);
  return view;
}
