/*
 * Finds the wording for a named screen text and puts its arguments in. A lookup asks the project's
 * texts first, under the name with the "Screen." prefix, then the built-in table, and falls back
 * to the bare name, so a caller gets something to show for any name. Fill then replaces the
 * placeholders of whichever text was found. ScreenTextTable makes the same choice for all names at
 * once but leaves the placeholders in place. The table is constant and nothing else is kept
 * between calls.
 */
#include "runtime/ScreenTexts.h"

#include <array>

namespace tolvaric::runtime {
namespace {

// The name is the lookup key, compared exactly, so "Pending" with its capital is found only when
// written that way. Names must be unique: BuiltIn would return the first of two equal names, while
// ScreenTextTable would keep the last. Both languages need the same placeholders, though their
// order in the sentence may differ. Where a text is split over several literals the compiler joins
// them without a separator, so the blank between words has to stand inside one of the pieces.
constexpr BuiltInText kTexts[] = {
    // The frame: bar, side panel, banner, connection.
    {"machine", "Machine", "Maschine"},
    {"language", "Language", "Sprache"},
    {"resolution", "Resolution", "Auflösung"},
    {"controller", "Controller", "Steuerung"},
    {"reports", "Reports", "Meldungen"},
    {"history", "History", "Verlauf"},
    {"no_reports", "No error reports.", "Keine Fehlermeldungen."},
    {"variables_hint", "Values of the shown machine, read-only.",
     "Werte der gezeigten Maschine, nur lesend."},
    {"change_flag", "change flag", "Änderungsmerker"},
    {"on", "on", "ein"},
    {"off", "off", "aus"},
    {"warning", "Warning", "Warnung"},
    {"acknowledge", "Acknowledge", "Quittieren"},
    {"proposal", "Proposed by {1}: the green rows are pending. OK writes them to the machine, ESC discards them.",
     "Vorschlag von {1}: Die grünen Zeilen sind vorgemerkt. OK schreibt sie in die Maschine, ESC verwirft sie."},
    {"connecting", "Connecting to the runtime …", "Verbindung zur Laufzeit wird aufgebaut …"},
    {"connection_lost", "Connection to the runtime lost. Reconnecting …",
     "Verbindung zur Laufzeit unterbrochen. Neuer Versuch …"},
    {"link_simulated", "Simulated controller", "Simulierte Steuerung"},
    {"link_idle", "Controller not yet asked", "Steuerung noch nicht abgefragt"},
    {"link_connected", "Controller connected", "Steuerung verbunden"},
    {"link_retrying", "Controller link lost, retrying",
     "Verbindung zur Steuerung unterbrochen, neuer Versuch"},
    {"entries_pending", "Entries pending", "Eingaben offen"},
    {"menu", "Menu", "Menü"},
    {"panel", "Panel", "Seitenleiste"},
    {"unknown", "unknown", "unbekannt"},
    {"empty", "empty", "leer"},
    {"switch", "Switch", "Schalter"},
    {"not_mapped", "not mapped", "nicht zugeordnet"},
    // Login.
    {"login", "Log in", "Anmelden"},
    {"logout", "Log out", "Abmelden"},
    {"user", "User", "Benutzer"},
    {"password", "Password", "Passwort"},
    {"level", "Level", "Stufe"},
    {"local_operator", "Local operator", "Bediener vor Ort"},
    {"login_failed", "User or password wrong.", "Benutzer oder Passwort falsch."},
    {"login_needed", "User and password are needed.", "Benutzer und Passwort sind nötig."},
    {"login_too_many", "Too many attempts. Please wait a moment.",
     "Zu viele Versuche. Bitte einen Moment warten."},
    {"login_refused", "The login was refused ({1}).", "Die Anmeldung wurde abgewiesen ({1})."},
    {"login_unreachable", "The runtime cannot be reached.", "Die Laufzeit ist nicht erreichbar."},
    {"login_title", "Log in", "Anmelden"},
    {"login_link_invalid", "This login link is not valid (any more).",
     "Dieser Anmeldelink ist nicht (mehr) gültig."},
    {"logged_in_as", "Logged in as", "Angemeldet als"},
    // Dialogs.
    {"cancel", "Cancel", "Abbrechen"},
    {"ok", "OK", "OK"},
    {"yes", "Yes", "Ja"},
    {"no", "No", "Nein"},
    {"help", "Help", "Hilfe"},
    {"close", "Close", "Schließen"},
    {"message", "Message", "Meldung"},
    {"question", "Question", "Frage"},
    {"Pending", "Entries not yet written to the machine will be lost. Continue?",
     "Eingaben, die noch nicht in die Maschine geschrieben sind, gehen verloren. Fortfahren?"},
    // The keypad and the definition input.
    {"enter", "Enter", "Eingabe"},
    {"clear", "Clear", "Löschen"},
    {"backspace", "Delete last digit", "Letzte Ziffer löschen"},
    {"sign", "Change sign", "Vorzeichen wechseln"},
    {"current", "Current value", "Aktueller Wert"},
    {"limits", "Limits", "Grenzen"},
    {"new_value", "New value", "Neuer Wert"},
    {"refused", "Not accepted", "Nicht übernommen"},
    {"definition", "Definition", "Definition"},
    {"lower", "Lower limit", "Untere Grenze"},
    {"upper", "Upper limit", "Obere Grenze"},
    {"absolute", "Allowed", "Erlaubt"},
    {"access", "Access level", "Zugriffsstufe"},
    {"bad_number", "Enter a number.", "Bitte eine Zahl eingeben."},
    {"below_abs", "The lower limit lies below the allowed range.",
     "Die untere Grenze liegt unter dem erlaubten Bereich."},
    {"above_abs", "The upper limit lies above the allowed range.",
     "Die obere Grenze liegt über dem erlaubten Bereich."},
    {"min_above_max", "The lower limit lies above the upper limit.",
     "Die untere Grenze liegt über der oberen."},
    // Why the runtime refused an entry or a definition.
    {"refused_no_number", "The entry is no number.", "Die Eingabe ist keine Zahl."},
    {"refused_outside", "Outside the limits {1} … {2}", "Außerhalb der Grenzen {1} … {2}"},
    {"refused_no_mask", "No entry is open.", "Es ist keine Eingabe offen."},
    {"refused_no_definition", "No definition is open.", "Es ist keine Definition offen."},
    {"refused_pass", "The access level must lie between 0 and 5.",
     "Die Zugriffsstufe muss zwischen 0 und 5 liegen."},
    {"refused_absolute", "The limits must lie within the allowed range {1} … {2}.",
     "Die Grenzen müssen im erlaubten Bereich {1} … {2} liegen."},
    {"refused_min_above_max", "The lower limit lies above the upper limit.",
     "Die untere Grenze liegt über der oberen."},
    {"refused_other", "The runtime refused it.", "Die Laufzeit hat es abgewiesen."},
    // Errors the runtime answers a screen with.
    {"error_no_control", "This screen has no control.", "Dieser Bildschirm hat kein Bedienelement."},
    {"error_not_enabled", "This is not enabled on this screen.",
     "Das ist auf diesem Bildschirm nicht freigegeben."},
    {"error_key_disabled", "Key {1} is not enabled.", "Taste {1} ist nicht freigegeben."},
    {"error_no_machine", "There is no machine {1}.", "Es gibt keine Maschine {1}."},
    {"error_no_language", "There are no texts in the language '{1}'.",
     "Für die Sprache '{1}' gibt es keine Texte."},
    {"error_other_pending", "Another screen has entries pending; the resolution stays.",
     "Ein anderer Bildschirm hat offene Eingaben; die Auflösung bleibt."},
    {"error_box_open", "A message box is open.", "Eine Meldung ist offen."},
    {"error_box_elsewhere", "A message box is open on another screen; the resolution stays.",
     "Auf einem anderen Bildschirm ist eine Meldung offen; die Auflösung bleibt."},
    {"error_login_here", "Log in and out with the login dialog.", "An- und Abmelden über den Anmeldedialog."},
    {"error_login_for_definitions", "Editing definitions needs a login.",
     "Zum Bearbeiten der Definitionen bitte anmelden."},
    // Warnings of the audit trail and the write confirmation.
    {"warning_not_confirmed",
     "Machine {1} has not confirmed the changes within {2} s. Changes recorded as not confirmed: {3}.",
     "Maschine {1} hat die Änderungen nicht innerhalb von {2} s bestätigt. Als nicht bestätigt verbuchte "
     "Änderungen: {3}."},
    {"warning_not_taken_over",
     "Machine {1} has not taken over the changes: the change flag could not be written. Changes recorded as "
     "not "
     "confirmed: {2}.",
     "Maschine {1} hat die Änderungen nicht übernommen: der Änderungsmerker ließ sich nicht schreiben. Als "
     "nicht "
     "bestätigt verbuchte Änderungen: {2}."},
    {"warning_write_refused", "Machine {1} did not take the write of {2}. The machine keeps its value.",
     "Maschine {1} hat das Schreiben von {2} abgewiesen. Die Maschine behält ihren Wert."},
    {"warning_not_recorded", "The audit trail could not record a change. The change itself went through.",
     "Das Änderungsprotokoll konnte eine Änderung nicht aufzeichnen. Die Änderung selbst ist erfolgt."},
    // Trend.
    {"trend", "Trend", "Trend"},
    {"trend_hint",
     "Setpoints (dashed) and actual values of the shown page; tap a name to hide or show its line.",
     "Sollwerte (gestrichelt) und Istwerte der gezeigten Seite; ein Name blendet seine Linie aus oder ein."},
    {"trend_none", "No trend data for this page yet.", "Für diese Seite liegen noch keine Trenddaten vor."},
    {"seconds_ago", "seconds ago", "Sekunden zurück"},
    // Help (one line each).
    {"help_1",
     "Tap a white value box (or its label) to enter a new value on the keypad; the limits are shown there.",
     "Ein weißes Wertfeld (oder seine Beschriftung) antippen, um auf dem Tastenfeld einen neuen Wert "
     "einzugeben; die "
     "Grenzen stehen dort."},
    {"help_2",
     "An entered value is shown in green until it is written: press OK (key 10) to write all entries to the "
     "machine, ESC (key 11) to discard them.",
     "Ein eingegebener Wert bleibt grün, bis er geschrieben ist: OK (Taste 10) schreibt alle Eingaben in die "
     "Maschine, ESC (Taste 11) verwirft sie."},
    {"help_3", "Tap a switch to turn it on or off; it is written with OK as well.",
     "Einen Schalter antippen, um ihn ein- oder auszuschalten; auch er wird mit OK geschrieben."},
    {"help_4", "Keys 5 and 6 turn the pages, key 9 shows the next machine, key 3 logs in.",
     "Die Tasten 5 und 6 blättern, Taste 9 zeigt die nächste Maschine, Taste 3 meldet an."},
    {"help_5",
     "Logged in at level 5, key 4 switches definition editing on: tapping a row then opens its limits "
     "and access level.",
     "Mit Anmeldung auf Stufe 5 schaltet Taste 4 die Definitionsbearbeitung ein: ein angetippter Eintrag "
     "öffnet "
     "dann seine Grenzen und Zugriffsstufe."},
    {"help_6", "Key 7 shows the error reports, key 8 the trend of the shown page.",
     "Taste 7 zeigt die Fehlermeldungen, Taste 8 den Trend der gezeigten Seite."},
    {"help_7", "Grey rows are above your access level or show actual values only.",
     "Graue Zeilen liegen über Ihrer Zugriffsstufe oder zeigen nur Istwerte."},
    // The history of changes.
    {"history_machine", "Machine", "Maschine"},
    {"history_variable", "Variable", "Variable"},
    {"history_user", "User", "Benutzer"},
    {"history_from", "From (UTC)", "Von (UTC)"},
    {"history_to", "To (UTC)", "Bis (UTC)"},
    {"history_show", "Show", "Anzeigen"},
    {"history_refresh", "Refresh", "Aktualisieren"},
    {"history_newer", "Newer", "Neuer"},
    {"history_older", "Older", "Älter"},
    {"history_page", "Page", "Seite"},
    {"history_of", "of", "von"},
    {"history_entries", "entries", "Einträge"},
    {"history_time", "Time (UTC)", "Zeit (UTC)"},
    {"history_change", "Change", "Änderung"},
    {"history_before", "Before", "Vorher"},
    {"history_after", "After", "Nachher"},
    {"history_status", "Status", "Status"},
    {"history_none", "No entries.", "Keine Einträge."},
    {"history_element", "element", "Element"},
    {"history_bit", "bit", "Bit"},
    {"history_kind_write", "write", "Schreiben"},
    {"history_kind_definition", "definition", "Definition"},
    {"history_kind_login", "login", "Anmeldung"},
    {"history_kind_logout", "logout", "Abmeldung"},
    {"history_kind_refused", "refused", "abgewiesen"},
    {"history_accepted", "accepted", "übernommen"},
    {"history_not_confirmed", "not confirmed", "nicht bestätigt"},
    {"history_pending", "waiting for the controller", "wartet auf die Steuerung"},
    {"history_failed", "The history cannot be read", "Die Historie kann nicht gelesen werden"},
    // The recipe view (key 2).
    {"recipes", "Recipes", "Rezepte"},
    {"recipe_name", "Recipe name", "Rezeptname"},
    {"recipe_filter", "Filter by name", "Nach Namen filtern"},
    {"recipe_save", "Save", "Speichern"},
    {"recipe_compare", "Compare", "Vergleichen"},
    {"recipe_load", "Load", "Laden"},
    {"recipe_delete", "Delete", "Löschen"},
    {"recipe_overwrite", "Save over it", "Überschreiben"},
    {"recipe_delete_ask", "Delete the recipe \"{1}\"? This cannot be undone.",
     "Das Rezept „{1}“ löschen? Das lässt sich nicht rückgängig machen."},
    {"recipe_cancel", "Cancel", "Abbrechen"},
    {"recipe_exists", "A recipe of this name exists. Save over it?",
     "Ein Rezept dieses Namens gibt es schon. Überschreiben?"},
    {"recipe_none", "No recipes of this machine type.", "Keine Rezepte dieses Maschinentyps."},
    {"recipe_same", "The live values equal the recipe.", "Die aktuellen Werte gleichen dem Rezept."},
    {"recipe_saved", "Saved.", "Gespeichert."},
    {"recipe_deleted", "Deleted.", "Gelöscht."},
    {"recipe_label", "Row", "Zeile"},
    {"recipe_live", "Live", "Aktuell"},
    {"recipe_value", "Recipe", "Rezept"},
    {"recipe_limits", "Limits", "Grenzen"},
    {"recipe_reason", "Reason", "Grund"},
    {"recipe_taken", "Taken as entries (confirm with OK, discard with ESC)",
     "Als Eingaben übernommen (mit OK bestätigen, mit ESC verwerfen)"},
    {"recipe_refused", "Not taken", "Nicht übernommen"},
    {"recipe_other_pages", "More pages with differences: {1}. Each is taken when it is shown (after OK here).",
     "Weitere Seiten mit Unterschieden: {1}. Jede wird übernommen, wenn sie gezeigt wird (nach OK hier)."},
    {"recipe_continued", "Recipe \"{1}\", page {2}", "Rezept „{1}“, Seite {2}"},
    {"recipe_ended", "The load of recipe \"{1}\" ended: {2}", "Das Laden des Rezepts „{1}“ ist beendet: {2}"},
    {"recipe_ended_discarded", "its entries of page {1} were discarded without OK; the other pages are not taken",
     "seine Eingaben auf Seite {1} wurden ohne OK verworfen; die übrigen Seiten werden nicht übernommen"},
    {"recipe_ended_machine", "the screen shows another machine", "der Bildschirm zeigt eine andere Maschine"},
    {"recipe_ended_control", "the control ended", "das Steuerelement wurde beendet"},
    {"recipe_no_entry", "Entry is not permitted.", "Eingabe ist nicht erlaubt."},
    {"recipe_editing", "Definition editing is on.", "Die Definitionsbearbeitung ist eingeschaltet."},
    {"recipe_input_open", "An input is open.", "Eine Eingabe ist offen."},
    {"recipe_entries_pending", "Entries are pending: confirm them with OK or discard them with ESC first.",
     "Es gibt offene Eingaben: erst mit OK bestätigen oder mit ESC verwerfen."},
    {"recipe_needs_level", "This needs access level {1} (you have {2}).",
     "Dafür ist Zugriffsstufe {1} nötig (Sie haben {2})."},
    {"recipe_bad_name", "A recipe name has 1 to 64 characters and no control characters.",
     "Ein Rezeptname hat 1 bis 64 Zeichen und keine Steuerzeichen."},
    {"recipe_other_type", "Recipe \"{1}\" belongs to machine type {2}, not to {3}.",
     "Das Rezept „{1}“ gehört zum Maschinentyp {2}, nicht zu {3}."},
    {"recipe_missing", "There is no recipe \"{1}\" of machine type {2}.",
     "Es gibt kein Rezept „{1}“ des Maschinentyps {2}."},
    {"recipe_why_level", "needs access level {1} (you have {2})", "braucht Zugriffsstufe {1} (Sie haben {2})"},
    {"recipe_why_switch_value", "a switch is 0 or 1", "ein Schalter ist 0 oder 1"},
    {"recipe_why_word_unread", "the switch word was not read from the controller",
     "das Schalterwort wurde nicht von der Steuerung gelesen"},
    {"recipe_why_switch_disabled", "the switch takes no entry now", "der Schalter nimmt jetzt keine Eingabe an"},
    {"recipe_why_switch_unchanged", "the switch did not take the change",
     "der Schalter hat die Änderung nicht übernommen"},
    {"recipe_why_box_disabled", "the value box takes no entry now", "das Wertfeld nimmt jetzt keine Eingabe an"},
    {"recipe_why_no_mask", "the input mask did not open", "die Eingabemaske hat sich nicht geöffnet"},
    {"recipe_page", "Page", "Seite"},
};

// The result points into the constant table, so it stays valid for the whole run and nobody frees
// it. A name that is not in the table gives a null pointer, which each caller turns into its own
// fallback.
const BuiltInText* BuiltIn(std::string_view name) {
  // A plain scan from the front is enough for a table of this size, and it leaves the entries free
  // to stand in order of topic instead of sorted by name.
  for (const BuiltInText& t : kTexts)
    if (t.name == name) return &t;
  return nullptr;
}

// One pass from left to right builds a new string. An argument goes straight to the output and is
// not looked at again, so an argument that itself reads "{1}" appears as those three characters.
// There is no way to escape a placeholder: a text that should show "{1}" literally can only get it
// through an argument.
std::string Fill(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  // Only a first guess at the length; long arguments make the string grow beyond it.
  out.reserve(text.size());
  // Going byte by byte does not harm umlauts or "…", because the bytes of a multi-byte UTF-8
  // character are never equal to '{', a digit or '}'. The bound i + 2 < size keeps the look ahead
  // inside the text: "{1" at the very end is copied as it stands. "{10}" is copied as well, since
  // the character after the 1 is no '}'.
  for (size_t i = 0; i < text.size(); ++i) {
    // "{n}" with n a single digit 1..9 names an argument; anything else is kept as written.
    if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
        text[i + 2] == '}') {
      // Placeholders count from 1 and the vector from 0: "{1}" gives '1' - '1' = 0 and so args[0],
      // "{9}" gives args[8].
      size_t n = static_cast<size_t>(text[i + 1] - '1');
      // A placeholder without an argument leaves nothing behind. "{1} … {2}" with the single
      // argument "10" becomes "10 … " with the blank at its end, and no braces reach the screen.
      if (n < args.size()) out += args[n];
      // Skips the digit and the closing brace; the loop's own step passes the opening one. With
      // "{1} s" and i = 0, i becomes 2 here and the next round starts at 3, on the blank.
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Only the exact string "de" selects German. "DE" or "de-AT" gets English, like every other
// language, so callers have to pass the language name in just this form. The view returned refers
// to the constant table and may be kept.
std::string_view InLanguage(const BuiltInText& t, const std::string& language) {
  return language == "de" ? t.de : t.en;
}

}  // namespace

// The span covers the table itself, not a copy, and stays valid for the whole run. Its order is
// the order in which the entries are written above.
std::span<const BuiltInText> BuiltInScreenTexts() {
  return kTexts;
}

// The steps go from the most specific source to the least: project text, built-in text, bare name.
// With the language "fr" and no project text for "cancel", the first step finds nothing and the
// second gives the English "Cancel". Passing fewer arguments than the text has placeholders is no
// error, as Fill leaves the gaps empty.
std::string ScreenText(const Texts& texts, const std::string& language, std::string_view name,
                       const std::vector<std::string>& args) {
  // The full key is put together from two strings because string views cannot be joined with '+'.
  // What counts is whether Find gave a text at all, not what stands in it. Project texts go
  // through Fill too, so they may use the same placeholders as the built-in text, in another order
  // or leaving some out.
  if (auto own = texts.Find(std::string(kScreenTextPrefix) + std::string(name), language))
    return Fill(*own, args);
  // Reached only when the project has no text of its own for this language. The built-in text then
  // depends on the language alone.
  if (const BuiltInText* t = BuiltIn(name)) return Fill(InLanguage(*t, language), args);
  // A name nobody knows comes back as it was given, without Fill, so its arguments are not shown.
  // This makes a misspelt name visible on the screen instead of leaving an empty place.
  return std::string(name);
}

// Passes the two parts of the phrase on unchanged, so that both overloads follow the same order of
// sources. A phrase can thus be stored without a language and worded later, once for each screen
// that shows it.
std::string ScreenText(const Texts& texts, const std::string& language, const Phrase& phrase) {
  return ScreenText(texts, language, phrase.name, phrase.args);
}

// Takes neither texts nor language, so neither a project's wording nor a screen's language can
// change what a log line says. An unknown name gives the name without its arguments, as in
// ScreenText.
std::string EnglishText(const Phrase& phrase) {
  const BuiltInText* t = BuiltIn(phrase.name);
  return t ? Fill(t->en, phrase.args) : phrase.name;
}

// The keys come from the built-in table alone: a project key "Screen.<name>" whose name is not in
// that table is left out, and each built-in name gets an entry even when the project gives no
// text. The texts keep their "{1}" and "{2}", because the arguments are not known here; whoever
// uses the table has to fill them in.
Json ScreenTextTable(const Texts& texts, const std::string& language) {
  Json table = Json::object();
  for (const BuiltInText& t : kTexts) {
    // The same key and the same order of sources as in ScreenText. The two have to change
    // together, otherwise a text worded here and the same text taken from the table could differ
    // on one screen.
    auto own = texts.Find(std::string(kScreenTextPrefix) + std::string(t.name), language);
    // The built-in text is copied into a string of its own, so both branches have one type and the
    // table does not depend on the views it was made from.
    table[std::string(t.name)] = own ? *own : std::string(InLanguage(t, language));
  }
  return table;
}

// The counterpart of InLanguage, which answers English for anything that is not "de" and so cannot
// tell a real match from the fallback. A further built-in language needs a field in BuiltInText, a
// case in InLanguage and its name here. The comparison is exact, so "EN" gives false.
bool HasBuiltInLanguage(const std::string& language) {
  return language == "de" || language == "en";
}

}  // namespace tolvaric::runtime
