/*
 * Builds the JSON that describes one screen to its browser. Build joins the runtime's state of the
 * instance, the control's own fields and the translated texts into "screen", "children" and, while
 * one is open, "keypad" or "definition"; Frame adds the variables and the small fields that change
 * without them. Marks collects the values that tell one state of the control from another, and
 * Watched names the controller variables a screen depends on. Warning, AcknowledgeWarning and Left
 * share the list left_, through which warnings of a screen that was left still show on others of
 * the same machine.
 */
#include "runtime/web/ScreenView.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "pages/VorgabeNamen.h"
#include "runtime/web/HttpRules.h"
#include "support/Modul.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime::web {
namespace {

// Read in Build as the "rtl" flag, and listed in Watched for every screen.
const char* kRtlVariable = "Ch-1.param_client<.arabisch>";
constexpr int32_t kInputFrame = 0x808080;  // the frame colour of an input box

// A value as a box shows it: whole numbers without a decimal point, others rounded to three decimals.
std::string Display(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (!v.is_number()) return "";
  double d = v.get<double>();
  if (!std::isfinite(d)) return "";
  // 12.34567 becomes 12346 / 1000 = 12.346. A small negative such as -0.0004 rounds to minus zero,
  // which the next line replaces.
  double rounded = std::round(d * 1e3) / 1e3;
  if (rounded == 0) rounded = 0;  // no "-0"
  char out[64];
  // Without a format or precision this writes the shortest text that reads back as the same
  // double, so 5.0 gives "5". That takes far fewer than 64 characters.
  auto r = std::to_chars(out, out + sizeof out, rounded);
  return std::string(out, r.ptr);
}

// Turns a project-relative name with either kind of slash into a URL path: "a\b.gif" gives
// "/pictures/a/b.gif". Segments are encoded one at a time so that the slashes between them stay
// separators.
std::string PictureUrl(const std::string& relative_name) {
  if (relative_name.empty()) return "";
  std::string url = "/pictures";
  std::string segment;
  // The added separator flushes the last segment; empty segments, as from a double slash, are
  // dropped.
  for (char c : relative_name + "\\") {
    if (c == '\\' || c == '/') {
      if (!segment.empty()) url += "/" + EncodeSegment(segment);
      segment.clear();
    } else {
      segment.push_back(c);
    }
  }
  // A name made of separators only has no picture.
  return url == "/pictures" ? "" : url;
}

Json UrlOrNull(const std::string& url) {
  return url.empty() ? Json(nullptr) : Json(url);
}

// 800 gives 600, 1024 gives 768, and any other width 1024, which fits 1280.
int DesignHeight(int width) {
  return width == 800 ? 600 : width == 1024 ? 768 : 1024;
}

}  // namespace

// Falls back on a missing value, on one that is not a number and on one that CDbl refuses.
double NumberOr(const std::optional<Variant>& v, double otherwise) {
  if (!v || !v->IstZahl()) return otherwise;
  try {
    return CDbl(*v);
  } catch (const Fehler&) {
    return otherwise;
  }
}

int ScreenView::MachineCount() {
  // At least 1, even when the count is missing or 0, so that loops over the machines always see
  // the first.
  return std::max(1, static_cast<int>(NumberOr(rt_.Variables().Find(MaschinenAnzahlName()), 1)));
}

bool ScreenView::Pending(Screen& s) {
  return s.control.Pending();
}

// One line per phrase in the screen's language: first the screen's own, then those of left screens
// whose machine is the one shown now. Null when there is nothing to show.
Json ScreenView::Warning(Screen& s) {
  std::vector<Phrase> all = rt_.WarningPhrases(s.instance);
  if (!left_.empty()) {
    std::string machine = MachineOf(s);
    for (const LeftScreen& l : left_)
      if (l.machine == machine)
        for (Phrase& p : rt_.WarningPhrases(l.instance)) all.push_back(std::move(p));
  }
  std::string text;
  for (const Phrase& p : all) text += (text.empty() ? "" : "\n") + ScreenText(rt_.Language(), s.language, p);
  return text.empty() ? Json(nullptr) : Json(text);
}

// Must cover the same instances as Warning, or a line would stay on the screen after its
// acknowledgement.
void ScreenView::AcknowledgeWarning(Screen& s) {
  rt_.AcknowledgeWarning(s.instance);
  std::string machine = MachineOf(s);
  for (const LeftScreen& l : left_)
    if (l.machine == machine) rt_.AcknowledgeWarning(l.instance);
}

// Stores the machine now, because later only the instance and this text are at hand. Beyond
// kLeftMax the oldest entry goes, and its warnings are no longer shown through this list.
void ScreenView::Left(Screen& s) {
  left_.push_back(LeftScreen{s.instance, MachineOf(s)});
  while (left_.size() > kLeftMax) left_.pop_front();
}

