#include "runtime/web/Screens.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "pages/VorgabeNamen.h"
#include "runtime/audit/AuditJson.h"
#include "runtime/web/HttpRules.h"
#include "runtime/web/MergePatch.h"
#include "runtime/web/ScreenMessages.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime::web {
namespace {

constexpr auto kFrameRefresh = std::chrono::milliseconds(500);
constexpr auto kMessageWait = std::chrono::minutes(5);
constexpr size_t kTrendSamples = 600;  // 10 minutes at one sample a second
constexpr int32_t kInputFrame = 0x808080;
const char* kPasswordVariable = "Ch-1.intern<.passwort>";
const char* kMachineVariable = "Ch-1.intern<.aktuelle_maschine>";
const char* kRtlVariable = "Ch-1.param_client<.arabisch>";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A value as a box shows it: whole numbers without a decimal point, others rounded to three decimals.
std::string Display(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (!v.is_number()) return "";
  double d = v.get<double>();
  if (!std::isfinite(d)) return "";
  double rounded = std::round(d * 1e3) / 1e3;
  if (rounded == 0) rounded = 0;  // no "-0"
  char out[64];
  auto r = std::to_chars(out, out + sizeof out, rounded);
  return std::string(out, r.ptr);
}

std::string PictureUrl(const std::string& relative_name) {
  if (relative_name.empty()) return "";
  std::string url = "/pictures";
  std::string segment;
  for (char c : relative_name + "\\") {
    if (c == '\\' || c == '/') {
      if (!segment.empty()) url += "/" + EncodeSegment(segment);
      segment.clear();
    } else {
      segment.push_back(c);
    }
  }
  return url == "/pictures" ? "" : url;
}

Json UrlOrNull(const std::string& url) {
  return url.empty() ? Json(nullptr) : Json(url);
}

// A variable's number, or `otherwise` when it holds none.
double NumberOr(const std::optional<Variant>& v, double otherwise) {
  if (!v || !v->IstZahl()) return otherwise;
  try {
    return CDbl(*v);
  } catch (const Fehler&) {
    return otherwise;
  }
}

int DesignHeight(int width) {
  return width == 800 ? 600 : width == 1024 ? 768 : 1024;
}

}  // namespace

Screens::Screens(Runtime& runtime, Inbox& inbox, Link link)
    : rt_(runtime), inbox_(inbox), link_(std::move(link)) {}

Screens::~Screens() {
  for (auto& [id, s] : screens_) rt_.DestroyInstance(s.instance);
}

Screens::Screen* Screens::Find(uint64_t id) {
  auto it = screens_.find(id);
  return it == screens_.end() ? nullptr : &it->second;
}

int Screens::MachineCount() {
  return std::max(1, static_cast<int>(NumberOr(rt_.Variables().Find(MaschinenAnzahlName()), 1)));
}

Json Screens::Command(Screen& s, Json command) {
  command["instance"] = s.instance;
  return Json::parse(rt_.Handle(Dump(command), nullptr));
}

void Screens::Send(Screen& s, const Json& message) {
  link_.send(s.id, Dump(message));
}

void Screens::Error(Screen& s, const std::string& error, const Json& ref) {
  Send(s, Json{{"t", "error"}, {"error", error}, {"ref", ref}});
}

void Screens::Open(uint64_t id, const Visitor& visitor) {
  Screen& s = screens_[id];
  s.id = id;
  s.instance = "screen-" + std::to_string(id);
  s.visitor = visitor;
  s.keyed_frame = visitor.keyed_frame;
  s.language = rt_.Language().Current();
  for (const auto& [name, value] : rt_.Config().variables)
    if (name == kMachineVariable) s.machine = static_cast<int>(NumberOr(value, 1));
  Create(s);
}

void Screens::Create(Screen& s) {
  rt_.DestroyInstance(s.instance);
  s.variables = std::make_unique<ClientVariables>(rt_.Variables(), rt_.EventLog(), rt_.Config());
  try {
    s.variables->Put(kMachineVariable, Variant(static_cast<int16_t>(s.machine)));
    s.variables->Put(kPasswordVariable, Variant(static_cast<int16_t>(s.visitor.level)));
  } catch (const std::exception& e) {
    std::cerr << "tolvaric-runtime: screen " << s.id << ": " << e.what() << "\n";
  }
  rt_.CreateInstance(s.instance, s.variables.get(), s.language);
  // The records of its writes name the user logged in on the screen ("": the local operator).
  rt_.SetInstanceUser(s.instance, s.visitor.user);
  Command(s, Json{{"cmd", "show"}});
  s.question = 0;
  s.on_yes = nullptr;
  SendView(s);
}

