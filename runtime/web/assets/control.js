// The control as the operator sees it: every child of the view at its geometry. The view's geometry is
// in twips; one pixel is `screen.twips_per_pixel` twips. The elements are made once per view and then
// only updated, child by child, where a patch touched them.
import { el, setText, setStyle, toggleClass, rgb, luminance } from "./dom.js";
import { t } from "./texts.js";

const SWITCHES = 16;
const LABELS = 32;
const FIRST_BOX = 21;
const LAST_BOX = 52;
const KEYS = 11;
const GREEN_TEXT = 0x008000;
const INPUT_FRAME = 0x808080;

// "LSU18" (Lucida Sans Unicode, 18 pt) gives 18.
function fontPoints(fontClass, fallback) {
  const m = /(\d+(?:\.\d+)?)\s*$/.exec(String(fontClass || ""));
  return m ? Number(m[1]) : fallback;
}

// Alignment of an indexed text: 0 left, 1 right, 2 centred; 3, 4, 5 are their right-to-left mirrors.
function alignment(value, rtl) {
  const a = Number(value) || 0;
  const mirrored = a >= 3;
  const base = a % 3;
  let align = base === 2 ? "center" : base === 1 ? "right" : "left";
  if (mirrored) align = align === "left" ? "right" : align === "right" ? "left" : "center";
  return { align, dir: mirrored || rtl ? "rtl" : "ltr" };
}

export class ControlView {
  // send(message) sends an operator event to the runtime.
  // onSize(width, height) hears the control's size in pixels; onMenu() the header's menu key.
  constructor(root, send, { onSize, onMenu } = {}) {
    this.root = root;
    this.send = send;
    this.onSize = onSize;
    this.onMenu = onMenu;
    this.view = null;
    this.els = null;
  }

  px(twips) {
    const tpp = (this.view && this.view.screen && this.view.screen.twips_per_pixel) || 15;
    return (Number(twips) || 0) / tpp;
  }

  place(node, g) {
    setStyle(node, "left", this.px(g.Left) + "px");
    setStyle(node, "top", this.px(g.Top) + "px");
    if (g.Width !== undefined) setStyle(node, "width", this.px(g.Width) + "px");
    if (g.Height !== undefined) setStyle(node, "height", this.px(g.Height) + "px");
  }

  // Makes every element anew for a whole view.
  build(view) {
    this.view = view;
    const children = view.children || {};
    this.root.replaceChildren();
    const e = (this.els = { labels: {}, boxes: {}, switches: {}, keys: {} });

    e.background = el("img", { class: "background", alt: "", draggable: "false" });
    e.background.addEventListener("error", () => e.background.classList.add("missing"));
    e.background.addEventListener("load", () => e.background.classList.remove("missing"));
    e.menu = el("button", { type: "button", class: "header-menu", "aria-haspopup": "dialog", text: "☰",
      onclick: () => this.onMenu && this.onMenu() });
    e.header = el("div", { class: "header" }, e.menu,
      el("div", { class: "header-brand" }, el("span", { class: "header-mark", "aria-hidden": "true" }), el("span", { class: "header-project" })),
      el("div", { class: "header-machine" }),
      el("div", { class: "header-right" }, el("span", { class: "header-user" }), el("span", { class: "header-clock" })));
    e.title = el("div", { class: "title", role: "heading", "aria-level": "1" });
    this.root.append(e.background, e.header, e.title);

    for (let i = 1; i <= LABELS; i++) {
      const node = el("div", { class: "label", dataset: { index: i } }, el("span", { class: "label-text" }));
      node.addEventListener("pointerdown", (ev) => this.press(ev, "Beschriftung", i));
      e.labels[i] = node;
      this.root.append(node);
    }
    for (let r = FIRST_BOX; r <= LAST_BOX; r++) {
      const node = el("div", { class: "box", role: "button", tabindex: "-1", dataset: { index: r } },
        el("span", { class: "box-value", "aria-hidden": "true" }));
      node.addEventListener("pointerdown", (ev) => this.press(ev, "Wert", r));
      node.addEventListener("keydown", (ev) => this.keyPress(ev, "Wert", r));
      e.boxes[r] = node;
      this.root.append(node);
    }
    for (let k = 1; k <= SWITCHES; k++) {
      const node = el("div", { class: "switch", role: "switch", tabindex: "-1", dataset: { index: k } },
        el("span", { class: "switch-track" },
          el("span", { class: "switch-on", "aria-hidden": "true", text: "I" }),
          el("span", { class: "switch-knob", "aria-hidden": "true" }),
          el("span", { class: "switch-off", "aria-hidden": "true", text: "0" })));
      node.addEventListener("pointerdown", (ev) => this.press(ev, "Schalter", k));
      node.addEventListener("keydown", (ev) => this.keyPress(ev, "Schalter", k));
      e.switches[k] = node;
      this.root.append(node);
    }
    e.footer = el("div", { class: "footer", role: "toolbar" });
    for (let k = 1; k <= KEYS; k++) {
      const key = el("button", { class: "key", type: "button", dataset: { key: k } },
        el("span", { class: "key-face" }, el("img", { class: "key-picture", alt: "", draggable: "false" })),
        el("span", { class: "key-text" }));
      key.addEventListener("click", () => {
        if (key.getAttribute("aria-disabled") === "true") return;
        this.send({ t: "key", index: k });
      });
      e.keys[k] = key;
      e.footer.append(key);
    }
    this.root.append(e.footer);

    this.updateScreen();
    this.updateBackground();
    this.updateHeader();
    this.updateTitle();
    for (let i = 1; i <= LABELS; i++) this.updateLabel(i);
    for (let r = FIRST_BOX; r <= LAST_BOX; r++) this.updateBox(r);
    for (let k = 1; k <= SWITCHES; k++) this.updateSwitch(k);
    this.updateFooter();
    for (let k = 1; k <= KEYS; k++) this.updateKey(k);
    void children;
  }

