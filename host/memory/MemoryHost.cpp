/*
 * Implements a simulated host whose controls, variables, file names and dialogs live in ordinary
 * containers. A call from the control first passes through CallLog::Touch, which records it and
 * may throw, and only then reads or changes state, so an injected failure leaves the stored value
 * as it was. Reads that report a result amend their entry through Returned. Operator actions such
 * as Enter and Take go round the log with Raw and Put, but still count changes. The Create methods
 * hand ownership to the caller, and most keep a plain pointer for observation; the children refer
 * back to the host's log, so the host must outlive them.
 */
#include "host/memory/MemoryHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "host/real/Pictures.h"
#include "support/Umwandlung.h"

namespace tolvaric::host::memory {

void CallLog::Touch(std::string_view object, std::string_view property, Access access, const Variant& value,
                    int key) {
  const FailRule* rule = nullptr;
  // The lookup key needs two string copies, so it is built only when some rule exists.
  if (!rules_.empty()) {
    auto it = rules_.find({std::string(object), std::string(property), key});
    if (it != rules_.end()) rule = &it->second;
  }
  bool fails = rule != nullptr && (access == Access::Read ? rule->on_read : rule->on_write);
  // An access that already fails by a rule is not counted, so it does not use up a step of the
  // armed countdown. The local name hides the member, hence the explicit this.
  bool nth = !fails && this->nth.Count(object);
  // Kept for Returned: when this access is filtered out, the last entry belongs to an earlier call
  // and must not be amended.
  last_recorded_ = recording && (recording_only.empty() || object == recording_only);
  if (last_recorded_) {
    // The entry is stored before any throw, so a failed access also appears in the log, with
    // failed set.
    calls_.push_back(Call{std::string(object), std::string(property), key, access, value, fails || nth});
    if (on_call) on_call(calls_.back());
  }
  if (nth) {
    // Filled in even when recording is off or filtered, and set before on_fire so that the
    // callback can already query it.
    this->nth.failed_call = Call{std::string(object), std::string(property), key, access, value, true};
    if (this->nth.on_fire) this->nth.on_fire(*this->nth.failed_call);
    throw this->nth.failure();
  }
  if (fails) throw rule->failure;
}

void CallLog::Returned(const Variant& value) {
  // Amends the newest entry, so no other recorded access may come between a Touch and its
  // Returned.
  if (last_recorded_ && !calls_.empty()) calls_.back().value = value;
}

void CallLog::Fail(const std::string& object, const std::string& property, bool on_read, bool on_write,
                   std::optional<Fehler> failure, int key) {
  FailRule rule;
  rule.on_read = on_read;
  rule.on_write = on_write;
  if (failure) rule.failure = *failure;
  // Replaces an earlier rule for the same triple as a whole; the directions are not merged. The
  // key must match exactly: a rule with key 0 does not catch footer key 3.
  rules_[{object, property, key}] = rule;
}

void CallLog::Heal(const std::string& object, const std::string& property, int key) {
  rules_.erase({object, property, key});
}

// Failed writes are included, since they are recorded too; check Call::failed to tell them apart.
std::vector<Call> CallLog::Writes(const std::string& object) const {
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.access == Access::Write && (object.empty() || c.object == object)) out.push_back(c);
  return out;
}

std::vector<std::string> CallLog::VariableWrites() const {
  std::vector<std::string> out;
  for (const Call& c : Writes("Variable")) out.push_back(c.property);
  return out;
}

// Packs up to seven leading bytes above the length byte. On a little-endian machine "Top" gives
// 0x706F5403: the bytes 54 6F 70, then length 3. Unused bytes stay zero because head starts at
// zero.
uint64_t Properties::Tag(std::string_view name) {
  uint64_t head = 0;
  std::memcpy(&head, name.data(), std::min<size_t>(name.size(), 7));
  return (head << 8) | (name.size() & 0xFF);
}

const Properties::Entry* Properties::Find(std::string_view property) const {
  const uint64_t tag = Tag(property);
  const bool whole = property.size() <= 7;  // the tag holds the whole name
  // Longer names can share a tag when both length and first seven bytes agree, so only they need
  // the full string comparison.
  for (const Key& k : keys_)
    if (k.tag == tag && (whole || k.entry->name == property)) return k.entry;
  return nullptr;
}