void Screens::SendView(Screen& s) {
  s.last = BuildView(s);
  s.frame_time = Clock::now();
  s.dirty = false;
  s.view_sent = true;
  Send(s, Json{{"t", "view"}, {"v", s.last}});
}

bool Screens::Pending(Screen& s) {
  Tolvaric* c = rt_.Control(s.instance);
  InstanceHost* h = rt_.HostOf(s.instance);
  if (!c || !h) return false;
  return c->WerteGeaendert || c->OkEscAktiv || h->mask->props.Raw("Active").RohBool() ||
         h->definition->props.Raw("Active").RohBool();
}

void Screens::Recreate(Screen& s, std::function<void(Screen&)> change) {
  if (!Pending(s)) {
    change(s);
    Create(s);
    return;
  }
  s.question = ++next_question_;
  uint64_t id = s.id;
  s.on_yes = [this, id, change] {
    if (Screen* again = Find(id)) {
      change(*again);
      Create(*again);
    }
  };
  std::string text = rt_.Language().Lookup("Screen.Pending", s.language);
  if (text == "Screen.Pending") text = "Entries not yet written to the machine will be lost. Continue?";
  Send(s, Json{{"t", "confirm"}, {"id", s.question}, {"text", text}});
}

void Screens::Closed(uint64_t id) {
  auto it = screens_.find(id);
  if (it == screens_.end()) return;
  it->second.gone = true;  // a message box of its termination has nobody to wait for
  rt_.DestroyInstance(it->second.instance);
  screens_.erase(it);
}

void Screens::VisitorChanged(uint64_t id, const Visitor& visitor) {
  Screen* s = Find(id);
  if (!s) return;
  Recreate(*s, [visitor](Screen& again) { again.visitor = visitor; });
}

void Screens::LoginRefused(uint64_t id, const std::string& user) {
  Screen* s = Find(id);
  rt_.RecordRefused(s ? s->instance : "", "login as '" + user + "'", "user or password wrong");
}

void Screens::HostKey(Screen& s, int key) {
  static const std::map<int, const char*> kActions = {
      {1, "help"}, {3, "login"}, {7, "reports"}, {8, "trend"}};
  if (auto it = kActions.find(key); it != kActions.end()) {
    Send(s, Json{{"t", "host"}, {"action", it->second}});
    return;
  }
  if (key == 9) {
    int next = s.machine % MachineCount() + 1;
    Recreate(s, [next](Screen& again) { again.machine = next; });
  }
}