  // A patch of `children`: only the named children are brought up to date.
  patchChildren(patch) {
    for (const [group, part] of Object.entries(patch || {})) {
      if (group === "Beschriftung") {
        for (const i of Object.keys(part || {})) {
          this.updateLabel(Number(i));
          this.updateBox(Number(i) + 20);  // its name follows the label
          if (Number(i) % 2 === 1) this.updateSwitch((Number(i) + 1) / 2);
        }
      }
      else if (group === "Wert") for (const r of Object.keys(part || {})) this.updateBox(Number(r));
      else if (group === "Schalter") for (const k of Object.keys(part || {})) this.updateSwitch(Number(k));
      else if (group === "Überschrift") this.updateTitle();
      else if (group === "UserControl") {
        this.updateScreen();
        this.updateBackground();
      } else if (group === "Header") this.updateHeader();
      else if (group === "Fußzeile") {
        this.updateFooter();
        const keys = part && part.Keys;
        if (keys) for (const k of Object.keys(keys)) this.updateKey(Number(k));
        else if (part) for (let k = 1; k <= KEYS; k++) this.updateKey(k);
      }
    }
  }

  press(event, child, index) {
    if (event.button !== undefined && event.button > 0) return;  // the control reacts to the main button
    event.preventDefault();  // no focus change, text selection or emulated mouse events after a touch
    const node = event.currentTarget;
    if (node.classList.contains("hidden") || node.classList.contains("disabled")) return;
    node.classList.add("pressed");
    setTimeout(() => node.classList.remove("pressed"), 150);
    this.send({ t: "press", child, index });
  }

  keyPress(event, child, index) {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    this.press(event, child, index);
  }

  updateScreen() {
    const view = this.view;
    const uc = (view.children && view.children.UserControl) || {};
    const s = view.screen || {};
    const width = uc.Width !== undefined ? this.px(uc.Width) : s.width;
    const height = uc.Height !== undefined ? this.px(uc.Height) : s.height;
    setStyle(this.root, "width", width + "px");
    setStyle(this.root, "height", height + "px");
    if (this.onSize) this.onSize(width, height);
    this.root.dataset.resolution = String(s.resolution || s.width || "");
    // The base for sizes that follow the screen (borders, paddings): 1 at 1280 pixels.
    this.root.style.setProperty("--scale", String((s.resolution || width || 1280) / 1280));
  }

