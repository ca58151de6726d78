// Where the control and the runtime's frame go in the window.
//
// The control keeps its aspect and is scaled to the room the window gives it, down in a smaller window
// and up in a larger one, so that it is seen whole (header to footer, both edges) without scrolling. At a
// window of exactly the resolution's size in the kiosk form it is drawn 1:1.
//
// - Kiosk form (`?kiosk=1` in the address, or `[Screen] Kiosk=true`): only the control fills the window.
//   The bar (machine, language, resolution, link, login) and the panel (controller variables, reports,
//   history) are in the drawer that the menu key in the control's header opens.
// - Otherwise the bar is above the control. The panel stands beside the control where the window has
//   room for it without shrinking the control by more than a sixth; else it moves into the drawer too
//   (opened from the header's menu key or the bar's panel button).
import { t } from "./texts.js";
import { setText, toggleClass } from "./dom.js";

const FRAME_WIDTH = 360;
const GAP = 12;
const DOCK_LOSS = 0.85;  // the panel docks while the control keeps at least this share of its size

// `?kiosk` or `?kiosk=1` (anything but 0, false, no); null when the address does not say.
function kioskOfAddress() {
  const params = new URLSearchParams(location.search);
  if (!params.has("kiosk")) return null;
  return !/^(0|false|no)$/i.test(params.get("kiosk") || "1");
}

export class Layout {
  constructor(parts) {
    Object.assign(this, parts);
    this.width = 1280;
    this.height = 1024;
    this.scale = 1;
    this.kiosk = false;
    this.docked = true;
    this.addressKiosk = kioskOfAddress();
    this.drawerClose.addEventListener("click", () => this.drawer.close());
    this.drawer.addEventListener("click", (ev) => {
      if (ev.target === this.drawer) this.drawer.close();  // a tap on the backdrop
    });
    window.addEventListener("resize", () => this.update());
  }

  // A new view: its size and whether the project asks for the kiosk form.
  apply(view) {
    const s = (view && view.screen) || {};
    this.kiosk = this.addressKiosk !== null ? this.addressKiosk : Boolean(s.kiosk);
    this.relabel();
    this.update();
  }

  // The control's own size in pixels (set by the control view).
  setSize(width, height) {
    if (!(width > 0 && height > 0)) return;
    if (width === this.width && height === this.height) return;
    this.width = width;
    this.height = height;
    this.update();
  }

  relabel() {
    setText(this.drawerTitle, t("menu"));
    setText(this.drawerClose, t("close"));
  }

  openDrawer() {
    if (!this.drawer.open) this.drawer.showModal();
    this.drawerClose.focus({ preventScroll: true });
  }

  update() {
    const body = document.body;
    toggleClass(body, "kiosk", this.kiosk);
    // The bar: at the top, or first in the drawer in the kiosk form.
    if (this.kiosk && this.bar.parentNode !== this.drawerBody) this.drawerBody.prepend(this.bar);
    if (!this.kiosk && this.bar.parentNode !== body) body.prepend(this.bar);

    const vw = document.documentElement.clientWidth || window.innerWidth;
    const vh = window.innerHeight;
    const pad = this.kiosk ? 0 : GAP;
    const top = this.kiosk ? 0 : this.stage.getBoundingClientRect().top + window.scrollY;
    const roomW = Math.max(1, vw - 2 * pad);
    const roomH = Math.max(1, vh - top - 2 * pad);
    const alone = Math.min(roomW / this.width, roomH / this.height);
    const beside = Math.min((roomW - FRAME_WIDTH - GAP) / this.width, roomH / this.height);
    this.docked = !this.kiosk && beside >= alone * DOCK_LOSS;
    // Rounded down to a thousandth, so that rounding never pushes an edge out of the window.
    this.scale = Math.max(0.1, Math.floor((this.docked ? beside : alone) * 1000) / 1000);

    if (this.docked && this.frame.parentNode !== this.stage) this.stage.append(this.frame);
    if (!this.docked && this.frame.parentNode !== this.drawerBody) this.drawerBody.append(this.frame);
    toggleClass(body, "drawer-mode", !this.docked);
    if (this.docked && !this.kiosk && this.drawer.open) this.drawer.close();

    const w = this.width * this.scale;
    const h = this.height * this.scale;
    this.wrap.style.width = w + "px";
    this.wrap.style.height = h + "px";
    this.scaler.style.transform = this.scale === 1 ? "" : "scale(" + this.scale + ")";
    document.documentElement.style.setProperty("--control-height", h + "px");
    body.dataset.scale = String(this.scale);
    if (this.onChange) this.onChange();
  }
}
