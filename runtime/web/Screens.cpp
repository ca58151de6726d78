#include "runtime/web/Screens.h"

#include <charconv>
#include <cstdlib>
#include <iostream>

#include "runtime/recipes/RecipeJson.h"
#include "runtime/web/HttpRules.h"
#include "runtime/web/MergePatch.h"
#include "runtime/web/ScreenApi.h"
#include "runtime/web/ScreenMessages.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime::web {
namespace {
// A screen's control instance is named after the screen's id.
constexpr std::string_view kScreenInstancePrefix = "screen-";

constexpr auto kFrameRefresh = std::chrono::milliseconds(500);
constexpr auto kMessageWait = std::chrono::minutes(5);
const char* kPasswordVariable = "Ch-1.intern<.passwort>";
const char* kMachineVariable = "Ch-1.intern<.aktuelle_maschine>";
constexpr int kEditingKey = 4;  // footer key 4 switches definition editing

}  // namespace

Screens::Screens(Runtime& runtime, MainLoop& loop, Link link)
    : rt_(runtime), loop_(loop), link_(std::move(link)), frame_refresh_(kFrameRefresh), view_(runtime) {
  const char* check = std::getenv("TOLVARIC_VIEW_CHECK");
  check_ = check && std::string(check) == "1";
  if (check_) frame_refresh_ = Clock::duration::zero();
  // A recipe's load goes on as the operator shows its pages: each page taken, and a load that ended
  // early, is told to the screens of that instance as a load's answer.
  rt_.Recipes().OnStep([this](const std::string& instance, const recipes::RecipeLoad& step) {
    for (auto& entry : screens_) {
      Screen& s = entry.second;  // a named reference: the lambda below takes it
      if (s.instance != instance) continue;
      Json a{{"t", "recipes"}, {"action", "load"}, {"name", step.name}, {"continued", true}};
      a.update(recipes::RecipeLoadJson(step, [&](const Phrase& p) { return Say(s, p); }));
      Send(s, a);
    }
  });
}

void Screens::Take(InboxItem& item) {
  switch (item.kind) {
    case InboxItem::Kind::Open:
      return Open(item.screen, item.visitor);
    case InboxItem::Kind::Text:
      return Receive(item.screen, item.text);
    case InboxItem::Kind::Closed:
      return Closed(item.screen);
    default:
      return;
  }
}

Screens::~Screens() {
  rt_.Recipes().OnStep(nullptr);
  for (auto& [id, s] : screens_) rt_.DestroyInstance(s.instance);
  if (check_)
    std::cerr << "tolvaric-runtime: view check: " << views_built_ << " views built, " << views_checked_
              << " compared with a whole build, " << views_differed_ << " differed" << std::endl;
}

Screen* Screens::Find(uint64_t id) {
  auto it = screens_.find(id);
  return it == screens_.end() ? nullptr : &it->second;
}

void Screens::Send(Screen& s, const Json& message) {
  link_.send(s.id, Dump(message));
}

void Screens::Error(Screen& s, const std::string& error, const Json& ref) {
  Send(s, Json{{"t", "error"}, {"error", error}, {"ref", ref}});
}

void Screens::Error(Screen& s, const Phrase& phrase, const Json& ref) {
  Send(s, Json{{"t", "error"}, {"error", Say(s, phrase)}, {"key", phrase.name}, {"ref", ref}});
}

std::string Screens::Say(const Screen& s, const Phrase& phrase) const {
  return ScreenText(rt_.Language(), s.language, phrase);
}

void Screens::Open(uint64_t id, const Visitor& visitor) {
  Screen& s = screens_[id];
  s.id = id;
  s.instance = std::string(kScreenInstancePrefix) + std::to_string(id);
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
  s.control = rt_.Hosted(s.instance);
  // The records of its writes name the user logged in on the screen ("": the local operator).
  rt_.SetInstanceUser(s.instance, s.visitor.user);
  s.control.Show();
  s.question = 0;
  s.on_yes = nullptr;
  SendView(s);
}

