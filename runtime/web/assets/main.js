// The operator screen: one WebSocket to the runtime. The runtime keeps the state and decides; this page
// renders the view it sends, applies its merge patches (touching only the elements a patch names) and
// sends the operator's events back. A lost connection is retried; the runtime then sends a whole view.
import { applyMergePatch } from "./merge.js";
import { ControlView } from "./control.js";
import { Keypad } from "./keypad.js";
import { DefinitionInput } from "./definition.js";
import { Dialogs } from "./dialogs.js";
import { Frame } from "./frame.js";
import { mountHistory } from "./history.js";
import { showTrend } from "./trend.js";
import { RecipeView } from "./recipes.js";
import { setLanguage, setTexts, t } from "./texts.js";
import { setText } from "./dom.js";
import { Layout } from "./layout.js";

const PING_MS = 30000;

const $ = (id) => document.getElementById(id);
let socket = null;
let view = null;
let lastSent = 0;
let retry = 500;
let nextId = 1;
// The kind of each message sent, by its id, until its error (if any) comes back: a tap or key the
// runtime ignored (a closed row, a disabled key) is no fault of the operator's and shows nothing.
const sent = new Map();
const QUIET = new Set(["press", "key", "ping"]);

function send(message) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return false;
  // The answers to a box or a question carry the box's own id.
  let out = message;
  if (!("id" in message)) {
    const id = nextId++;
    sent.set(id, message.t);
    if (sent.size > 200) sent.delete(sent.keys().next().value);
    out = { ...message, id };
  }
  socket.send(JSON.stringify(out));
  lastSent = Date.now();
  return true;
}

const layer = $("dialogs");
const layout = new Layout({ bar: $("bar"), banner: $("banner"), stage: $("stage"), wrap: $("control-wrap"),
  scaler: $("control-scale"), frame: $("frame"), drawer: $("drawer"), drawerBody: $("drawer-body"),
  drawerTitle: $("drawer-title"), drawerClose: document.querySelector("#drawer .drawer-close") });
const control = new ControlView($("control"), send, {
  onSize: (w, h) => layout.setSize(w, h),
  onMenu: () => layout.openDrawer(),
});
control.scale = () => layout.scale;
const dialogs = new Dialogs(layer, send);
const keypad = new Keypad(layer, send, control);
const definition = new DefinitionInput(layer, send, control);
const frame = new Frame({ bar: $("bar"), panel: $("frame"), banner: $("banner"), proposal: $("proposal") }, send, dialogs,
  () => layout.openDrawer(), () => layout.update());
const history = mountHistory(frame);
const recipes = new RecipeView(dialogs, send);

function status(text) {
  const s = $("connection");
  setText(s.querySelector(".connection-text"), text);
  s.hidden = !text;
  document.body.classList.toggle("offline", Boolean(text));
}

function onView(v) {
  view = v;
  const s = v.screen || {};
  setLanguage(s.language);
  document.title = [s.title, "Tolvaric"].filter(Boolean).join(" · ");
  layout.apply(v);
  control.build(v);
  frame.build(v);
  history.relabel();
  keypad.sync(v.keypad);
  definition.sync(v.definition);
  document.body.dataset.ready = "true";
  document.body.dataset.screen = String(s.id ?? "");
}

function onPatch(p) {
  if (!view) return;
  applyMergePatch(view, p);
  if (p.screen) {
    const geometry = ["width", "height", "twips_per_pixel", "resolution", "language", "rtl"];
    if (geometry.some((k) => k in p.screen)) return onView(view);
    control.updateHeader();
    frame.updateScreen();
  }
  if (p.children) control.patchChildren(p.children);
  if ("keypad" in p) keypad.sync(view.keypad);
  if ("definition" in p) definition.sync(view.definition);
  if (p.frame) frame.updateFrame(p.frame);
  // A label's text or the resolution moves a dialog's content: keep it in place.
  if (p.children && keypad.open) keypad.position();
}

function onHost(action) {
  if (!view) return;
  if (action === "help") dialogs.help();
  else if (action === "login") dialogs.login(view.screen);
  else if (action === "reports") frame.showReports(keyText(7));
  else if (action === "trend") showTrend(dialogs, view.screen);
  else if (action === "recipes") recipes.open();
}

// The text of a footer key as the screen shows it (the title of the dialog it opens).
function keyText(k) {
  const keys = view && view.children && view.children["Fußzeile"] && view.children["Fußzeile"].Keys;
  return (keys && keys[k] && keys[k].Text) || "";
}

function onMessage(text) {
  let msg;
  try {
    msg = JSON.parse(text);
  } catch {
    return;
  }
  switch (msg.t) {
    case "view":
      setTexts(msg.texts);
      onView(msg.v);
      break;
    case "patch":
      onPatch(msg.v);
      break;
    case "message":
    case "confirm":
      dialogs.message(msg);
      break;
    case "refused":
      if (msg.what === "definition") definition.refused(msg.error);
      else keypad.refused(msg.error);
      break;
    case "host":
      onHost(msg.action);
      break;
    case "recipes":
      recipes.answer(msg);
      break;
    case "error": {
      const kind = sent.get(msg.ref);
      sent.delete(msg.ref);
      if (QUIET.has(kind)) break;
      keypad.failed(msg.error);
      definition.failed(msg.error);
      toast(msg.error);
      break;
    }
  }
}

let toastTimer = null;
function toast(text) {
  const n = $("toast");
  setText(n, text || "");
  n.hidden = !text;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => (n.hidden = true), 6000);
}

function connect() {
  status((view ? t("connection_lost") : t("connecting")) || "…");
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws?frame=keyed";
  socket = new WebSocket(url);
  socket.addEventListener("open", () => {
    retry = 500;
    status("");
  });
  socket.addEventListener("message", (ev) => onMessage(ev.data));
  socket.addEventListener("close", () => {
    socket = null;
    status(t("connection_lost") || "…");
    setTimeout(connect, retry);
    retry = Math.min(retry * 2, 10000);
  });
}

// A keep-alive only when nothing else went to the runtime for a while.
setInterval(() => {
  if (Date.now() - lastSent >= PING_MS) send({ t: "ping" });
}, 5000);

layout.onChange = () => {
  keypad.position();
  definition.position();
};

// The screen's texts come with its first view; until then the connection message is a spinner alone.
connect();
