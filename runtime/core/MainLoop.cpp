/*
 * Runs the work of the user-interface thread: Run repeats Step, and each Step routes at most one
 * inbox item, then runs the cycle and the timers that are due and lets the screens flush. Hold is
 * the same loop entered from inside a handler. It pushes an entry on holds_, which Route consults
 * to offer items to a waiting screen or to set them aside, and puts those items back in front of
 * the inbox when it ends.
 */
#include "runtime/core/MainLoop.h"

#include <set>

#include "runtime/LineSplitter.h"
#include "runtime/VariantJson.h"
#include "support/Modul.h"

namespace tolvaric::runtime {
namespace {

// The part of the control's module state a handler may be working with when it waits; the part that
// only grows or is shared on purpose (the report counter, the report service) is left as it is.
struct ModuleWork {
  explicit ModuleWork(const ModulZustand& m)
      : aufloesung(m.Aufloesung),
        aufloesung_text(m.AufloesungText),
        faktor_x(m.FaktorX),
        faktor_y(m.FaktorY),
        twips_x(m.TwipsProPixelX),
        twips_y(m.TwipsProPixelY),
        arabisch(m.Arabisch),
        ini_zeilen(m.IniZeilen),
        ini_zeilen_anzahl(m.IniZeilenAnzahl),
        ini_geoeffnet(m.IniGeoeffnet),
        ini_datei_name(m.IniDateiName),
        ini_daten(m.INI_Daten),
        ini_daten_anzahl(m.INI_Daten_Anzahl),
        ini_daten_datenbank(m.INI_Daten_Datenbank),
        ini_daten_maschine(m.INI_Daten_Maschine),
        ini_daten_quelle(m.INI_Daten_Quelle) {}
  // Moves the strings and containers out, so a copy can be given back only once.
  void GiveBack(ModulZustand& m) {
    m.Aufloesung = aufloesung;
    m.AufloesungText = std::move(aufloesung_text);
    m.FaktorX = faktor_x;
    m.FaktorY = faktor_y;
    m.TwipsProPixelX = twips_x;
    m.TwipsProPixelY = twips_y;
    m.Arabisch = arabisch;
    m.IniZeilen = std::move(ini_zeilen);
    m.IniZeilenAnzahl = ini_zeilen_anzahl;
    m.IniGeoeffnet = ini_geoeffnet;
    m.IniDateiName = std::move(ini_datei_name);
    m.INI_Daten = std::move(ini_daten);
    m.INI_Daten_Anzahl = ini_daten_anzahl;
    m.INI_Daten_Datenbank = std::move(ini_daten_datenbank);
    m.INI_Daten_Maschine = std::move(ini_daten_maschine);
    m.INI_Daten_Quelle = std::move(ini_daten_quelle);
  }
  int16_t aufloesung;
  std::string aufloesung_text;
  float faktor_x, faktor_y, twips_x, twips_y;
  bool arabisch;
  std::vector<std::string> ini_zeilen;
  int16_t ini_zeilen_anzahl;
  bool ini_geoeffnet;
  std::string ini_datei_name;
  std::array<Vorgabe, 1000> ini_daten;
  int16_t ini_daten_anzahl;
  std::string ini_daten_datenbank, ini_daten_maschine;
  std::shared_ptr<DefinitionsQuelle> ini_daten_quelle;
};

}  // namespace

MainLoop::MainLoop(Runtime& runtime, Inbox& inbox, std::function<void(const std::string&)> answer)
    : rt_(runtime),
      inbox_(inbox),
      answer_(std::move(answer)),
      cycle_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(Controller::kCycleSeconds))) {}

void MainLoop::Run() {
  next_cycle_ = Clock::now() + cycle_;
  next_tick_ = rt_.DeliverTicks(Clock::now());
  while (!Ending()) Step(std::nullopt);
}

void MainLoop::Hold(uint64_t screen, const std::string& instance,
                    const std::function<bool(InboxItem&)>& offer, const std::function<bool()>& done,
                    Clock::time_point deadline) {
  // The copy contains an array of 1000 definitions; on the heap it does not add to a stack that
  // grows with each nested wait.
  auto module = std::make_unique<ModuleWork>(ProzessZustand());
  holds_.push_back(Held{screen, instance, &offer, {}});
  while (!done() && !Ending() && Clock::now() < deadline) Step(deadline);
  std::vector<InboxItem> kept = std::move(holds_.back().kept);
  holds_.pop_back();
  // These lines are about to be routed afresh, and Route counts them again if an outer wait keeps
  // them.
  for (const InboxItem& item : kept)
    if (item.kind == InboxItem::Kind::Line) --lines_kept_;
  inbox_.PushFront(std::move(kept));
  module->GiveBack(ProzessZustand());
}