void Screens::SendView(Screen& s) {
  s.last = view_.Build(s);
  ++views_built_;
  ++s.views_built;
  Remember(s, true);
  s.frame_time = Clock::now();
  s.dirty = false;
  s.view_sent = true;
  // The browser's own texts in the screen's language come with every whole view.
  Send(s, Json{{"t", "view"}, {"v", s.last}, {"texts", ScreenTextTable(rt_.Language(), s.language)}});
}

std::optional<Phrase> Screens::ResolutionBlocked(Screen& s) {
  if (!held_.empty()) return Phrase{"error_box_elsewhere", {}};
  for (auto& [other_id, other] : screens_)
    if (other_id != s.id && view_.Pending(other)) return Phrase{"error_other_pending", {}};
  return std::nullopt;
}

void Screens::Recreate(Screen& s, std::function<bool(Screen&)> change) {
  if (!view_.Pending(s)) {
    if (change(s)) Create(s);
    return;
  }
  s.question = ++next_question_;
  uint64_t id = s.id;
  s.on_yes = [this, id, change] {
    if (Screen* again = Find(id))
      if (change(*again)) Create(*again);
  };
  std::string text = Say(s, {"Pending", {}});
  Send(s, Json{{"t", "confirm"}, {"id", s.question}, {"text", text}});
}

void Screens::Closed(uint64_t id) {
  auto it = screens_.find(id);
  if (it == screens_.end()) return;
  it->second.gone = true;  // a message box of its termination has nobody to wait for
  view_.Left(it->second);
  rt_.DestroyInstance(it->second.instance);
  screens_.erase(it);
}

void Screens::VisitorChanged(uint64_t id, const Visitor& visitor) {
  Screen* s = Find(id);
  if (!s) return;
  Recreate(*s, [visitor](Screen& again) {
    again.visitor = visitor;
    return true;
  });
}

void Screens::LoginRefused(uint64_t id, const std::string& user) {
  Screen* s = Find(id);
  rt_.RecordRefused(s ? s->instance : "", "login as '" + user + "'", "user or password wrong");
}

void Screens::HostKey(Screen& s, int key) {
  static const std::map<int, const char*> kActions = {
      {1, "help"}, {2, "recipes"}, {3, "login"}, {7, "reports"}, {8, "trend"}};
  if (auto it = kActions.find(key); it != kActions.end()) {
    Send(s, Json{{"t", "host"}, {"action", it->second}});
    return;
  }
  if (key == 9) {
    int next = s.machine % view_.MachineCount() + 1;
    Recreate(s, [next](Screen& again) {
      again.machine = next;
      return true;
    });
  }
}

// The recipe view's actions, for the machine the screen shows, at the screen's level. The answer is
// {"t":"recipes","action":A, ...} with the result, or with "error" (and "exists" for a save over an
// existing name) when nothing was done.
void Screens::Recipe(Screen& s, const ScreenMessage& m) {
  recipes::RecipeBook& book = rt_.Recipes();
  Json a{{"t", "recipes"}, {"action", m.child}, {"name", m.text}};
  try {
    a["machine_type"] = book.MachineType(s.instance);
    a["save_level"] = book.SaveLevel();
    if (m.child == "list") {
      a["recipes"] = recipes::RecipeListJson(book.List(s.instance, m.text));
    } else if (m.child == "save") {
      book.Save(s.instance, m.text, m.yes);
    } else if (m.child == "delete") {
      book.Delete(s.instance, m.text);
    } else if (m.child == "compare") {
      a.update(recipes::RecipeComparisonJson(book.Compare(s.instance, m.text)));
    } else if (m.child == "load") {
      a.update(
          recipes::RecipeLoadJson(book.Load(s.instance, m.text), [&](const Phrase& p) { return Say(s, p); }));
    }
  } catch (const recipes::RecipeExists& e) {
    a["error"] = e.what();
    a["exists"] = true;
  } catch (const recipes::RecipeRefused& e) {
    a["error"] = e.phrase.name.empty() ? std::string(e.what()) : Say(s, e.phrase);
  } catch (const std::exception& e) {
    a["error"] = e.what();
  }
  Send(s, a);
}