Variant& Properties::Raw(std::string_view property) {
  if (const Entry* e = Find(property)) return const_cast<Entry*>(e)->value;
  // The entry is allocated on its own, so references handed out earlier survive growth of the
  // vector. It must be stored before the key, which takes its address.
  values_.push_back(std::make_unique<Entry>(Entry{std::string(property), Variant()}));
  keys_.push_back(Key{Tag(property), values_.back().get()});
  return values_.back()->value;
}

Variant Properties::Get(std::string_view property) {
  // Touch comes first so that a configured failure prevents the read. Reading an unknown name
  // creates it as Empty, after which Has reports it.
  log_.Touch(object_, property, Access::Read);
  Variant v = Raw(property);
  log_.Returned(v);
  return v;
}

void Properties::Set(std::string_view property, const Variant& value) {
  log_.Touch(object_, property, Access::Write, value);
  Put(property, value);
}

void Properties::Put(std::string_view property, const Variant& value) {
  Variant& slot = Raw(property);
  // Writing an equal value leaves the change counter alone, so a refresh that repeats the same
  // values does not cause a rebuild of views.
  if (slot == value) return;
  slot = value;
  ++log_.changes;
}

namespace {
std::string Indexed(const std::string& name, int index) {
  return name + "(" + std::to_string(index) + ")";
}
}  // namespace

MemoryValueBox::MemoryValueBox(CallLog& log, int16_t index, const Design& d)
    : MemoryChild(log, Indexed("Wert", index), "VWSVarIn", index, d) {
  // Raw makes the starting values without log entries, change counts or injected failures.
  props.Raw("Value") = Variant();
  props.Raw("FrameColour") = int32_t{0x808080};
  props.Raw("FillColour") = int32_t{0xFFFFFF};
  props.Raw("TextColour") = int32_t{0};
  props.Raw("LowerLimit") = "";
  props.Raw("UpperLimit") = "";
  props.Raw("Enabled") = true;
}

MemoryIndexedText::MemoryIndexedText(CallLog& log, const std::string& name, int16_t index, const Design& d)
    : MemoryChild(log, index > 0 ? Indexed(name, index) : name, "VWSIndex", index, d) {
  props.Raw("TextKey") = d.text;
  props.Raw("TextColour") = int32_t{0};
  props.Raw("FontClass") = "";
  props.Raw("Alignment") = int16_t{0};
}

MemoryFooterBar::Key& MemoryFooterBar::key(int k) {
  // Keys are numbered from 1, so key 11 is the last slot, keys_[10]. Anything else throws before
  // the array is accessed.
  if (k < 1 || k > 11) throw Fehler::Standard(fehlernummer::IndexAusserhalb, "Fußzeile");
  return keys_[k - 1];
}

void MemoryFooterBar::SetKeyEnabled(uint8_t k, bool enabled) {
  // The footer's keys live outside Properties, so each setter does its own logging and change
  // counting. Touch precedes the range check: a bad key number is still recorded, and an injected
  // failure takes precedence over the index error.
  props.log().Touch("Fußzeile", "KeyEnabled", Access::Write, enabled, k);
  Key& slot = key(k);
  if (slot.enabled == enabled) return;
  slot.enabled = enabled;
  ++props.log().changes;
}

void MemoryFooterBar::SetKeyTextNumber(uint8_t k, int16_t number) {
  props.log().Touch("Fußzeile", "KeyTextNumber", Access::Write, number, k);
  Key& slot = key(k);
  if (slot.text_number == number) return;
  slot.text_number = number;
  ++props.log().changes;
}

void MemoryFooterBar::SetKeyColour(uint8_t k, int32_t rgb) {
  props.log().Touch("Fußzeile", "KeyColour", Access::Write, rgb, k);
  Key& slot = key(k);
  if (slot.colour == rgb) return;
  slot.colour = rgb;
  ++props.log().changes;
}

int32_t MemoryFooterBar::KeyColour(uint8_t k) {
  props.log().Touch("Fußzeile", "KeyColour", Access::Read, {}, k);
  int32_t c = key(k).colour;
  // Replaces the empty value Touch recorded with the colour actually read.
  props.log().Returned(c);
  return c;
}

void MemoryFooterBar::SetKeyPicture(uint8_t k, const std::string& name) {
  props.log().Touch("Fußzeile", "KeyPicture", Access::Write, name, k);
  Key& slot = key(k);
  if (slot.picture == name) return;
  slot.picture = name;
  ++props.log().changes;
}