std::string ScreenView::MachineOf(Screen& s) {
  return s.control.Machine();
}

Json ScreenView::Frame(Screen& s, bool variables_due) {
  // When no variables are due, the last frame is copied and only the four fields that can change
  // without them are made anew. A screen without a last frame gets a full one.
  if (!variables_due && s.last.contains("frame")) {
    Json frame = s.last["frame"];
    frame["reports_count"] = rt_.Reports().Reports().size();
    frame["pending"] = Pending(s);
    frame["warning"] = Warning(s);
    frame["proposal"] = Proposal(s);
    return frame;
  }
  // An array by default; an object keyed by name for a screen with keyed_frame.
  Json variables = Json::array();
  std::string t = MachineOf(s);
  if (s.keyed_frame) variables = Json::object();
  // "state": "ok", "unknown" (its last read failed: the value is the last one known), "unmapped" (the
  // machine has no such variable).
  auto add = [&](const std::string& name, const char* kind) {
    auto v = rt_.Variables().Find(name);
    // A name the store does not hold is left out altogether, not sent as null.
    if (!v) return;
    // "unmapped" is tested first and wins over a failed read.
    const char* state = !rt_.Variables().Mapped(name)      ? "unmapped"
                        : rt_.Variables().ReadFailed(name) ? "unknown"
                                                           : "ok";
    if (!s.keyed_frame) {
      variables.push_back(Json{{"name", name}, {"kind", kind}, {"value", ToJson(*v)}, {"state", state}});
      return;
    }
    // Keyed by name and element, so that one element that moves is a patch of one element.
    Json value = ToJson(*v);
    if (value.is_array()) {
      Json elements = Json::object();
      // [5, 7] becomes {"0": 5, "1": 7}.
      for (size_t i = 0; i < value.size(); ++i) elements[std::to_string(i)] = value[i];
      value = std::move(elements);
    }
    variables[name] = Json{{"kind", kind}, {"value", std::move(value)}, {"state", state}};
  };
  // Without a machine there are no names to form, and the variables stay empty. Switch words exist
  // for pages 1 to 4 here, input and output blocks for 1 and 3.
  if (!t.empty()) {
    for (int page : {1, 2, 3, 4}) add(SchalterwortName(t, page), "switch");
    for (int page : {1, 3}) add(EingabeblockName(t, page), "input");
    for (int page : {1, 3}) add(AusgabeblockName(t, page), "output");
    add(AenderungsflagName(t), "flag");
  }
  return Json{{"variables", std::move(variables)},
              {"reports_count", rt_.Reports().Reports().size()},
              {"pending", Pending(s)},
              {"warning", Warning(s)},
              {"proposal", Proposal(s)}};
}

// The request shown to this screen with the requester's name in it, or null when there is no plant
// or nobody requests anything.
Json ScreenView::Proposal(Screen& s) {
  plant::PlantRoom* plant = rt_.Plant();
  const std::string requester = plant ? plant->Requester(s.instance) : "";
  if (requester.empty()) return nullptr;
  return ScreenText(rt_.Language(), s.language, Phrase{"proposal", {requester}});
}

ControlMarks ScreenView::Marks(Screen& s) {
  ControlMarks m;
  // A control that is not alive must not be asked; the marks keep their defaults.
  if (!s.control.Alive()) return m;
  const Tolvaric& c = s.control.Control();
  m.children = s.control.Host().log.changes;
  // A screen without variables of its own counts as generation 0.
  m.own = s.variables ? s.variables->Generation() : 0;
  m.page = c.Seite;
  m.machine = c.Maschine;
  m.level = c.PasswortStufe;
  m.edit_row = c.EditZeile;
  m.resolution = ProzessZustand().Aufloesung;
  m.ok_esc = c.OkEscAktiv;
  m.pending = Pending(s);
  m.machine_name = c.MaschinenName;
  Json proposal = Proposal(s);
  if (proposal.is_string()) m.proposal = proposal.get<std::string>();
  return m;
}

