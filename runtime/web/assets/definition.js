// The definition input: the lower and upper limit of a value row and the access level of any row, while
// the view has a `definition`. The absolute bounds are shown and checked here before OK is offered; the
// runtime checks again and answers a refusal with `refused`. The dialog is modal and keeps the focus
// while it is open. Its number fields are typed on its own keypad or on a hardware keyboard.
import { el, setText, placeInWindow } from "./dom.js";
import { t } from "./texts.js";
import { keyGrid, editEntry, keepFocus } from "./keypad.js";

const LEVELS = [0, 1, 2, 3, 4, 5];

function num(v) {
  const n = typeof v === "number" ? v : Number(String(v ?? "").trim().replace(",", "."));
  return String(v ?? "").trim() !== "" && Number.isFinite(n) ? n : null;
}

function shown(v) {
  const n = num(v);
  return n === null ? "" : String(n);
}

export class DefinitionInput {
  constructor(host, send, controlView) {
    this.send = send;
    this.controlView = controlView;
    this.data = null;
    this.dialog = el("dialog", { class: "definition", "aria-labelledby": "def-title" });
    this.title = el("div", { class: "def-title", id: "def-title" });
    this.caption1 = el("div", { class: "def-caption" });
    this.caption2 = el("div", { class: "def-caption" });
    this.absolute = el("div", { class: "def-absolute" });
    const field = (name, label) => {
      const input = el("input", { class: "def-input", name, inputmode: "decimal", autocomplete: "off", spellcheck: "false" });
      input.addEventListener("input", () => this.validate());
      input.addEventListener("focus", () => {
        this.focused = input;
        this.markFocused();
      });
      input.addEventListener("keydown", (ev) => {
        if (ev.key === "Enter") {
          ev.preventDefault();
          this.ok();
        }
      });
      return { input, row: el("label", { class: "def-field" }, el("span", { text: label }), input) };
    };
    this.lower = field("min", t("lower"));
    this.upper = field("max", t("upper"));
    this.limits = el("section", { class: "def-limits" }, this.caption1, this.lower.row, this.upper.row, this.absolute,
      keyGrid((action) => this.typeKey(action)));
    this.levels = el("div", { class: "def-levels", role: "radiogroup" });
    for (const level of LEVELS) {
      this.levels.append(el("button", { type: "button", class: "def-level", role: "radio", dataset: { level },
        text: String(level), onclick: () => this.setLevel(level) }));
    }
    this.message = el("div", { class: "def-message", role: "alert" });
    this.okKey = el("button", { type: "button", class: "def-ok", text: t("ok"), onclick: () => this.ok() });
    this.cancelKey = el("button", { type: "button", class: "def-cancel", text: t("cancel"), onclick: () => this.cancel() });
    this.dialog.append(this.title, this.limits, el("section", { class: "def-access" }, this.caption2, this.levels),
      this.message, el("div", { class: "def-actions" }, this.cancelKey, this.okKey));
    this.dialog.addEventListener("cancel", (ev) => {
      ev.preventDefault();
      this.cancel();
    });
    this.dialog.addEventListener("keydown", (ev) => {
      if (ev.key === "Escape") {
        ev.preventDefault();
        this.cancel();
      }
    });
    this.dialog.addEventListener("close", () => {
      if (this.data) this.cancel();
    });
    keepFocus(this.levels);
    keepFocus(this.limits);
    host.append(this.dialog);
  }

  get open() {
    return this.dialog.open;
  }

  rowLabel(index) {
    const c = this.controlView.view && this.controlView.view.children;
    const labels = (c && c.Beschriftung) || {};
    const i = Number(index) <= 16 ? 2 * Number(index) - 1 : Number(index) - 20;
    return (labels[i] && labels[i].Text) || "";
  }