void Screens::Receive(uint64_t id, const std::string& text) {
  Screen* found = Find(id);
  if (!found) return;
  Screen& s = *found;
  auto parsed = ParseScreenMessage(text);
  if (auto* e = std::get_if<MessageError>(&parsed)) return Error(s, e->error, e->ref);
  const ScreenMessage& m = std::get<ScreenMessage>(parsed);
  // A ping, a box already confirmed (its wait ended) or a login by message reaches no control: the view
  // stays as it is and is not built again.
  if (m.kind == MessageKind::Ping || m.kind == MessageKind::MessageOk) return;
  if (m.kind == MessageKind::Login || m.kind == MessageKind::Logout)
    return Error(s, Phrase{"error_login_here", {}}, m.id);
  s.dirty = true;
  if (!s.control.Alive()) return Error(s, Phrase{"error_no_control", {}}, m.id);
  // The reason in the screen's language; the runtime recorded the refusal.
  auto refused = [&](const char* what, const host::memory::Refusal& reason) {
    Phrase why{"refused_" + (reason.name.empty() ? std::string("other") : reason.name), reason.args};
    Send(s, Json{{"t", "refused"}, {"what", what}, {"error", Say(s, why)}, {"key", why.name}});
  };
  std::string why;  // in English, for the audit trail
  host::memory::Refusal reason;
  switch (m.kind) {
    case MessageKind::Press: {
      using Child = Runtime::ControlInstance::Child;
      Child child = m.child == "Wert"       ? Child::Wert
                    : m.child == "Schalter" ? Child::Schalter
                                            : Child::Beschriftung;
      if (!s.control.Press(child, m.index)) Error(s, Phrase{"error_not_enabled", {}}, m.id);
      break;
    }
    case MessageKind::Key: {
      // Definition editing needs a login, whatever level a screen without one has.
      if (m.index == kEditingKey && s.visitor.user.empty() && s.control.KeyEnabled(m.index)) {
        Error(s, Phrase{"error_login_for_definitions", {}}, m.id);
        break;
      }
      if (!s.control.Key(m.index)) {
        Error(s, Phrase{"error_key_disabled", {std::to_string(m.index)}}, m.id);
        break;
      }
      if (Find(id)) HostKey(s, m.index);
      break;
    }
    case MessageKind::Mask: {
      if (!s.control.EnterValue(FromJson(Json(m.text)), &why, &reason)) {
        refused("mask", reason);
        break;
      }
      s.control.FinishEntry();
      break;
    }
    case MessageKind::MaskCancel:
      s.control.FinishEntry();
      break;
    case MessageKind::Definition:
      if (!s.control.TakeDefinition(m.min, m.max, static_cast<int16_t>(m.pass), &why, &reason))
        refused("definition", reason);
      break;
    case MessageKind::DefinitionCancel:
      if (!s.control.CancelDefinition(&why, &reason)) refused("definition", reason);
      break;
    case MessageKind::Recipe:
      Recipe(s, m);
      break;
    case MessageKind::ConfirmAnswer: {
      if (m.number != s.question || s.question == 0) break;
      auto yes = std::move(s.on_yes);
      s.question = 0;
      s.on_yes = nullptr;
      if (m.yes && yes) yes();
      break;
    }
    case MessageKind::ChooseMachine: {
      if (m.index > view_.MachineCount()) {
        Error(s, Phrase{"error_no_machine", {std::to_string(m.index)}}, m.id);
        break;
      }
      int machine = m.index;
      Recreate(s, [machine](Screen& again) {
        again.machine = machine;
        return true;
      });
      break;
    }
    case MessageKind::ChooseLanguage: {
      if (!rt_.Language().Has(m.text)) {
        Error(s, Phrase{"error_no_language", {m.text}}, m.id);
        break;
      }
      std::string language = m.text;
      Recreate(s, [language](Screen& again) {
        again.language = language;
        return true;
      });
      break;
    }
    case MessageKind::ChooseResolution: {
      // The resolution is the process's ("parameter<.aufloesung>"): every screen is created anew. What
      // forbids it is checked when it is done, after this screen's own question, not when it is asked.
      if (auto why = ResolutionBlocked(s)) {
        Error(s, *why, m.id);
        return;
      }
      int width = m.index;
      Recreate(s, [this, width](Screen& again) {
        if (auto why = ResolutionBlocked(again)) {
          Error(again, *why, nullptr);
          return false;
        }
        rt_.Variables().Set("parameter<.aufloesung>", FromJson(Json(width)), std::nullopt);
        for (auto& [other_id, other] : screens_)
          if (other_id != again.id) Create(other);
        return true;
      });
      break;
    }
    case MessageKind::AckWarning:
      view_.AcknowledgeWarning(s);
      break;
    case MessageKind::Ping:
    case MessageKind::MessageOk:
    case MessageKind::Login:
    case MessageKind::Logout:
      break;  // taken above
  }
}