void Screens::Receive(uint64_t id, const std::string& text) {
  Screen* found = Find(id);
  if (!found) return;
  Screen& s = *found;
  s.dirty = true;
  auto parsed = ParseScreenMessage(text);
  if (auto* e = std::get_if<MessageError>(&parsed)) return Error(s, e->error, e->ref);
  const ScreenMessage& m = std::get<ScreenMessage>(parsed);
  InstanceHost* h = rt_.HostOf(s.instance);
  if (!h) return Error(s, "this screen has no control", m.id);
  auto refused = [&](const char* what, const Json& answer) {
    std::string why = answer.value("error", "refused");
    for (const char* prefix : {"entry refused: ", "definition refused: "})
      if (why.rfind(prefix, 0) == 0) why = why.substr(std::string(prefix).size());
    Send(s, Json{{"t", "refused"}, {"what", what}, {"error", why}});  // the runtime recorded the refusal
  };
  switch (m.kind) {
    case MessageKind::Press: {
      Json a = Command(s, Json{{"cmd", "press"}, {"child", m.child}, {"index", m.index}});
      if (!a.value("delivered", false))
        Error(s, m.child + " " + std::to_string(m.index) + " is not enabled on this screen", m.id);
      break;
    }
    case MessageKind::Key: {
      if (!h->footer->key(m.index).enabled) {
        Error(s, "key " + std::to_string(m.index) + " is not enabled", m.id);
        break;
      }
      Command(s, Json{{"cmd", "key"}, {"index", m.index}});
      if (Find(id)) HostKey(s, m.index);
      break;
    }
    case MessageKind::Mask: {
      Json a = Command(s, Json{{"cmd", "mask"}, {"value", m.text}});
      if (!a.value("ok", false)) {
        refused("mask", a);
        break;
      }
      Command(s, Json{{"cmd", "mask_done"}});
      break;
    }
    case MessageKind::MaskCancel:
      Command(s, Json{{"cmd", "mask_done"}});
      break;
    case MessageKind::Definition:
    case MessageKind::DefinitionCancel: {
      auto& p = h->definition->props;
      bool cancel = m.kind == MessageKind::DefinitionCancel;
      // Cancel finishes the input with the definition as it was.
      double min = !cancel && m.min ? *m.min : p.Raw("Min").RohDouble();
      double max = !cancel && m.max ? *m.max : p.Raw("Max").RohDouble();
      int pass = cancel ? static_cast<int>(p.Raw("Pass").RohGanz()) : m.pass;
      Json a = Command(s, Json{{"cmd", "definition"}, {"min", min}, {"max", max}, {"pass", pass}});
      if (!a.value("ok", false)) refused("definition", a);
      break;
    }
    case MessageKind::MessageOk:
      break;  // a box already confirmed (its wait ended)
    case MessageKind::ConfirmAnswer: {
      if (m.number != s.question || s.question == 0) break;
      auto yes = std::move(s.on_yes);
      s.question = 0;
      s.on_yes = nullptr;
      if (m.yes && yes) yes();
      break;
    }
    case MessageKind::ChooseMachine: {
      if (m.index > MachineCount()) {
        Error(s, "there is no machine " + std::to_string(m.index), m.id);
        break;
      }
      int machine = m.index;
      Recreate(s, [machine](Screen& again) { again.machine = machine; });
      break;
    }
    case MessageKind::ChooseLanguage: {
      if (!rt_.Language().Has(m.text)) {
        Error(s, "language '" + m.text + "' has no texts", m.id);
        break;
      }
      std::string language = m.text;
      Recreate(s, [language](Screen& again) { again.language = language; });
      break;
    }
    case MessageKind::ChooseResolution: {
      // The resolution is the process's ("parameter<.aufloesung>"): every screen is created anew.
      for (auto& [other_id, other] : screens_)
        if (other_id != s.id && Pending(other)) {
          Error(s, "another screen has entries pending; the resolution stays", m.id);
          return;
        }
      int width = m.index;
      Recreate(s, [this, width](Screen& again) {
        rt_.Handle(Dump(Json{{"cmd", "set"}, {"var", "parameter<.aufloesung>"}, {"value", width}}), nullptr);
        for (auto& [other_id, other] : screens_)
          if (other_id != again.id) Create(other);
      });
      break;
    }
    case MessageKind::AckWarning:
      rt_.AcknowledgeWarning(s.instance);
      break;
    case MessageKind::Ping:
      break;
    case MessageKind::Login:
    case MessageKind::Logout:
      Error(s, "log in and out with POST /login and /logout", m.id);
      break;
  }
}

void Screens::Touch(const std::string& instance) {
  for (auto& [id, s] : screens_)
    if (s.instance == instance) s.dirty = true;
}

void Screens::TouchAll() {
  for (auto& [id, s] : screens_) s.dirty = true;
}

void Screens::Flush() {
  auto now = Clock::now();
  for (auto& [id, s] : screens_) {
    if (!rt_.HostOf(s.instance)) continue;
    if (!s.view_sent) {
      SendView(s);
      continue;
    }
    bool due = now - s.frame_time >= kFrameRefresh;
    if (!s.dirty && !due) continue;
    Json patch;
    if (s.dirty) {
      // The control ran on this screen: its children may have changed. The controller's variables keep
      // their own 500 ms pace, so that a tick sends what the control changed and no more.
      Json view = BuildView(s, due);
      patch = MergeDiff(s.last, view);
      s.last = std::move(view);
    } else {
      // Only what changes without the control: the controller's variables, reports, the link.
      Json part{{"frame", Frame(s, true)}, {"screen", {{"link", LinkState(MachineOf(s))}}}};
      Json before{{"frame", s.last["frame"]}, {"screen", {{"link", s.last["screen"]["link"]}}}};
      patch = MergeDiff(before, part);
      s.last["frame"] = std::move(part["frame"]);
      s.last["screen"]["link"] = std::move(part["screen"]["link"]);
    }
    s.dirty = false;
    if (due) s.frame_time = now;
    if (!patch.empty()) Send(s, Json{{"t", "patch"}, {"v", std::move(patch)}});
  }
}

std::string Screens::MachineOf(Screen& s) {
  Tolvaric* c = rt_.Control(s.instance);
  return c ? c->MaschinenName : "";
}