// May hold a name twice. With three machines there are 2 + 3 names while the control is not alive;
// a machine adds 4 + 2 + 2 + 1 = 9, the shown page 3 more, 17 in all.
std::vector<std::string> ScreenView::Watched(Screen& s) {
  std::vector<std::string> names{MaschinenAnzahlName(), kRtlVariable};
  int count = MachineCount();
  for (int n = 1; n <= count; ++n) names.push_back(MaschinenBezeichnungName(n));
  if (!s.control.Alive()) return names;
  std::string t = MachineOf(s);
  if (!t.empty()) {
    for (int page : {1, 2, 3, 4}) names.push_back(SchalterwortName(t, page));
    for (int page : {1, 3}) names.push_back(EingabeblockName(t, page));
    for (int page : {1, 3}) names.push_back(AusgabeblockName(t, page));
    names.push_back(AenderungsflagName(t));
  }
  const Tolvaric& c = s.control.Control();
  // The blocks of the page shown now, whichever it is: the lists above have inputs and outputs for
  // pages 1 and 3 only. Build asks about the same three names to mark values as unknown.
  if (!c.MaschinenName.empty()) {
    names.push_back(EingabeblockName(c.MaschinenName, c.Seite));
    names.push_back(AusgabeblockName(c.MaschinenName, c.Seite));
    names.push_back(SchalterwortName(c.MaschinenName, c.Seite));
  }
  return names;
}

// A machine without a designation, or one the runtime has no link for, is reported as simulated.
Json ScreenView::LinkState(const std::string& designation) {
  Json link = designation.empty() ? Json(nullptr) : rt_.LinkState(designation);
  return link.is_null() ? Json{{"state", "simulated"}, {"error", nullptr}} : link;
}

// Says whether pressing a key would do something now. Build combines this with the control's own
// Enabled, so true here alone does not make a key active.
bool ScreenView::KeyActs(const Tolvaric& c, int key, bool input_open) {
  switch (key) {
    case 1:
    case 2:  // the recipes of the shown machine
    case 3:
    case 7:
    case 8:
      return true;  // help, recipes, login, reports, trend of the runtime
    case 9:
      // With one machine there is nothing to choose.
      return MachineCount() > 1;
    case 4:
      // Editing definitions takes password level 5 and no other entry in progress.
      return !input_open && !c.OkEscAktiv && c.PasswortStufe == 5;
    case 5:
    case 6:
      return true;  // the control disables a page step it cannot take
    case 10:
    case 11:
      // OK and ESC belong to an entry waiting in the control; while the keypad or the definition
      // box is open they do nothing here.
      return !input_open && c.OkEscAktiv;
    default:
      return false;  // any other: neither the control nor the runtime does anything
  }
}