void Screens::Touch(const std::string& instance) {
  // Every tick of every screen's timer comes here: the screen is found by the id in its instance's name.
  constexpr std::string_view prefix = kScreenInstancePrefix;
  if (instance.compare(0, prefix.size(), prefix) != 0) return;
  uint64_t id = 0;
  const char* digits = instance.data() + prefix.size();
  auto [end, error] = std::from_chars(digits, instance.data() + instance.size(), id);
  if (error != std::errc() || end != instance.data() + instance.size()) return;
  auto it = screens_.find(id);
  if (it != screens_.end() && it->second.instance == instance) it->second.dirty = true;
}

void Screens::TouchAll() {
  for (auto& [id, s] : screens_) s.dirty = true;
}

void Screens::Remember(Screen& s, bool variables_read) {
  s.marks = view_.Marks(s);
  s.watched = view_.Watched(s);
  if (variables_read) s.variables_seen = rt_.Variables().Generation();
  s.warnings_seen = rt_.WarningsChanged();
  s.reports_seen = rt_.Reports().Reports().size();
  s.links_seen = links_changed_;
}

Screens::Moved Screens::SourcesMoved(Screen& s) {
  ProcessVariables& variables = rt_.Variables();
  if (variables.Generation() != s.variables_seen) {
    for (const std::string& name : s.watched)
      if (variables.Version(name) > s.variables_seen) return Moved::View;
    s.variables_seen = variables.Generation();  // none of its own moved
  }
  if (s.warnings_seen != rt_.WarningsChanged() || s.reports_seen != rt_.Reports().Reports().size() ||
      s.links_seen != links_changed_)
    return Moved::Frame;
  return Moved::Nothing;
}

void Screens::PollLinks(Clock::time_point now) {
  if (now - links_polled_ < kFrameRefresh && !check_) return;
  links_polled_ = now;
  for (const std::string& machine : rt_.Config().machines) {
    Json state = view_.LinkState(machine);
    auto [it, added] = link_states_.try_emplace(machine, state);
    if (!added && it->second != state) {
      it->second = std::move(state);
      ++links_changed_;
    }
  }
}

void Screens::Flush() {
  auto now = Clock::now();
  PollLinks(now);
  for (auto& [id, s] : screens_) {
    if (!s.control.Alive() || held_.count(id)) continue;
    if (!s.view_sent) {
      SendView(s);
      continue;
    }
    // The frame's variables keep their pace: a screen whose control changed between two looks at them is
    // sent what the control changed and no more.
    bool due = now - s.frame_time >= frame_refresh_;
    bool control_moved = s.dirty && !(view_.Marks(s) == s.marks);
    s.dirty = false;
    Moved moved = due ? SourcesMoved(s) : Moved::Nothing;
    if (!control_moved && moved == Moved::Nothing) continue;
    Json patch;
    if (control_moved || moved == Moved::View) {
      Json view = view_.Build(s, due);
      patch = MergeDiff(s.last, view);
      s.last = std::move(view);
      Remember(s, due);
    } else {
      // Only what changes without the control: reports, warning, the link.
      Json part{{"frame", view_.Frame(s, false)},
                {"screen", {{"link", view_.LinkState(view_.MachineOf(s))}}}};
      Json before{{"frame", s.last["frame"]}, {"screen", {{"link", s.last["screen"]["link"]}}}};
      patch = MergeDiff(before, part);
      s.last["frame"] = std::move(part["frame"]);
      s.last["screen"]["link"] = std::move(part["screen"]["link"]);
      s.warnings_seen = rt_.WarningsChanged();
      s.reports_seen = rt_.Reports().Reports().size();
      s.links_seen = links_changed_;
    }
    ++views_built_;
    ++s.views_built;
    if (due) s.frame_time = now;
    if (patch.empty()) continue;
    ++s.patches_sent;
    Send(s, Json{{"t", "patch"}, {"v", std::move(patch)}});
  }
  if (check_) CheckViews();
}