Json Screens::Frame(Screen& s, bool variables_due) {
  if (!variables_due && s.last.contains("frame")) {
    Json frame = s.last["frame"];
    auto warning = rt_.Warning(s.instance);
    frame["reports_count"] = rt_.Reports().Reports().size();
    frame["pending"] = Pending(s);
    frame["warning"] = warning ? Json(*warning) : Json(nullptr);
    return frame;
  }
  Json variables = Json::array();
  std::string t = MachineOf(s);
  if (s.keyed_frame) variables = Json::object();
  // "state": "ok", "unknown" (its last read failed: the value is the last one known), "unmapped" (the
  // machine has no such variable).
  auto add = [&](const std::string& name, const char* kind) {
    auto v = rt_.Variables().Find(name);
    if (!v) return;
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
      for (size_t i = 0; i < value.size(); ++i) elements[std::to_string(i)] = value[i];
      value = std::move(elements);
    }
    variables[name] = Json{{"kind", kind}, {"value", std::move(value)}, {"state", state}};
  };
  if (!t.empty()) {
    for (int page : {1, 2, 3, 4}) add(SchalterwortName(t, page), "switch");
    for (int page : {1, 3}) add(EingabeblockName(t, page), "input");
    for (int page : {1, 3}) add(AusgabeblockName(t, page), "output");
    add(AenderungsflagName(t), "flag");
  }
  auto warning = rt_.Warning(s.instance);
  return Json{{"variables", std::move(variables)},
              {"reports_count", rt_.Reports().Reports().size()},
              {"pending", Pending(s)},
              {"warning", warning ? Json(*warning) : Json(nullptr)}};
}

Json Screens::LinkState(const std::string& designation) {
  Json link = designation.empty() ? Json(nullptr) : rt_.LinkState(designation);
  return link.is_null() ? Json{{"state", "simulated"}, {"error", nullptr}} : link;
}

bool Screens::KeyActs(Tolvaric& c, int key, bool input_open) {
  switch (key) {
    case 1:
    case 7:
    case 8:
      return true;  // help, reports, trend of the runtime
    case 3:
      return true;  // the login
    case 9:
      return MachineCount() > 1;
    case 4:
      return !input_open && !c.OkEscAktiv && c.PasswortStufe == 5;
    case 5:
    case 6:
      return true;  // the control disables a page step it cannot take
    case 10:
    case 11:
      return !input_open && c.OkEscAktiv;
    default:
      return false;  // key 2 and anything else: neither the control nor the runtime does anything
  }
}