MemorySwitch::MemorySwitch(CallLog& log, int16_t index, const Design& d)
    : MemoryChild(log, Indexed("Schalter", index), "Schalter", index, d) {
  props.Raw("State") = int32_t{0};
  props.Raw("Enabled") = true;
}

MemoryInputMask::MemoryInputMask(CallLog& log, const Design& d)
    : MemoryChild(log, "Eingabemaske", "Eingabemaske", 0, d) {
  props.Raw("Active") = false;
  props.Raw("Target") = Variant();
}

void MemoryInputMask::SetTarget(ValueBox* box) {
  // The property holds only the box index, for the log and for views; the usable pointer is kept
  // beside it. If Set throws, the previous target stays. The mask does not own the box.
  props.Set("Target", box ? Variant(int32_t{box->Index()}) : Variant());
  target_ = box;
}

ValueBox* MemoryInputMask::Target() {
  // The result is dropped on purpose: this call records the read and gives it the chance to fail.
  props.Get("Target");
  return target_;
}

namespace {

// A limit text as an operator reads it: without the blank the invariant form puts before a number.
std::string Shown(const std::string& limit) {
  size_t a = limit.find_first_not_of(' ');
  // An empty or all-blank text has no first character to keep, and substr would throw on npos.
  return a == std::string::npos ? "" : limit.substr(a);
}

}  // namespace

bool MemoryInputMask::Enter(const Variant& value, std::string* why, Refusal* reason) {
  // Returns false so that each check can refuse in one statement; both output pointers may be
  // null.
  auto refuse = [&](const std::string& text, Refusal r) {
    if (why) *why = text;
    if (reason) *reason = std::move(r);
    return false;
  };
  if (!props.Raw("Active").RohBool() || target_ == nullptr)
    return refuse("no input mask is open", {"no_mask", {}});
  auto* box = dynamic_cast<MemoryValueBox*>(target_);
  if (box == nullptr) return refuse("the mask has no value box", {"no_mask", {}});
  // Text is parsed and numeric variants are converted; any other type yields no number and is
  // refused below.
  auto zahl = value.Typ() == VarTyp::String
                  ? ZahlAusText(value.RohText())
                  : (value.IstZahl() ? std::optional<double>(CDbl(value)) : std::nullopt);
  if (!zahl || !std::isfinite(*zahl)) return refuse("the entry is no number", {"no_number", {}});
  auto lower = ZahlAusText(box->props.Raw("LowerLimit").RohText());
  auto upper = ZahlAusText(box->props.Raw("UpperLimit").RohText());
  // The limits themselves are allowed: with 10 and 50, an entry of 50 is taken and 50.1 refused. A
  // limit text that yields no number leaves its side open.
  if ((lower && *zahl < *lower) || (upper && *zahl > *upper)) {
    std::string from = Shown(box->props.Raw("LowerLimit").RohText());
    std::string to = Shown(box->props.Raw("UpperLimit").RohText());
    return refuse("the entry is outside the limits " + from + " … " + to, {"outside", {from, to}});
  }
  box->props.Put("Value", *zahl);
  box->props.Put("TextColour", int32_t{0x008000});
  // Raised after both writes, so a listener already sees the new value and its mark.
  if (on_change) on_change();
  return true;
}

void MemoryInputMask::Finish() {
  // Active is not cleared here; only the callback runs.
  if (props.Raw("Active").RohBool() && on_finished) on_finished();
}

MemoryDefinitionInput::MemoryDefinitionInput(CallLog& log, const Design& d)
    : MemoryChild(log, "IniEingabe", "IniEingabe", 0, d) {
  for (const char* p : {"AbsMin", "AbsMax", "Min", "Max"}) props.Raw(p) = 0.0;
  props.Raw("Pass") = int16_t{0};
  props.Raw("Active") = false;
  props.Raw("Grenzen") = false;
  props.Raw("Text1") = "";
  props.Raw("Text2") = "";
  props.Raw("HasFocus") = false;
  props.Raw("Target") = Variant();
}

void MemoryDefinitionInput::SetTarget(Child* target) {
  // Stored as type name and index, such as "VWSVarIn:21", because a target here can be a child of
  // different types and the index alone would be ambiguous.
  props.Set("Target",
            target ? Variant(target->TypeName() + ":" + std::to_string(target->Index())) : Variant());
  target_ = target;
}

Child* MemoryDefinitionInput::Target() {
  props.Get("Target");
  return target_;
}

