// The recipe view (key 2): the recipes of the shown machine type, filtered by name; save the live values,
// compare, load (the rows become pending entries of the control, OK writes them) and delete. The runtime
// decides and checks everything; this view only asks and shows its answers.
import { el, setText } from "./dom.js";
import { t } from "./texts.js";

export class RecipeView {
  constructor(dialogs, send) {
    this.dialogs = dialogs;
    this.send = send;
    this.dialog = null;
  }

  open() {
    if (this.dialog) return;
    this.filter = el("input", { type: "search", class: "recipe-filter", "aria-label": t("recipe_filter"), placeholder: t("recipe_filter") });
    this.filter.addEventListener("input", () => this.list());
    this.name = el("input", { type: "text", class: "recipe-name", maxlength: "64", "aria-label": t("recipe_name"), placeholder: t("recipe_name") });
    this.items = el("ul", { class: "recipe-list", role: "listbox", "aria-label": t("recipes") });
    this.result = el("div", { class: "recipe-result", role: "status" });
    const button = (cls, key, action) =>
      el("button", { type: "button", class: cls, text: t(key), onclick: () => this.act(action) });
    const actions = el("div", { class: "recipe-actions" },
      button("recipe-save", "recipe_save", "save"), button("recipe-compare", "recipe_compare", "compare"),
      button("recipe-load", "recipe_load", "load"), button("recipe-delete", "recipe_delete", "ask_delete"));
    const content = el("div", { class: "recipe-view" }, this.filter, this.items, this.name, actions, this.result);
    this.dialog = this.dialogs.panel("recipes", t("recipes"), content);
    this.dialog.addEventListener("close", () => { this.dialog = null; });
    this.list();
  }

  list() {
    this.send({ t: "recipe", action: "list", filter: this.filter.value });
  }

  act(action, overwrite = false) {
    const name = this.name.value.trim();
    if (!name) return this.name.focus();
    // A delete cannot be undone: the runtime is asked only after the operator confirmed it here.
    if (action === "ask_delete") return this.askDelete(name);
    const message = { t: "recipe", action, name };
    if (overwrite) message.overwrite = true;
    this.send(message);
  }

  askDelete(name) {
    const yes = el("button", { type: "button", class: "recipe-delete-confirm", text: t("recipe_delete"),
      onclick: () => this.send({ t: "recipe", action: "delete", name }) });
    const no = el("button", { type: "button", class: "recipe-delete-cancel", text: t("recipe_cancel"),
      onclick: () => this.result.replaceChildren() });
    this.result.replaceChildren(el("p", { class: "recipe-question", text: t("recipe_delete_ask", name) }), yes, no);
    no.focus();
  }

  // An answer of the runtime.
  answer(msg) {
    // A load goes on page by page as the operator shows the pages: each step comes by itself, and opens
    // the view to show what was taken and refused there.
    if (!this.dialog) {
      if (!(msg.action === "load" && msg.continued)) return;
      this.open();
    }
    if (msg.error) {
      if (msg.exists) {
        const again = el("button", { type: "button", class: "recipe-overwrite", text: t("recipe_overwrite"),
          onclick: () => this.act("save", true) });
        return this.result.replaceChildren(el("p", { class: "recipe-error", text: t("recipe_exists") }), again);
      }
      return this.result.replaceChildren(el("p", { class: "recipe-error", role: "alert", text: msg.error }));
    }
    if (msg.action === "list") return this.showList(msg.recipes || []);
    if (msg.action === "save" || msg.action === "delete") {
      this.result.replaceChildren(el("p", { text: t(msg.action === "save" ? "recipe_saved" : "recipe_deleted") }));
      return this.list();
    }
    if (msg.action === "compare") {
      const rows = msg.rows || [];
      return this.result.replaceChildren(rows.length ? this.table(rows, false) : el("p", { text: t("recipe_same") }));
    }
    if (msg.action === "load") {
      const parts = [];
      if (msg.ended) parts.push(el("p", { class: "recipe-ended", role: "alert", text: t("recipe_ended", msg.name, msg.ended) }));
      else if (msg.continued) parts.push(el("h3", { class: "recipe-step", text: t("recipe_continued", msg.name, msg.page) }));
      // What is still to come first: the tables below may need scrolling on a small panel.
      if ((msg.other_pages || []).length)
        parts.push(el("p", { class: "recipe-other-pages", text: t("recipe_other_pages", msg.other_pages.join(", ")) }));
      // The refused rows first: they need the operator; the taken ones show green on the page as well.
      if ((msg.refused || []).length) parts.push(el("h3", { text: t("recipe_refused") }), this.table(msg.refused, true));
      if ((msg.taken || []).length) parts.push(el("h3", { text: t("recipe_taken") }), this.table(msg.taken, false));
      if (parts.length <= (msg.continued && !msg.ended ? 1 : 0)) parts.push(el("p", { text: t("recipe_same") }));
      this.result.replaceChildren(...parts);
    }
  }

  showList(recipes) {
    if (!recipes.length) return this.items.replaceChildren(el("li", { class: "empty", text: t("recipe_none") }));
    this.items.replaceChildren(...recipes.map((r) => {
      const item = el("li", { class: "recipe", role: "option", tabindex: "0" },
        el("span", { class: "recipe-item-name", text: r.name }),
        el("span", { class: "recipe-item-changed", text: r.changed_by + " " + r.changed_at.replace("T", " ").replace("Z", "") }));
      const choose = () => {
        this.name.value = r.name;
        for (const other of this.items.children) other.setAttribute("aria-selected", other === item ? "true" : "false");
      };
      item.addEventListener("click", choose);
      item.addEventListener("keydown", (e) => { if (e.key === "Enter" || e.key === " ") choose(); });
      return item;
    }));
  }

  table(rows, reasons) {
    const head = [t("recipe_page"), t("recipe_label"), t("recipe_live"), t("recipe_value"), t("recipe_limits")];
    if (reasons) head.push(t("recipe_reason"));
    const number = (v) => (v === null || v === undefined ? "?" : String(v));
    const body = rows.map((r) => {
      const label = r.label || (r.bit !== null ? r.variable + "." + r.bit : r.variable + "[" + r.element + "]");
      const limits = r.min || r.max ? (r.min || "").trim() + " … " + (r.max || "").trim() : "";
      const cells = [String(r.page), label, number(r.live), number(r.recipe), limits];
      if (reasons) cells.push(r.reason || "");
      return el("tr", {}, ...cells.map((c) => el("td", { text: c })));
    });
    return el("table", { class: "recipe-rows" },
      el("thead", {}, el("tr", {}, ...head.map((h) => el("th", { scope: "col", text: h })))),
      el("tbody", {}, ...body));
  }
}
