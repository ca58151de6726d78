// The input mask: a modal numeric keypad at the mask's position while the view has a `keypad`.
//
// The entry starts empty beside the current value; Enter sends it as typed, and the runtime checks it
// against the box's limits: an accepted entry closes the keypad (the view drops `keypad`), a refused one
// keeps it open with the runtime's reason and changes nothing. Enter on an empty entry leaves the value
// as it is (the same as Cancel). The keypad is at least wide enough for touch keys: a keypad for the
// right column keeps its right edge where the mask's right edge is, one for the left column its left edge.
import { el, setText, placeInWindow } from "./dom.js";
import { t } from "./texts.js";

const MAX_LENGTH = 16;
const MIN_WIDTH = 264;

function limitNumber(text) {
  const v = Number(String(text ?? "").trim().replace(",", "."));
  return String(text ?? "").trim() !== "" && Number.isFinite(v) ? v : null;
}

export function keyGrid(onKey) {
  const key = (label, action, cls = "", aria) =>
    el("button", { type: "button", class: "kp-key " + cls, dataset: { action }, "aria-label": aria || label, text: label,
      onclick: (ev) => { ev.preventDefault(); onKey(action); } });
  return el("div", { class: "kp-grid" },
    key("7", "7"), key("8", "8"), key("9", "9"), key("⌫", "back", "kp-fn", t("backspace")),
    key("4", "4"), key("5", "5"), key("6", "6"), key("C", "clear", "kp-fn", t("clear")),
    key("1", "1"), key("2", "2"), key("3", "3"), key("±", "sign", "kp-fn", t("sign")),
    key("0", "0", "kp-wide"), key(".", "."));
}

// Keys of a keypad do not take the focus from a pointer, so the hardware keyboard keeps working.
export function keepFocus(node) {
  node.addEventListener("mousedown", (ev) => {
    if (ev.target.closest && ev.target.closest("button")) ev.preventDefault();
  });
}

// Applies one key to an entry text; returns the new text.
export function editEntry(entry, action) {
  if (/^\d$/.test(action)) {
    if (entry.replace("-", "").length >= MAX_LENGTH) return entry;
    if (entry === "0") return action;
    if (entry === "-0") return "-" + action;
    return entry + action;
  }
  if (action === ".") {
    if (entry.includes(".")) return entry;
    return (entry === "" || entry === "-" ? entry + "0" : entry) + ".";
  }
  if (action === "sign") return entry.startsWith("-") ? entry.slice(1) : "-" + entry;
  if (action === "back") return entry.slice(0, -1);
  if (action === "clear") return "";
  return entry;
}

export function keyOfEvent(event) {
  const k = event.key;
  if (/^\d$/.test(k)) return k;
  if (k === "." || k === "," || k === "Decimal") return ".";
  if (k === "-" || k === "+" || k === "Subtract") return "sign";
  if (k === "Backspace") return "back";
  if (k === "Delete" || k === "c" || k === "C") return "clear";
  return null;
}

export class Keypad {
  constructor(host, send, controlView) {
    this.send = send;
    this.controlView = controlView;
    this.data = null;
    this.entry = "";
    this.busy = false;
    this.dialog = el("dialog", { class: "keypad", "aria-labelledby": "kp-label" });
    this.label = el("div", { class: "kp-label", id: "kp-label" });
    this.current = el("div", { class: "kp-current" });
    this.limits = el("div", { class: "kp-limits" });
    this.display = el("output", { class: "kp-entry", "aria-live": "polite" });
    this.message = el("div", { class: "kp-message", role: "alert" });
    this.enterKey = el("button", { type: "button", class: "kp-key kp-enter", dataset: { action: "enter" }, text: "↵ " + t("enter"),
      onclick: (ev) => { ev.preventDefault(); this.enter(); } });
    this.cancelKey = el("button", { type: "button", class: "kp-key kp-cancel", dataset: { action: "cancel" }, text: t("cancel"),
      onclick: (ev) => { ev.preventDefault(); this.cancel(); } });
    this.dialog.append(
      this.label,
      el("div", { class: "kp-info" }, this.current, this.limits),
      this.display,
      this.message,
      keyGrid((action) => this.key(action)),
      el("div", { class: "kp-actions" }, this.cancelKey, this.enterKey));
    this.dialog.addEventListener("cancel", (ev) => {  // Escape
      ev.preventDefault();
      this.cancel();
    });
    this.dialog.addEventListener("keydown", (ev) => this.onKeyDown(ev));
    keepFocus(this.dialog);
    // Closed by the browser itself (not by the view): the mask is still open in the runtime.
    this.dialog.addEventListener("close", () => {
      if (this.data && !this.closing) this.cancel();
    });
    host.append(this.dialog);
  }

