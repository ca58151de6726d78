// Small DOM helpers. Every text that comes from the project or the runtime goes into the page as text
// (textContent, attribute values), never as markup.

export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "class") node.className = value;
    else if (name === "text") node.textContent = value;
    else if (name === "dataset") Object.assign(node.dataset, value);
    else if (name.startsWith("on") && typeof value === "function") node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// Sets a text only when it differs, so an unchanged element is not touched.
export function setText(node, text) {
  const t = text === null || text === undefined ? "" : String(text);
  if (node.textContent !== t) node.textContent = t;
}

export function setStyle(node, name, value) {
  if (node.style[name] !== value) node.style[name] = value;
}

export function toggleClass(node, name, on) {
  if (node.classList.contains(name) !== Boolean(on)) node.classList.toggle(name, Boolean(on));
}

// 0xRRGGBB as a CSS colour.
export function rgb(colour) {
  const c = Number.isFinite(colour) ? colour & 0xffffff : 0;
  return "#" + c.toString(16).padStart(6, "0");
}

// Relative luminance of a 0xRRGGBB colour, 0 (black) .. 1 (white).
export function luminance(colour) {
  const c = Number.isFinite(colour) ? colour & 0xffffff : 0;
  const ch = [(c >> 16) & 255, (c >> 8) & 255, c & 255].map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
}

// Keeps the keyboard focus inside `box` while it is open: a focus that leaves it is brought back.
export function trapFocus(box) {
  const onFocusIn = (event) => {
    if (!box.isConnected || box.hidden) return;
    if (!box.contains(event.target)) {
      const first = box.querySelector("[autofocus], input, button:not([disabled]), [tabindex='0']");
      (first || box).focus({ preventScroll: true });
    }
  };
  document.addEventListener("focusin", onFocusIn);
  return () => document.removeEventListener("focusin", onFocusIn);
}

// Places an open dialog with its top left corner near (x, y) of the window and keeps it inside the
// window: moved in where it would stand out, and drawn smaller where the window is too small for it.
export function placeInWindow(dialog, x, y, margin = 4) {
  dialog.style.transform = "";
  const w = dialog.offsetWidth;
  const h = dialog.offsetHeight;
  const vw = document.documentElement.clientWidth || window.innerWidth;
  const vh = window.innerHeight;
  const s = Math.min(1, (vw - 2 * margin) / w, (vh - 2 * margin) / h);
  dialog.style.transformOrigin = "0 0";
  dialog.style.transform = s < 1 ? "scale(" + Math.floor(s * 1000) / 1000 + ")" : "";
  const left = Math.min(Math.max(margin, x), Math.max(margin, vw - margin - w * s));
  const top = Math.min(Math.max(margin, y), Math.max(margin, vh - margin - h * s));
  dialog.style.left = left + "px";
  dialog.style.top = top + "px";
}