  updateBackground() {
    const uc = (this.view.children && this.view.children.UserControl) || {};
    const url = typeof uc.PictureUrl === "string" && uc.PictureUrl.startsWith("/pictures/") ? uc.PictureUrl : "";
    if (!url) {
      this.els.background.removeAttribute("src");
      this.els.background.classList.add("missing");
    } else if (this.els.background.getAttribute("src") !== url) {
      this.els.background.src = url;
    }
  }

  updateHeader() {
    const h = (this.view.children && this.view.children.Header) || {};
    const s = this.view.screen || {};
    const header = this.els.header;
    this.place(header, { Left: h.Left || 0, Top: h.Top || 0, Width: h.Width, Height: h.Height });
    setText(header.querySelector(".header-project"), s.title || "");
    const machine = (s.machines || []).find((m) => Number(m.number) === Number(s.machine));
    setText(header.querySelector(".header-machine"), machine ? machine.name : "");
    const user = s.user ? String(s.user) : "";
    setText(header.querySelector(".header-user"), (user ? user + " · " : "") + t("level") + " " + (s.level ?? ""));
    this.els.menu.setAttribute("aria-label", t("menu"));
    this.els.menu.title = t("menu");
    const px = this.px(h.Height || 1560);
    setStyle(header, "fontSize", Math.max(11, px * 0.3) + "px");
    const tick = () => {
      const clock = this.els && this.els.header.querySelector(".header-clock");
      if (clock) setText(clock, new Date().toLocaleString(document.documentElement.lang || undefined,
        { dateStyle: "short", timeStyle: "medium" }));
    };
    tick();
    if (!this.clock) this.clock = setInterval(tick, 1000);
  }

  updateTitle() {
    const u = (this.view.children && this.view.children["Überschrift"]) || {};
    const node = this.els.title;
    this.place(node, u);
    toggleClass(node, "hidden", u.Visible === false);
    setText(node, u.Text ?? "");
    this.text(node, u, 26.25);
  }

  // Font, colour and alignment of an indexed text.
  text(node, c, designPoints) {
    const points = fontPoints(c.FontClass, designPoints);
    setStyle(node, "fontSize", points + "pt");
    setStyle(node, "color", rgb(c.TextColour));
    const { align, dir } = alignment(c.Alignment, this.view.screen && this.view.screen.rtl);
    setStyle(node, "textAlign", align);
    setStyle(node, "justifyContent", align === "center" ? "center" : (align === "right") === (dir === "ltr") ? "flex-end" : "flex-start");
    if (node.dir !== dir) node.dir = dir;
  }

  updateLabel(i) {
    const c = this.view.children.Beschriftung && this.view.children.Beschriftung[i];
    const node = this.els.labels[i];
    if (!node) return;
    if (!c) return toggleClass(node, "hidden", true);
    this.place(node, c);
    toggleClass(node, "hidden", !c.Visible);
    setText(node.firstChild, c.Text ?? "");
    this.text(node, c, 18);
    toggleClass(node, "grey", (c.TextColour & 0xffffff) === 0x808080);
  }

  updateBox(r) {
    const c = this.view.children.Wert && this.view.children.Wert[r];
    const node = this.els.boxes[r];
    if (!node) return;
    if (!c) return toggleClass(node, "hidden", true);
    this.place(node, c);
    toggleClass(node, "hidden", !c.Visible);
    const input = (c.FrameColour & 0xffffff) === INPUT_FRAME;
    toggleClass(node, "input", input);
    toggleClass(node, "output", !input);
    toggleClass(node, "disabled", !c.Enabled);
    toggleClass(node, "entered", (c.TextColour & 0xffffff) === GREEN_TEXT);
    toggleClass(node, "dark", luminance(c.FillColour) < 0.35);
    node.setAttribute("aria-disabled", c.Enabled ? "false" : "true");
    setStyle(node, "borderColor", rgb(c.FrameColour));
    setStyle(node, "backgroundColor", rgb(c.FillColour));
    setStyle(node, "color", rgb(c.TextColour));
    setStyle(node, "fontSize", (Number(c.FontSize) || 15.75) + "pt");
    const unknown = c.Unknown === true;
    toggleClass(node, "unknown", unknown);
    const shown = unknown ? "" : c.Display !== undefined ? c.Display : c.Value;
    setText(node.firstChild, shown ?? "");
    node.dataset.value = shown ?? "";
    node.dataset.state = unknown ? "unknown" : "known";
    // The name an operator says: the row's label, then the value ("Zone 1 Soll [°C], 185").
    const row = this.rowLabel(r);
    const said = unknown ? t("unknown") : shown === "" || shown === undefined || shown === null ? t("empty") : String(shown);
    node.setAttribute("aria-label", (row ? row + ", " : "") + said);
    node.tabIndex = c.Visible && c.Enabled && input ? 0 : -1;
  }