  sync(data) {
    if (!data) {
      this.data = null;
      if (this.dialog.open) this.dialog.close();
      return;
    }
    const fresh = !this.data || this.data.index !== data.index || !this.dialog.open;
    this.data = data;
    this.dialog.classList.remove("busy");
    this.dialog.dataset.index = String(data.index);
    setText(this.lower.row.firstChild, t("lower"));
    setText(this.upper.row.firstChild, t("upper"));
    setText(this.okKey, t("ok"));
    setText(this.cancelKey, t("cancel"));
    setText(this.title, t("definition") + " · " + this.rowLabel(data.index));
    setText(this.caption1, data.caption1 || t("limits"));
    setText(this.caption2, data.caption2 || t("access"));
    setText(this.absolute, t("absolute") + ": " + shown(data.abs_min) + " … " + shown(data.abs_max));
    this.limits.hidden = !data.value_row;
    if (fresh) {
      this.lower.input.value = shown(data.min);
      this.upper.input.value = shown(data.max);
      this.level = Math.max(0, Math.min(5, Number(data.pass) || 0));
      setText(this.message, "");
      this.dialog.classList.remove("refused");
    }
    this.renderLevels();
    this.validate();
    if (!this.dialog.open) this.dialog.showModal();
    this.position();
    if (fresh) {
      const first = data.value_row ? this.lower.input : this.levels.querySelector(".def-level.selected");
      if (first) first.focus({ preventScroll: true });
      if (data.value_row) this.lower.input.select();
    }
  }

  position() {
    if (!this.data || !this.dialog.open) return;
    const cv = this.controlView;
    const scale = cv.scale ? cv.scale() : 1;
    const rect = cv.root.getBoundingClientRect();
    const left = cv.px(this.data.left) * scale;
    const top = this.data.top !== undefined && this.data.top !== null ? cv.px(this.data.top) * scale : rect.height * 0.15;
    placeInWindow(this.dialog, rect.left + left, rect.top + top);
  }

  markFocused() {
    for (const f of [this.lower, this.upper]) f.row.classList.toggle("focused", f.input === this.focused);
  }

  typeKey(action) {
    const input = this.focused || this.lower.input;
    input.value = editEntry(input.value, action);
    input.focus({ preventScroll: true });
    this.validate();
  }

  setLevel(level) {
    this.level = level;
    this.renderLevels();
    this.validate();
  }

  renderLevels() {
    for (const b of this.levels.children) {
      const on = Number(b.dataset.level) === this.level;
      b.classList.toggle("selected", on);
      b.setAttribute("aria-checked", on ? "true" : "false");
    }
  }

  // The reason the entry cannot be sent, or "".
  problem() {
    if (!this.data || !this.data.value_row) return "";
    const min = num(this.lower.input.value);
    const max = num(this.upper.input.value);
    if (min === null || max === null) return t("bad_number");
    const absMin = num(this.data.abs_min);
    const absMax = num(this.data.abs_max);
    if (absMin !== null && min < absMin) return t("below_abs");
    if (absMax !== null && max > absMax) return t("above_abs");
    if (min > max) return t("min_above_max");
    return "";
  }

  validate() {
    const why = this.problem();
    this.okKey.disabled = why !== "";
    this.lower.row.classList.toggle("invalid", why === t("below_abs") || why === t("min_above_max") || (why === t("bad_number") && num(this.lower.input.value) === null));
    this.upper.row.classList.toggle("invalid", why === t("above_abs") || (why === t("bad_number") && num(this.upper.input.value) === null));
    if (!this.dialog.classList.contains("refused")) setText(this.message, why);
    return why === "";
  }

  ok() {
    if (!this.data || !this.validate()) return;
    this.dialog.classList.remove("refused");
    this.dialog.classList.add("busy");
    const min = this.data.value_row ? num(this.lower.input.value) : num(this.data.min) ?? 0;
    const max = this.data.value_row ? num(this.upper.input.value) : num(this.data.max) ?? 0;
    this.send({ t: "definition", min, max, pass: this.level });
  }

  cancel() {
    if (!this.data) return;
    this.dialog.classList.add("busy");
    this.send({ t: "definition_cancel" });
  }

  refused(error) {
    if (!this.dialog.open) return;
    this.dialog.classList.remove("busy");
    this.dialog.classList.add("refused");
    setText(this.message, t("refused") + ": " + (error || ""));
  }

  failed(error) {
    this.dialog.classList.remove("busy");
    if (error) setText(this.message, error);
  }
}
