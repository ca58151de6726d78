// The "state" answer: the control's fields, the process-wide state and the children's true properties.
#include "runtime/core/Runtime.h"

namespace tolvaric::runtime {
namespace {

// Copies a fixed array into a JSON list in index order. Element 0 is included, so a position in
// the list is the same as the index in the control's array.
template <class T, size_t N>
Json Array(const std::array<T, N>& a) {
  Json out = Json::array();
  for (const T& v : a) out.push_back(v);
  return out;
}

// Goes through the property's raw value and not through a typed getter, so the answer shows what
// the property holds. The helpers below and State read child properties this way.
Json Raw(host::memory::Properties& p, const char* name) {
  return ToJson(p.Raw(name));
}

// Takes the object by value, adds the four position keys and hands it back, so a caller can move
// in an object that already has its own properties. Without a second argument the result holds the
// position alone, as for the header.
Json Geometry(host::memory::Properties& p, Json out = Json::object()) {
  for (const char* g : {"Top", "Left", "Width", "Height"}) out[g] = Raw(p, g);
  return out;
}

// Gives the key and the text that it yields in the given language side by side. Only "Text"
// depends on the language; "TextKey" stays the same whatever language the host has chosen.
Json Text(host::memory::MemoryIndexedText& t, const Texts& texts, const std::string& language) {
  auto& p = t.props;
  Json out{{"Visible", Raw(p, "Visible")},
           {"TextKey", Raw(p, "TextKey")},
           {"Text", texts.Show(p.Raw("TextKey").RohText(), language)},
           {"TextColour", Raw(p, "TextColour")},
           {"FontClass", Raw(p, "FontClass")},
           {"Alignment", Raw(p, "Alignment")}};
  return Geometry(p, std::move(out));
}

}  // namespace

// Builds the answer from parts that are filled one after another and moved into the result at the
// end. Control, process and children come from the given instance, while the links come from this
// Runtime's own machines and PLC links. Both the control and the host of the instance must be set,
// since they are dereferenced without a check.
Json Runtime::State(Instance& in) {
  Tolvaric& c = *in.control;
  InstanceHost& h = *in.host;
  ModulZustand& m = c.Modul();

  Json control;
  control["Seite"] = c.Seite;
  control["SeitenAnzahl"] = c.SeitenAnzahl;
  control["Maschine"] = c.Maschine;
  control["MaschinenName"] = c.MaschinenName;
  control["PasswortStufe"] = c.PasswortStufe;
  control["EingabeErlaubt"] = c.EingabeErlaubt;
  control["OcxName"] = c.OcxName;
  control["WerteGeaendert"] = c.WerteGeaendert;
  control["EditierModus"] = c.EditierModus;
  control["OkEscAktiv"] = c.OkEscAktiv;
  control["EditZeile"] = c.EditZeile;
  control["MitMehr"] = c.MitMehr;
  control["KeinAbbruchMarkenwechsel"] = c.KeinAbbruchMarkenwechsel;
  control["SchalterAbstand"] = c.SchalterAbstand;
  control["SchalterOben"] = c.SchalterOben;
  control["SchalterLinks"] = Array(c.SchalterLinks);
  control["SwitchNr"] = Array(c.SwitchNr);
  control["InputNr"] = Array(c.InputNr);
  control["OutputNr"] = Array(c.OutputNr);
  control["SchalterWort"] = Array(c.SchalterWort);
  control["TastenFarbe"] = Array(c.TastenFarbe);
  // The list position is the only thing that identifies an entry here, so the order of the
  // control's array must be kept.
  Json tasten = Json::array();
  for (const Taste& t : c.Tasten) tasten.push_back(Json{{"Bild", t.Bild}, {"Belegt", t.Belegt}});
  control["Tasten"] = std::move(tasten);
  control["ZeileGeaendert"] = Array(c.ZeileGeaendert);
  Json vorgaben = Json::array();
  for (const Vorgabe& v : c.Vorgaben)
    vorgaben.push_back(Json{{"var_name", v.var_name},
                            {"offset_or_bitno", v.offset_or_bitno},
                            {"abs_min", v.abs_min},
                            {"abs_max", v.abs_max},
                            {"Min", v.Min},
                            {"Max", v.Max},
                            {"Pass", v.Pass}});
  control["Vorgaben"] = std::move(vorgaben);
  // The size is not a field of the control; it is read from the properties of the host's surface.
  control["Width"] = Raw(h.surface->props, "Width");
  control["Height"] = Raw(h.surface->props, "Height");

  Json process{{"Aufloesung", m.Aufloesung},
               {"AufloesungText", m.AufloesungText},
               {"FaktorX", m.FaktorX},
               {"FaktorY", m.FaktorY},
               {"TwipsProPixelX", m.TwipsProPixelX},
               {"TwipsProPixelY", m.TwipsProPixelY},
               {"Arabisch", m.Arabisch},
               {"INI_Daten_Anzahl", m.INI_Daten_Anzahl},
               {"FehlerZaehler", m.FehlerZaehler}};

  Json children;
  children["TimerZyklus"] =
      Json{{"Enabled", Raw(h.timer->props, "Enabled")}, {"Interval", Raw(h.timer->props, "Interval")}};
  Json schalter;
  // Switches are numbered from 1, so slot 0 is not read. The numbers become string keys, "1" to
  // "16", which makes this an object and not a list.
  for (int k = 1; k <= 16; ++k) {
    auto& p = h.switches[k]->props;
    schalter[std::to_string(k)] = Geometry(
        p, Json{{"Visible", Raw(p, "Visible")}, {"Enabled", Raw(p, "Enabled")}, {"State", Raw(p, "State")}});
  }
  children["Schalter"] = std::move(schalter);
  Json wert;
  // Value boxes keep their own numbers: the 32 boxes run from "21" to "52", so the first one is
  // found under "21" and not under "1".
  for (int i = 21; i <= 52; ++i) {
    auto& p = h.boxes[i]->props;
    Json box{{"Visible", Raw(p, "Visible")},       {"Enabled", Raw(p, "Enabled")},
             {"Value", Raw(p, "Value")},           {"FrameColour", Raw(p, "FrameColour")},
             {"FillColour", Raw(p, "FillColour")}, {"TextColour", Raw(p, "TextColour")},
             {"LowerLimit", Raw(p, "LowerLimit")}, {"UpperLimit", Raw(p, "UpperLimit")},
             {"FontSize", Raw(p, "FontSize")}};
    wert[std::to_string(i)] = Geometry(p, std::move(box));
  }
  children["Wert"] = std::move(wert);
  Json beschriftung;
  // Labels use the keys "1" to "32", and each text is looked up in the language the host has at
  // this moment.
  for (int i = 1; i <= 32; ++i) beschriftung[std::to_string(i)] = Text(*h.labels[i], texts_, h.Language());
  children["Beschriftung"] = std::move(beschriftung);
  children["Überschrift"] = Text(*h.title, texts_, h.Language());
  Json keys;
  // The footer's keys are plain fields and not properties, so they are read directly and not
  // through Raw.
  for (int k = 1; k <= 11; ++k) {
    auto& key = h.footer->key(k);
    keys[std::to_string(k)] = Json{{"Enabled", key.enabled},
                                   {"Picture", key.picture},
                                   {"TextNumber", key.text_number},
                                   {"Colour", key.colour}};
  }
  Json footer = Geometry(h.footer->props);
  footer["Keys"] = std::move(keys);
  children["Fußzeile"] = std::move(footer);
  children["Header"] = Geometry(h.header->props);

  auto& mp = h.mask->props;
  // The target is the index of the child the mask points to, or null while it has no target.
  children["Eingabemaske"] =
      Json{{"Active", Raw(mp, "Active")},
           {"Visible", Raw(mp, "Visible")},
           {"Left", Raw(mp, "Left")},
           {"Width", Raw(mp, "Width")},
           {"Target", h.mask->target_ ? Json(h.mask->target_->Index()) : Json(nullptr)}};
  auto& dp = h.definition->props;
  Json target = nullptr;
  // An index alone would not identify the target, because a switch and a value box can both be
  // one. The kind is therefore given with it: a switch whose index is 3 gives child "Schalter" and
  // index 3. Without a target the value stays null.
  if (host::Child* t = h.definition->target_) {
    // The kind uses the same names as the sections of "children", so a reader can find the right
    // section from it. A target of another type is given under its type name.
    std::string kind = dynamic_cast<host::Switch*>(t)     ? "Schalter"
                       : dynamic_cast<host::ValueBox*>(t) ? "Wert"
                                                          : t->TypeName();
    target = Json{{"child", kind}, {"index", t->Index()}};
  }
  children["IniEingabe"] = Json{{"Active", Raw(dp, "Active")},    {"Visible", Raw(dp, "Visible")},
                                {"Left", Raw(dp, "Left")},        {"Target", target},
                                {"Grenzen", Raw(dp, "Grenzen")},  {"AbsMin", Raw(dp, "AbsMin")},
                                {"AbsMax", Raw(dp, "AbsMax")},    {"Min", Raw(dp, "Min")},
                                {"Max", Raw(dp, "Max")},          {"Pass", Raw(dp, "Pass")},
                                {"Text1", Raw(dp, "Text1")},      {"Text2", Raw(dp, "Text2")},
                                {"HasFocus", Raw(dp, "HasFocus")}};

  Json a{{"ok", true}};
  a["control"] = std::move(control);
  a["process"] = std::move(process);
  a["children"] = std::move(children);
  Json links = Json::object();
  // This loop must run before the counters are added. It assigns the whole entry of a machine, so
  // in the other order it would wipe out the counters already stored there.
  for (const std::string& t : settings_.machines) links[t] = LinkState(t);
  // A PLC link's counters, for the automation interface only (a screen shows the state alone).
  for (const auto& plc : plcs_) {
    // The counters are added beside what the entry already holds. A designation that is not among
    // the machines gets an entry of its own.
    for (const auto& [counter, value] : plc->Counters()) links[plc->Designation()][counter] = value;
  }
  a["links"] = std::move(links);
  return a;
}

}  // namespace tolvaric::runtime
