// The texts of the runtime's own frame and dialogs. They come from the runtime in the screen's language
// (its built-in German and English texts, or the project's own) with every whole view. The page itself
// holds no text of any language.

let table = {};

export function setTexts(texts) {
  if (texts && typeof texts === "object") table = texts;
}

export function setLanguage(language) {
  document.documentElement.lang = language || "en";
}

// A text with its arguments put in for "{1}", "{2}", …; a text the table lacks shows its key (nothing
// before the runtime's texts have arrived).
export function t(key, ...args) {
  const text = table[key];
  if (typeof text !== "string") return hasTexts() ? key : "";
  return text.replace(/\{([1-9])\}/g, (whole, n) => (Number(n) <= args.length ? String(args[Number(n) - 1]) : ""));
}

// Whether the runtime's texts have arrived.
export function hasTexts() {
  return Object.keys(table).length > 0;
}