Json Screens::BuildView(Screen& s, bool variables_due) {
  Json state = rt_.StateOf(s.instance);
  InstanceHost& h = *rt_.HostOf(s.instance);
  Tolvaric& c = *rt_.Control(s.instance);
  const Json& process = state["process"];
  Texts& texts = rt_.Language();

  int width = process.value("Aufloesung", 1280);
  Json machines = Json::array();
  for (int n = 1; n <= MachineCount(); ++n) {
    auto name = rt_.Variables().Find(MaschinenBezeichnungName(n));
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
    auto text = number ? texts.Find(std::to_string(number), s.language) : std::nullopt;
    return text.value_or("");
  };
  // While an entry waits for OK or ESC the control gives keys 10 and 11 one text ("entry pending"): each
  // keeps the text of its own number then (1000 + 100 * machine + key), the shared one is its `Pending`.
  int ok_number = keys["10"].value("TextNumber", 0);
  bool ok_esc_shared = ok_number != 0 && ok_number == keys["11"].value("TextNumber", -1);
  bool input_open = h.mask->props.Raw("Active").RohBool() || h.definition->props.Raw("Active").RohBool();
  for (auto& [k, key] : keys.items()) {
    int index = std::stoi(k);
    key["PictureUrl"] = UrlOrNull(PictureUrl(key.value("Picture", "")));
    int number = key.value("TextNumber", 0);
    if (ok_esc_shared && (index == 10 || index == 11)) {
      key["Text"] = text_of(1000 + 100 * c.Maschine + index);
      key["Pending"] = text_of(number);
    } else {
      key["Text"] = text_of(number);
    }
    key["Acts"] = key.value("Enabled", false) && KeyActs(c, index, input_open);
  }
  // A value or switch whose controller variable could not be read last is unknown, whatever the control
  // shows in its place.
  const std::string& machine = c.MaschinenName;
  int page = c.Seite;
  auto unreadable = [&](const std::string& name) {
    return !machine.empty() && rt_.Variables().ReadFailed(name);
  };
  bool inputs_unknown = unreadable(EingabeblockName(machine, page));
  bool outputs_unknown = unreadable(AusgabeblockName(machine, page));
  bool switches_unknown = unreadable(SchalterwortName(machine, page));
  for (auto& [i, box] : children["Wert"].items()) {
    box["Display"] = Display(box["Value"]);
    bool setpoint = (box.value("FrameColour", 0) & 0xffffff) == kInputFrame;
    box["Unknown"] = setpoint ? inputs_unknown : outputs_unknown;
  }
  for (auto& [i, sw] : children["Schalter"].items()) sw["Unknown"] = switches_unknown;
  std::string background = h.surface->props.Raw("Picture").RohText();
  std::string background_url;
  if (!background.empty()) {
    std::error_code ec;
    auto relative = std::filesystem::relative(background, rt_.ProjectFolder(), ec);
    if (!ec && !relative.empty() && relative.begin()->string() != "..")
      background_url = PictureUrl(relative.string());
  }
  children["UserControl"] = Json{{"Width", state["control"]["Width"]},
                                 {"Height", state["control"]["Height"]},
                                 {"PictureUrl", UrlOrNull(background_url)}};

  Json view{{"screen", std::move(screen)}, {"children", std::move(children)}};

  auto& mp = h.mask->props;
  if (mp.Raw("Active").RohBool() && h.mask->target_) {
    int index = h.mask->target_->Index();
    auto& box = h.boxes[index]->props;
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
  view["frame"] = Frame(s, variables_due);
  return view;
}

bool Screens::ShowMessage(const std::string& text) {
  const std::string& running = rt_.RunningInstance();
  Screen* target = nullptr;
  for (auto& [id, s] : screens_)
    if (s.instance == running && !s.gone) target = &s;
  if (!target || waiting_) return false;
  uint64_t id = target->id;
  int64_t box = ++next_question_;
  // The screen sees the state the handler has reached so far, then the box.
  target->dirty = true;
  Flush();
  Send(*target, Json{{"t", "message"}, {"id", box}, {"text", text}});
  waiting_ = true;
  std::vector<InboxItem> later;
  auto deadline = Clock::now() + kMessageWait;
  auto cycle =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Controller::kCycleSeconds));
  auto next_cycle = Clock::now() + cycle;
  bool answered = false;
  while (!answered && Clock::now() < deadline) {
    auto item = inbox_.Pop(std::min(deadline, next_cycle));
    if (Clock::now() >= next_cycle) {
      rt_.Cycle();
      next_cycle += cycle;
    }
    if (!item) continue;
    if (item->screen == id && item->kind == InboxItem::Kind::Text) {
      auto parsed = ParseScreenMessage(item->text);
      if (auto* m = std::get_if<ScreenMessage>(&parsed); m && m->kind == MessageKind::MessageOk) {
        if (m->number == box) answered = true;
        continue;
      }
      // Operator events while the box is open are refused: the box is modal.
      Error(*target, "a message box is open", nullptr);
      continue;
    }
    bool ends_wait =
        (item->screen == id && item->kind == InboxItem::Kind::Closed) || item->kind == InboxItem::Kind::End;
    later.push_back(std::move(*item));
    if (ends_wait) break;
  }
  waiting_ = false;
  inbox_.PushFront(std::move(later));
  return true;
}

void Screens::Sample() {
  auto now = Clock::now();
  if (now - last_sample_ < std::chrono::milliseconds(990)) return;
  last_sample_ = now;
  for (const std::string& t : rt_.Machines().Designations()) {
    TrendSample sample;
    sample.time_ms = NowMs();
    const std::string names[4] = {EingabeblockName(t, 1), EingabeblockName(t, 3), AusgabeblockName(t, 1),
                                  AusgabeblockName(t, 3)};
    for (int b = 0; b < 4; ++b) {
      auto v = rt_.Variables().Find(names[b]);
      if (!v || !v->IstFeld()) continue;
      for (const Variant& e : v->Feld())
        sample.blocks[b].push_back(static_cast<float>(NumberOr(e, std::nan(""))));
    }
    auto& series = trend_[t];
    series.push_back(std::move(sample));
    while (series.size() > kTrendSamples) series.pop_front();
  }
}