void MainLoop::Step(std::optional<Clock::time_point> until) {
  auto wake = next_cycle_;
  if (next_tick_ && *next_tick_ < wake) wake = *next_tick_;
  if (until && *until < wake) wake = *until;
  if (auto item = inbox_.Pop(wake)) Route(std::move(*item));
  auto now = Clock::now();
  if (now >= next_cycle_) {
    rt_.Cycle();
    if (face_) face_->CycleDone();
    next_cycle_ += cycle_;
    // Keeps the rhythm for small delays and drops missed cycles after long ones. With a cycle of 1
    // s due at 10, serving it at 10.2 sets 11, while serving it at 13 sets 14.
    if (next_cycle_ <= now) next_cycle_ = now + cycle_;
  }
  if (holds_.empty())
    next_tick_ = rt_.DeliverTicks(now);
  else
    next_tick_ = rt_.DeliverTicks(now, [this](const std::string& instance) { return IsHeld(instance); });
  if (face_) face_->Flush();
}

void MainLoop::Route(InboxItem item) {
  using Kind = InboxItem::Kind;
  if (item.kind == Kind::End) {
    // Ending reads this flag, so the nested waits and Run all leave their loops.
    ending_ = true;
    return;
  }
  if (Held* held = HolderOf(item)) {
    // The offer may itself enter Hold and grow holds_. The pointer stays valid because a deque
    // keeps references to its elements when others are added or removed at the back.
    if (!(*held->offer)(item)) held->kept.push_back(std::move(item));
    return;
  }
  switch (item.kind) {
    case Kind::Line:
      // The line goes to the innermost wait, which ends first. Once put back it is routed again,
      // and an outer wait can still keep it.
      if (!holds_.empty() && (lines_kept_ > 0 || NamesHeldInstance(item))) {
        ++lines_kept_;
        holds_.back().kept.push_back(std::move(item));
        return;
      }
      answer_(rt_.Handle(LineSplitter::Line{item.text, item.too_long}, &quit_));
      if (face_) face_->CommandDone(ReadsOnly(item.text));
      return;
    case Kind::Task:
      item.task();
      if (face_) face_->TaskDone();
      return;
    case Kind::Open:
    case Kind::Text:
    case Kind::Closed:
      if (face_) face_->Take(item);
      return;
    case Kind::End:
      return;
  }
}

MainLoop::Held* MainLoop::HolderOf(const InboxItem& item) {
  if (item.screen == 0 || item.kind == InboxItem::Kind::Line) return nullptr;
  for (Held& h : holds_)
    if (h.screen == item.screen) return &h;
  return nullptr;
}

bool MainLoop::IsHeld(const std::string& instance) const {
  for (const Held& h : holds_)
    if (h.instance == instance) return true;
  return false;
}

bool MainLoop::ReadsOnly(const std::string& line) {
  // Found without parsing the whole line: a command names itself in its "cmd" field, and one that only
  // reads is short.
  if (line.size() > 4096) return false;
  // Parsing without exceptions yields a discarded value for malformed text, which is no object and
  // so counts as refused.
  Json command = Json::parse(line, nullptr, false);
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string())
    return true;  // refused
  static const std::set<std::string> kReads = {"get",     "state", "log",     "text",
                                               "warning", "audit", "picture", "screens"};
  return kReads.count(command["cmd"].get<std::string>()) > 0;
}

bool MainLoop::NamesHeldInstance(const InboxItem& line) const {
  // A line the runtime refuses unread names nobody.
  if (line.too_long || line.text.size() > kLineMax || JsonNesting(line.text) > kJsonDepthMax) return false;
  Json command = Json::parse(line.text, nullptr, false);
  if (!command.is_object()) return false;
  auto it = command.find("instance");
  // A missing or non-string instance counts as "1", the default Dispatch uses.
  std::string instance = it != command.end() && it->is_string() ? it->get<std::string>() : "1";
  return IsHeld(instance);
}

}  // namespace tolvaric::runtime
