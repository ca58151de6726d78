// Modal dialogs of the runtime: message boxes (one OK) and questions (yes/no) of the runtime, help,
// error reports and the login. Boxes arriving while one is open wait in turn.
import { el, setText } from "./dom.js";
import { t } from "./texts.js";

export class Dialogs {
  constructor(host, send) {
    this.host = host;
    this.send = send;
    this.queue = [];
    this.box = el("dialog", { class: "box-dialog", "aria-labelledby": "box-title" });
    this.boxTitle = el("div", { class: "dlg-title", id: "box-title" });
    this.boxText = el("div", { class: "dlg-text" });
    this.boxButtons = el("div", { class: "dlg-actions" });
    this.box.append(this.boxTitle, this.boxText, this.boxButtons);
    this.box.addEventListener("cancel", (ev) => ev.preventDefault());  // answered by a button only
    host.append(this.box);
    this.current = null;
  }

  // {"t":"message"} and {"t":"confirm"} of the runtime.
  message(msg) {
    this.queue.push(msg);
    this.next();
  }

  next() {
    if (this.current || this.queue.length === 0) return;
    const msg = (this.current = this.queue.shift());
    const confirm = msg.t === "confirm";
    this.box.dataset.kind = confirm ? "confirm" : "message";
    this.box.dataset.id = String(msg.id);
    setText(this.boxTitle, confirm ? t("question") : t("message"));
    setText(this.boxText, msg.text ?? "");
    const answer = (reply) => {
      this.send(reply);
      this.current = null;
      this.box.close();
      this.next();
    };
    const buttons = confirm
      ? [el("button", { type: "button", class: "dlg-no", text: t("no"), onclick: () => answer({ t: "confirm_answer", id: msg.id, yes: false }) }),
         el("button", { type: "button", class: "dlg-yes primary", text: t("yes"), onclick: () => answer({ t: "confirm_answer", id: msg.id, yes: true }) })]
      : [el("button", { type: "button", class: "dlg-ok primary", text: t("ok"), onclick: () => answer({ t: "message_ok", id: msg.id }) })];
    this.boxButtons.replaceChildren(...buttons);
    this.box.showModal();
    buttons[buttons.length - 1].focus();
  }

  // A plain dialog with a title, some content and a Close button.
  panel(cls, title, content, extraButtons = []) {
    const dialog = el("dialog", { class: "panel-dialog " + cls });
    // Beside a dialog's own action, Close is the secondary button ("Cancel").
    const close = el("button", { type: "button", class: extraButtons.length ? "dlg-close" : "dlg-close primary",
      text: extraButtons.length ? t("cancel") : t("close"), onclick: () => dialog.close() });
    dialog.append(el("div", { class: "dlg-title", text: title }), content, el("div", { class: "dlg-actions" }, close, ...extraButtons));
    dialog.addEventListener("close", () => dialog.remove());
    this.host.append(dialog);
    dialog.showModal();
    close.focus();
    return dialog;
  }

  help() {
    const list = el("ul", { class: "help-list" }, ...[1, 2, 3, 4, 5, 6, 7].map((n) => el("li", { text: t("help_" + n) })));
    this.panel("help", t("help"), list);
  }

  // Login form: posts user and password to /login (with the screen it is meant for). Answered as JSON
  // so the page stays; the runtime then re-creates this screen's control at the user's level.
  login(screen) {
    const form = el("form", { class: "login-form", method: "post", action: "/login" });
    const user = el("input", { name: "user", autocomplete: "username", required: true, maxlength: "64" });
    const password = el("input", { name: "password", type: "password", autocomplete: "current-password", required: true, maxlength: "256" });
    const problem = el("div", { class: "login-message", role: "alert" });
    form.append(
      el("label", {}, el("span", { text: t("user") }), user),
      el("label", {}, el("span", { text: t("password") }), password),
      el("input", { type: "hidden", name: "screen", value: String(screen.id ?? "") }),
      problem);
    if (screen.user) form.prepend(el("p", { class: "login-who", text: t("logged_in_as") + " " + screen.user + " (" + t("level") + " " + screen.level + ")" }));
    const submit = el("button", { type: "submit", class: "primary login-submit", text: t("login") });
    const dialog = this.panel("login", t("login_title"), form, [submit]);
    submit.setAttribute("form", "login-form");
    form.id = "login-form";
    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      if (!user.value || !password.value) return setText(problem, t("login_needed"));
      submit.disabled = true;
      setText(problem, "");
      try {
        const res = await fetch("/login", {
          method: "POST",
          headers: { Accept: "application/json", "Content-Type": "application/x-www-form-urlencoded" },
          body: new URLSearchParams(new FormData(form)).toString(),
          credentials: "same-origin",
        });
        password.value = "";
        if (res.ok) dialog.close();
        else setText(problem, res.status === 401 ? t("login_failed") : res.status === 429 ? t("login_too_many") : t("login_refused", "HTTP " + res.status));
      } catch {
        setText(problem, t("login_unreachable"));
      } finally {
        submit.disabled = false;
      }
    });
    user.focus();
  }

  async logout(screen) {
    await fetch("/logout", {
      method: "POST",
      headers: { Accept: "application/json", "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ screen: String(screen.id ?? "") }).toString(),
      credentials: "same-origin",
    });
  }
}