  // The label text of a value box's row (box 21..52 beside label 1..32).
  rowLabel(r) {
    const labels = (this.view.children && this.view.children.Beschriftung) || {};
    const l = labels[r - 20];
    return (l && l.Visible !== false && l.Text) || "";
  }

  // A switch k stands in the row of label 2k-1 (the rows of the left column).
  switchLabel(k) {
    return this.rowLabel(2 * k - 1 + 20);
  }

  updateSwitch(k) {
    const c = this.view.children.Schalter && this.view.children.Schalter[k];
    const node = this.els.switches[k];
    if (!node) return;
    if (!c) return toggleClass(node, "hidden", true);
    this.place(node, c);
    const unknown = c.Unknown === true;
    const on = !unknown && (c.State === true || (typeof c.State === "number" && c.State !== 0));
    toggleClass(node, "hidden", !c.Visible);
    toggleClass(node, "on", on);
    toggleClass(node, "unknown", unknown);
    toggleClass(node, "disabled", !c.Enabled);
    // "mixed" is the one state of a switch that is neither on nor off: what it is, is not known.
    node.setAttribute("aria-checked", unknown ? "mixed" : on ? "true" : "false");
    node.setAttribute("aria-disabled", c.Enabled ? "false" : "true");
    const row = this.switchLabel(k);
    node.setAttribute("aria-label", (row ? row + ", " : "") + t("switch") + " " + k + (unknown ? ", " + t("unknown") : ""));
    node.dataset.state = unknown ? "unknown" : on ? "on" : "off";
    node.tabIndex = c.Visible && c.Enabled ? 0 : -1;
  }

  updateFooter() {
    const f = (this.view.children && this.view.children["Fußzeile"]) || {};
    this.place(this.els.footer, f);
    const height = this.px(f.Height || 1620);
    const keyWidth = this.px(f.Width || 19200) / KEYS;
    this.els.footer.style.setProperty("--key-text", Math.max(9, Math.min(15, height * 0.13, keyWidth / 8.4)) + "px");
  }

  updateKey(k) {
    const f = (this.view.children && this.view.children["Fußzeile"]) || {};
    const c = f.Keys && f.Keys[k];
    const key = this.els.keys[k];
    if (!key) return;
    if (!c) {
      key.setAttribute("aria-disabled", "true");
      return;
    }
    // A key that does nothing here (no function of the control or the runtime) looks disabled too.
    const enabled = Boolean(c.Enabled) && c.Acts !== false;
    key.setAttribute("aria-disabled", enabled ? "false" : "true");
    toggleClass(key, "disabled", !enabled);
    key.dataset.enabled = enabled ? "true" : "false";
    const colour = Number.isFinite(c.Colour) ? c.Colour & 0xffffff : 0xc0c0c0;
    setStyle(key, "backgroundColor", rgb(colour));
    toggleClass(key, "lit", colour !== 0xc0c0c0);
    const img = key.querySelector(".key-picture");
    const url = typeof c.PictureUrl === "string" && c.PictureUrl.startsWith("/pictures/") ? c.PictureUrl : "";
    if (!url) {
      img.removeAttribute("src");
      img.classList.add("missing");
    } else if (img.getAttribute("src") !== url) {
      img.classList.remove("missing");
      img.src = url;
    }
    const text = c.Text ?? "";
    const pending = c.Pending ? String(c.Pending) : "";
    setText(key.querySelector(".key-text"), text);
    toggleClass(key, "pending", Boolean(pending));
    key.title = pending ? text + " · " + pending : text;
    key.setAttribute("aria-label", (text || "F" + k) + (pending ? ", " + pending : ""));
  }
}