void MemoryDefinitionInput::SetFocus() {
  // The request is logged as "Focus" and may fail; "HasFocus" is set only afterwards and without a
  // log entry.
  props.Set("Focus", true);
  props.Put("HasFocus", true);
}

bool MemoryDefinitionInput::Take(double min, double max, int16_t pass, std::string* why, Refusal* reason) {
  auto refuse = [&](const std::string& text, Refusal r) {
    if (why) *why = text;
    if (reason) *reason = std::move(r);
    return false;
  };
  // All checks come before the first Put, so a refusal leaves the former definition intact.
  if (!props.Raw("Active").RohBool()) return refuse("no definition input is open", {"no_definition", {}});
  if (pass < 0 || pass > 5) return refuse("the access level must lie between 0 and 5", {"pass", {}});
  // With this flag off, min and max are ignored and only the access level is taken.
  if (props.Raw("Grenzen").RohBool()) {
    double abs_min = props.Raw("AbsMin").RohDouble(), abs_max = props.Raw("AbsMax").RohDouble();
    // Written so that a NaN limit is outside too.
    if (!(min >= abs_min && max <= abs_max)) {
      std::string from = Shown(GrenzText(abs_min)), to = Shown(GrenzText(abs_max));
      return refuse("the limits must lie within the absolute bounds " + from + " … " + to,
                    {"absolute", {from, to}});
    }
    // With bounds 0 to 100, the pair 80 and 20 passes the check above and is caught here. NaN has
    // already been refused.
    if (min > max) return refuse("the lower limit lies above the upper limit", {"min_above_max", {}});
    props.Put("Min", min);
    props.Put("Max", max);
  }
  props.Put("Pass", pass);
  if (on_finished) on_finished();
  return true;
}

MemoryTimer::MemoryTimer(CallLog& log, int32_t interval) : props(log, "TimerZyklus") {
  props.Raw("Enabled") = false;
  props.Raw("Interval") = interval;
}

std::string MemoryLanguage::LanguageText(const std::string& key) {
  // The log entry keeps the requested key as its value, not the text found.
  log_.Touch("VWLanguage", "LanguageText", Access::Read, key);
  auto it = texts_.find(key);
  // A key without a text is returned unchanged, so gaps in the table stay visible.
  return it == texts_.end() ? key : it->second;
}

MemorySurface::MemorySurface(CallLog& log, const Design& d) : props(log, "UserControl") {
  props.Raw("Height") = static_cast<double>(d.height);
  props.Raw("Width") = static_cast<double>(d.width);
  props.Raw("Picture") = "";
}

Variant MemoryVariables::Read(const std::string& name) {
  log_.Touch("Variable", name, Access::Read);
  auto it = values.find(name);
  // Thrown after Touch, so the log shows the attempt, but without the failed mark, which is
  // reserved for injected failures.
  if (it == values.end()) throw Fehler(5, "Unknown variable '" + name + "'", "VariableService");
  log_.Returned(it->second);
  return it->second;
}

void MemoryVariables::Write(const std::string& name, const Variant& value) {
  log_.Touch("Variable", name, Access::Write, value);
  // Creates the variable if needed. Variables do not move the log's change counter.
  values[name] = value;
}

std::string MemoryFileNames::Resolve(const std::string& name) {
  log_.Touch("FileNames", "Resolve", Access::Read, name);
  // The ".." test matches anywhere, so "a..b" is refused too. The empty test must precede name[0].
  if (name.find("..") != std::string::npos || name.empty() || name[0] == '\\' || name[0] == '/')
    throw Fehler(52, "Bad file name or number", "FileNameService");
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  // With the default root, "a\b.bmp" becomes "/project/a/b.bmp".
  return root + "/" + path;
}

int16_t MemoryFileNames::EntryPermission() {
  log_.Touch("FileNames", "EntryPermission", Access::Read);
  return permission;
}

void MemoryErrorReports::ErrMessage(double& number, std::string& description, std::string& source,
                                    std::string text, bool first) {
  // A fail rule can still make this throw, and then no report is stored; the countdown skips this
  // object.
  log_.Touch("ErrorReports", "ErrMessage", Access::Write, text);
  reports_.push_back(Report{number, description, source, text, first});
}

void MemoryErrorReports::CloseMe() {
  log_.Touch("ErrorReports", "CloseMe", Access::Write);
  // Refers to the host's services_closed, so the count outlasts this service.
  ++closed_;
}