  get open() {
    return this.dialog.open;
  }

  // Brings the keypad in line with the view's `keypad` (undefined: closed).
  sync(data) {
    if (!data) {
      this.data = null;
      this.busy = false;
      this.closing = true;
      if (this.dialog.open) this.dialog.close();
      this.closing = false;
      return;
    }
    const fresh = !this.data || this.data.index !== data.index || !this.dialog.open;
    this.data = data;
    this.busy = false;
    this.dialog.classList.remove("busy");
    if (fresh) {
      this.entry = "";
      setText(this.message, "");
      this.dialog.classList.remove("refused");
    }
    this.dialog.dataset.index = String(data.index);
    this.relabel();
    setText(this.label, data.label || "");
    setText(this.current, t("current") + ": " + (data.value ?? ""));
    setText(this.limits, t("limits") + ": " + String(data.min ?? "").trim() + " … " + String(data.max ?? "").trim());
    this.render();
    if (!this.dialog.open) this.dialog.showModal();
    this.position();
    if (fresh) this.enterKey.focus({ preventScroll: true });
  }

  // The keypad's own texts in the current language.
  relabel() {
    setText(this.enterKey, "↵ " + t("enter"));
    setText(this.cancelKey, t("cancel"));
    for (const [action, key] of [["back", "backspace"], ["clear", "clear"], ["sign", "sign"]]) {
      const b = this.dialog.querySelector('[data-action="' + action + '"]');
      if (b) b.setAttribute("aria-label", t(key));
    }
  }

  // Over the mask's place on the control (as the control is drawn, scaled), inside the window.
  position() {
    if (!this.data || !this.dialog.open) return;
    const cv = this.controlView;
    const scale = cv.scale ? cv.scale() : 1;
    const rect = cv.root.getBoundingClientRect();
    const maskWidth = cv.px(this.data.width) * scale || MIN_WIDTH;
    const width = Math.max(maskWidth, MIN_WIDTH);
    let left = cv.px(this.data.left) * scale;
    if (Number(this.data.index) > 36) left = left + maskWidth - width;
    const top = this.data.top !== undefined && this.data.top !== null ? cv.px(this.data.top) * scale : rect.height * 0.15;
    this.dialog.style.width = width + "px";
    placeInWindow(this.dialog, rect.left + left, rect.top + top);
  }

  render() {
    setText(this.display, this.entry === "" ? "" : this.entry);
    this.display.classList.toggle("empty", this.entry === "");
    const v = Number(this.entry);
    const min = limitNumber(this.data && this.data.min);
    const max = limitNumber(this.data && this.data.max);
    const outside = this.entry !== "" && Number.isFinite(v) && ((min !== null && v < min) || (max !== null && v > max));
    this.limits.classList.toggle("outside", outside);
  }

  key(action) {
    if (!this.data || this.busy) return;
    this.entry = editEntry(this.entry, action);
    setText(this.message, "");
    this.dialog.classList.remove("refused");
    this.render();
  }

  enter() {
    if (!this.data || this.busy) return;
    const entry = this.entry;
    if (entry === "" || entry === "-") return this.cancel();
    this.busy = true;
    this.dialog.classList.add("busy");
    this.send({ t: "mask", value: entry });
  }

  cancel() {
    if (!this.data) return;
    this.busy = true;
    this.dialog.classList.add("busy");
    this.send({ t: "mask_cancel" });
  }

  // The runtime refused the entry: nothing changed; the keypad stays open with the reason.
  refused(error) {
    if (!this.dialog.open) return;
    this.busy = false;
    this.dialog.classList.remove("busy");
    this.dialog.classList.add("refused");
    // The headline and below it the runtime's reason, both in the screen's language.
    this.message.replaceChildren(
      el("strong", { class: "kp-refused", text: t("refused") }),
      el("span", { class: "kp-reason", text: error || "" }));
  }

  // An error reply while waiting (e.g. a message the runtime could not take): ready again.
  failed(error) {
    if (!this.busy) return;
    this.busy = false;
    this.dialog.classList.remove("busy");
    setText(this.message, error || "");
  }

  onKeyDown(ev) {
    if (ev.key === "Escape") {
      ev.preventDefault();
      this.cancel();
      return;
    }
    if (ev.key === "Enter") {
      // Enter is always the keypad's Enter (a focused key is typed with the space bar).
      ev.preventDefault();
      this.enter();
      return;
    }
    const action = keyOfEvent(ev);
    if (action) {
      ev.preventDefault();
      this.key(action);
    }
  }
}