// Needs a live control and the screen's own variables: both are used below without a test.
Json ScreenView::Build(Screen& s, bool variables_due) {
  Json state = rt_.StateOf(s.instance);
  InstanceHost& h = s.control.Host();
  const Tolvaric& c = s.control.Control();
  const Json& process = state["process"];
  Texts& texts = rt_.Language();

  int width = process.value("Aufloesung", 1280);
  Json machines = Json::array();
  for (int n = 1; n <= MachineCount(); ++n) {
    auto name = rt_.Variables().Find(MaschinenBezeichnungName(n));
    // A machine without a name stays in the list with an empty one, so no number is skipped.
    machines.push_back(Json{{"number", n}, {"name", name ? ToJson(*name) : Json("")}});
  }
  bool rtl = false;
  if (auto v = s.variables->Find(kRtlVariable)) rtl = v->RohBool();
  Json screen{{"id", s.id},
              {"width", width},
              {"height", DesignHeight(width)},
              {"twips_per_pixel", 15},
              {"rtl", rtl},
              {"language", s.language},
              {"languages", texts.Languages()},
              {"resolution", width},
              {"resolutions", {800, 1024, 1280}},
              {"machine", s.machine},
              {"machines", std::move(machines)},
              {"user", s.visitor.user.empty() ? Json(nullptr) : Json(s.visitor.user)},
              {"level", s.visitor.level},
              {"can_login", true},
              {"kiosk", rt_.Config().screen.kiosk},
              {"title", std::filesystem::path(rt_.ProjectFolder()).filename().string()},
              {"link", LinkState(c.MaschinenName)}};

  Json children = std::move(state["children"]);
  Json& keys = children["Fußzeile"]["Keys"];
  auto text_of = [&](int number) {
    // Number 0 means no text; an unknown number gives an empty string too.
    auto text = number ? texts.Find(std::to_string(number), s.language) : std::nullopt;
    return text.value_or("");
  };
  // While an entry waits for OK or ESC the control gives keys 10 and 11 one text ("entry pending"): each
  // keeps the text of its own number then (1000 + 100 * machine + key), the shared one is its `Pending`.
  int ok_number = keys["10"].value("TextNumber", 0);
  // The two defaults differ, so two keys without a number are not taken for a shared text.
  bool ok_esc_shared = ok_number != 0 && ok_number == keys["11"].value("TextNumber", -1);
  bool input_open = h.mask->props.Raw("Active").RohBool() || h.definition->props.Raw("Active").RohBool();
  for (auto& [k, key] : keys.items()) {
    int index = std::stoi(k);
    key["PictureUrl"] = UrlOrNull(PictureUrl(key.value("Picture", "")));
    int number = key.value("TextNumber", 0);
    if (ok_esc_shared && (index == 10 || index == 11)) {
      // For machine 2 the keys 10 and 11 get the texts 1210 and 1211.
      key["Text"] = text_of(1000 + 100 * c.Maschine + index);
      key["Pending"] = text_of(number);
    } else {
      key["Text"] = text_of(number);
    }
    // Definition editing needs a login: without one key 4 does nothing and looks it.
    key["Acts"] = key.value("Enabled", false) && KeyActs(c, index, input_open) &&
                  !(index == 4 && s.visitor.user.empty());
  }
  // A value or switch whose controller variable could not be read last is unknown, whatever the control
  // shows in its place.
  const std::string& machine = c.MaschinenName;
  int page = c.Seite;
  auto unreadable = [&](const std::string& name) {
    // With no machine shown there is no variable to have failed, so nothing is marked unknown.
    return !machine.empty() && rt_.Variables().ReadFailed(name);
  };
  bool inputs_unknown = unreadable(EingabeblockName(machine, page));
  bool outputs_unknown = unreadable(AusgabeblockName(machine, page));
  bool switches_unknown = unreadable(SchalterwortName(machine, page));
  for (auto& [i, box] : children["Wert"].items()) {
    box["Display"] = Display(box["Value"]);
    // Only the low 24 bits are the colour compared. A box with the input frame follows the input
    // block, any other the output block.
    bool setpoint = (box.value("FrameColour", 0) & 0xffffff) == kInputFrame;
    box["Unknown"] = setpoint ? inputs_unknown : outputs_unknown;
  }
  for (auto& [i, sw] : children["Schalter"].items()) sw["Unknown"] = switches_unknown;
  std::string background = h.surface->props.Raw("Picture").RohText();
  std::string background_url;
  if (!background.empty()) {
    std::error_code ec;
    // The browser can reach pictures only by project-relative names. A path that leads out of the
    // folder starts with "..", one on another drive comes back empty; either way the URL stays
    // null.
    auto relative = std::filesystem::relative(background, rt_.ProjectFolder(), ec);
    if (!ec && !relative.empty() && relative.begin()->string() != "..")
      background_url = PictureUrl(relative.string());
  }
  children["UserControl"] = Json{{"Width", state["control"]["Width"]},
                                 {"Height", state["control"]["Height"]},
                                 {"PictureUrl", UrlOrNull(background_url)}};

  Json view{{"screen", std::move(screen)}, {"children", std::move(children)}};

  auto& mp = h.mask->props;
  // Active alone is not enough: the index, value and limits all come from the target box.
  if (mp.Raw("Active").RohBool() && h.mask->target_) {
    int index = h.mask->target_->Index();
    auto& box = h.boxes[index]->props;
    // Boxes 21 to 52 have the labels 1 to 32, so box 40 shows the text of label 20; a box outside
    // that range has none.
    std::string label = index >= 21 && index <= 52
                            ? texts.Show(h.labels[index - 20]->props.Raw("TextKey").RohText(), s.language)
                            : "";
    view["keypad"] = Json{{"index", index},
                          {"label", label},
                          {"value", Display(ToJson(box.Raw("Value")))},
                          {"min", box.Raw("LowerLimit").RohText()},
                          {"max", box.Raw("UpperLimit").RohText()},
                          {"left", ToJson(mp.Raw("Left"))},
                          {"top", ToJson(mp.Raw("Top"))},
                          {"width", ToJson(mp.Raw("Width"))}};
  }
  auto& dp = h.definition->props;
  if (dp.Raw("Active").RohBool()) {
    // Without a target box the row being edited in the control stands in for the index.
    int index = h.definition->target_ ? h.definition->target_->Index() : c.EditZeile;
    view["definition"] = Json{{"index", index},
                              {"value_row", dp.Raw("Grenzen").RohBool()},
                              {"abs_min", ToJson(dp.Raw("AbsMin"))},
                              {"abs_max", ToJson(dp.Raw("AbsMax"))},
                              {"min", ToJson(dp.Raw("Min"))},
                              {"max", ToJson(dp.Raw("Max"))},
                              {"pass", ToJson(dp.Raw("Pass"))},
                              {"caption1", texts.Lookup(dp.Raw("Text1").RohText(), s.language)},
                              {"caption2", texts.Lookup(dp.Raw("Text2").RohText(), s.language)},
                              {"left", ToJson(dp.Raw("Left"))},
                              {"top", ToJson(dp.Raw("Top"))}};
  }
  // With variables_due false this carries over the variables of the last frame, although the rest
  // of the view is new.
  view["frame"] = Frame(s, variables_due);
  return view;
}

}  // namespace tolvaric::runtime::web