void MemoryPlatform::MessageBoxOk(const std::string& text) {
  log_.Touch("Platform", "MessageBox", Access::Write, text);
  messages.push_back(text);
}

Picture MemoryPlatform::LoadPicture(const std::string& path) {
  log_.Touch("Platform", "LoadPicture", Access::Read, path);
  // With real files the two in-memory tables are not consulted.
  if (real_files) return real::LoadPictureFile(path);
  auto it = pictures.find(path);
  if (it != pictures.end()) return it->second;
  // A path listed only in files exists but has no picture, which is a different error from an
  // unknown path.
  if (files.count(path)) throw Fehler(481, "Invalid picture", "Platform");
  throw Fehler::Standard(fehlernummer::DateiNichtGefunden, "Platform");
}

bool MemoryPlatform::IsNormalFile(const std::string& path) {
  log_.Touch("Platform", "IsNormalFile", Access::Read, path);
  if (real_files) return real::IsNormalFile(path);
  return files.count(path) > 0 || pictures.count(path) > 0;
}

std::string MemoryPlatform::OwnComponentFile() {
  log_.Touch("Platform", "OwnComponentFile", Access::Read);
  return component_file;
}

MemoryHost::MemoryHost() {}

std::shared_ptr<ErrorReportService> MemoryHost::CreateErrorReportService() {
  log.Touch("ErrorReports", "Create", Access::Write);
  if (fail_service_create) throw Fehler(429, "ActiveX component can't create object", "MemoryHost");
  // Counted only after both possible failures, so it gives the services really made.
  ++services_created;
  return std::make_shared<MemoryErrorReports>(log, reports, services_closed);
}

std::unique_ptr<Timer> MemoryHost::CreateTimer(int32_t interval_ms) {
  auto t = std::make_unique<MemoryTimer>(log, interval_ms);
  // The caller owns the timer; this pointer is for observation, is replaced by the next creation
  // and dangles once the timer is destroyed. The other Create methods that keep a pointer work the
  // same way.
  timer = t.get();
  return t;
}

std::unique_ptr<InputMask> MemoryHost::CreateInputMask(const Design& d) {
  auto m = std::make_unique<MemoryInputMask>(log, d);
  mask = m.get();
  return m;
}

std::unique_ptr<DefinitionInput> MemoryHost::CreateDefinitionInput(const Design& d) {
  auto m = std::make_unique<MemoryDefinitionInput>(log, d);
  definition = m.get();
  return m;
}

std::unique_ptr<Switch> MemoryHost::CreateSwitch(int16_t index, const Design& d) {
  auto s = std::make_unique<MemorySwitch>(log, index, d);
  // The index is used directly as the slot, so it must not exceed 16.
  switches[index] = s.get();
  return s;
}

std::unique_ptr<ValueBox> MemoryHost::CreateValueBox(int16_t index, const Design& d) {
  auto b = std::make_unique<MemoryValueBox>(log, index, d);
  // Slots follow the box's own index, with 52 as the highest; a second box with the same index
  // replaces the pointer.
  boxes[index] = b.get();
  return b;
}

std::unique_ptr<Header> MemoryHost::CreateHeader(const Design& d) {
  auto h = std::make_unique<MemoryHeader>(log, d);
  header = h.get();
  return h;
}

std::unique_ptr<FooterBar> MemoryHost::CreateFooterBar(const Design& d) {
  auto f = std::make_unique<MemoryFooterBar>(log, d);
  footer = f.get();
  return f;
}

std::unique_ptr<IndexedText> MemoryHost::CreateIndexedText(const std::string& name, int16_t index,
                                                           const Design& d) {
  auto t = std::make_unique<MemoryIndexedText>(log, name, index, d);
  // Numbered texts go to labels, up to index 32; any other index is taken as the title, of which
  // only the latest is remembered.
  if (index > 0)
    labels[index] = t.get();
  else
    title = t.get();
  return t;
}

std::unique_ptr<LanguageSelector> MemoryHost::CreateLanguageSelector() {
  // The selector refers to the host's texts rather than copying them, so later additions take
  // effect at once.
  return std::make_unique<MemoryLanguage>(log, texts);
}

std::unique_ptr<Surface> MemoryHost::CreateSurface(const Design& d) {
  auto s = std::make_unique<MemorySurface>(log, d);
  surface = s.get();
  return s;
}

}  // namespace tolvaric::host::memory