Reply Screens::Picture(const std::vector<std::string>& segments) {
  std::string name;
  for (const std::string& s : segments) name += (name.empty() ? "" : "\\") + s;
  Json a = Json::parse(rt_.Handle(Dump(Json{{"cmd", "picture"}, {"name", name}}), nullptr));
  if (!a.value("ok", false)) return Reply{404, "text/plain; charset=utf-8", "no such picture\n"};
  std::string format = a.value("format", "");
  std::string file = a.value("display", "");
  std::ifstream in(file, std::ios::binary);
  if (!in) return Reply{404, "text/plain; charset=utf-8", "no such picture\n"};
  std::ostringstream body;
  body << in.rdbuf();
  std::string type = format == "wmf" ? "image/svg+xml" : ContentType("x." + format);
  return Reply{200, type, body.str()};
}

Reply Screens::Api(const std::string& target, uint64_t screen) {
  std::string path = target.substr(0, target.find('?'));
  if (path == "/api/reports") {
    Json reports = Json::array();
    const auto& all = rt_.Reports().Reports();
    size_t first = all.size() > 500 ? all.size() - 500 : 0;
    for (size_t i = first; i < all.size(); ++i) {
      const ReportRecord& r = all[i];
      size_t mark = r.text.rfind("###");
      std::string procedure = mark == std::string::npos ? "" : r.text.substr(mark + 3);
      reports.push_back(Json{{"time", r.time},
                             {"procedure", procedure},
                             {"number", NumberJson(r.number)},
                             {"description", r.description},
                             {"text", r.text}});
    }
    return Reply{200, "application/json", Dump(Json{{"reports", std::move(reports)}})};
  }
  if (path == "/api/trend") {
    int seconds = 300;
    if (auto v = QueryValue(target, "seconds")) {
      try {
        seconds = std::clamp(std::stoi(*v), 1, static_cast<int>(kTrendSamples));
      } catch (const std::exception&) {
        return Reply{400, "text/plain; charset=utf-8", "seconds must be a number\n"};
      }
    }
    // The screen asked for, or the one opened last.
    Screen* s = screen ? Find(screen) : (screens_.empty() ? nullptr : &screens_.rbegin()->second);
    Json t = Json::array();
    Json series = Json::array();
    if (s && rt_.HostOf(s->instance)) {
      InstanceHost& h = *rt_.HostOf(s->instance);
      Tolvaric& c = *rt_.Control(s->instance);
      auto& samples = trend_[c.MaschinenName];
      int64_t from = NowMs() - int64_t{seconds} * 1000;
      size_t start = 0;
      while (start < samples.size() && samples[start].time_ms < from) ++start;
      for (size_t i = start; i < samples.size(); ++i) t.push_back(samples[i].time_ms);
      int page = c.Seite;
      int group = page <= 2 ? 0 : 1;
      for (int i = 21; i <= 52; ++i) {
        auto& p = h.boxes[i]->props;
        if (!p.Raw("Visible").RohBool()) continue;
        bool setpoint = p.Raw("FrameColour").RohGanz() == kInputFrame;
        int block = setpoint ? group : 2 + group;
        int element = BlockElement(page, i - 20);
        Json values = Json::array();
        for (size_t k = start; k < samples.size(); ++k) {
          const auto& b = samples[k].blocks[block];
          float v = element < static_cast<int>(b.size()) ? b[static_cast<size_t>(element)] : std::nanf("");
          values.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
        }
        series.push_back(
            Json{{"name", rt_.Language().Show(h.labels[i - 20]->props.Raw("TextKey").RohText(), s->language)},
                 {"kind", setpoint ? "setpoint" : "actual"},
                 {"index", i},
                 {"values", std::move(values)}});
      }
    }
    return Reply{200, "application/json", Dump(Json{{"t", std::move(t)}, {"series", std::move(series)}})};
  }
  if (path == "/api/audit") {
    std::map<std::string, std::string> fields;
    for (const char* name : {"machine", "variable", "user", "from", "to", "page", "per_page"})
      if (auto v = QueryValue(target, name)) fields[name] = *v;
    try {
      return Reply{200, "application/json",
                   Dump(audit::ToJson(rt_.Audit().Query(audit::FilterFrom(fields))))};
    } catch (const std::invalid_argument& e) {
      return Reply{400, "application/json", Dump(Json{{"error", e.what()}})};
    } catch (const audit::AuditError& e) {
      return Reply{503, "application/json", Dump(Json{{"error", e.what()}})};
    }
  }
  return Reply{404, "text/plain; charset=utf-8", "not found\n"};
}

}  // namespace tolvaric::runtime::web