Json Screens::Report() const {
  Json all = Json::array();
  for (const auto& [id, s] : screens_)
    all.push_back(Json{{"id", id},
                       {"instance", s.instance},
                       {"machine", s.machine},
                       {"views_built", s.views_built},
                       {"patches_sent", s.patches_sent}});
  return all;
}

void Screens::CheckViews() {
  for (auto& [id, s] : screens_) {
    if (!s.control.Alive() || held_.count(id) || !s.view_sent) continue;
    Json whole = view_.Build(s, true);
    ++views_checked_;
    if (whole == s.last) continue;
    ++views_differed_;
    std::cerr << "tolvaric-runtime: view check: screen " << id
              << ": the view sent differs from a whole build by " << Dump(MergeDiff(s.last, whole))
              << std::endl;
  }
}

bool Screens::ShowMessage(const std::string& text) {
  const std::string& running = rt_.RunningInstance();
  Screen* target = nullptr;
  for (auto& [id, s] : screens_)
    if (s.instance == running && !s.gone) target = &s;
  if (!target || held_.count(target->id) || loop_.Ending()) return false;
  uint64_t id = target->id;
  int64_t box = ++next_question_;
  // The screen sees the state the handler has reached so far, then the box.
  target->dirty = true;
  Flush();
  Send(*target, Json{{"t", "message"}, {"id", box}, {"text", text}});
  held_.insert(id);
  bool answered = false;
  // The screen stays in screens_ while it is held: its close is kept until the box ends.
  std::function<bool(InboxItem&)> offer = [&](InboxItem& item) {
    if (item.kind == InboxItem::Kind::Closed) {
      answered = true;  // nobody is left to confirm: the box counts as confirmed
      return false;
    }
    if (item.kind != InboxItem::Kind::Text) return false;
    auto parsed = ParseScreenMessage(item.text);
    if (auto* m = std::get_if<ScreenMessage>(&parsed); m && m->kind == MessageKind::MessageOk) {
      if (m->number == box) answered = true;
      return true;
    }
    // Operator events while the box is open are refused: the box is modal.
    Error(*target, Phrase{"error_box_open", {}}, nullptr);
    return true;
  };
  loop_.Hold(
      id, running, offer, [&] { return answered; }, Clock::now() + kMessageWait);
  held_.erase(id);
  // Its handler goes on after the box: the view is looked at again at the next Flush.
  if (Screen* again = Find(id)) again->dirty = true;
  return true;
}

void Screens::Sample() {
  trend_.Sample(rt_);
}

Reply Screens::Picture(const std::vector<std::string>& segments, bool gzip) {
  return PictureReply(rt_, pictures_, segments, gzip);
}

Reply Screens::Api(const std::string& target, uint64_t screen) {
  std::string path = target.substr(0, target.find('?'));
  Screen* s = Find(screen);
  if (!s) return Reply{404, "text/plain; charset=utf-8", "no such screen\n"};
  if ((path == "/api/reports" || path == "/api/audit") && s->visitor.level < kHistoryLevel)
    return Reply{403, "text/plain; charset=utf-8",
                 "the reports and the history need level " + std::to_string(kHistoryLevel) + "\n"};
  if (path == "/api/reports") return ReportsReply(rt_);
  if (path == "/api/trend") return TrendReply(rt_, trend_, *s, target);
  if (path == "/api/audit") return AuditReply(rt_, target);
  return Reply{404, "text/plain; charset=utf-8", "not found\n"};
}

}  // namespace tolvaric::runtime::web
