#pragma once
// In-memory host for tests: every child keeps its properties in memory, every access of the control is
// recorded in order in one call log, and any property, footer operation or variable can be told to fail.
// The runtime reuses these children as its retained element model.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/Host.h"

namespace tolvaric::host::memory {

enum class Access { Read, Write };

struct Call {
  std::string object;    // "Schalter(3)", "Wert(21)", "Fußzeile", "Variable", ...
  std::string property;  // "Visible", "KeyEnabled", or the variable name
  int key = 0;           // footer key number, 0 otherwise
  Access access = Access::Read;
  Variant value;  // written value, or the value a read returned
  bool failed = false;
};

// Which accesses fail: object + property (+ key for footer operations) and the direction.
struct FailRule {
  bool on_read = false;
  bool on_write = false;
  Fehler failure{5, "Invalid procedure call or argument", "MemoryHost"};
};

// Fails exactly one access: the n-th one from the moment it is armed (1-based), whatever it is, so that a
// sweep over n = 1, 2, ... makes every host call of a procedure fail in turn. The error report service's
// own accesses (object "ErrorReports") are not counted: the failures are to be seen through it.
// Independent of the fail rules and of the recording.
class NthCallFailure {
 public:
  void Arm(long n, Fehler failure) {
    remaining_ = n;
    counted_ = 0;
    failure_ = std::move(failure);
    failed_call.reset();
  }
  void Disarm() { remaining_ = 0; }
  // Counts one access; true when it is the one to fail.
  bool Count(std::string_view object) {
    if (remaining_ <= 0 || object == "ErrorReports") return false;
    ++counted_;
    return --remaining_ == 0;
  }
  long counted() const { return counted_; }  // accesses seen since Arm
  bool fired() const { return failed_call.has_value(); }
  const Fehler& failure() const { return failure_; }

  std::optional<Call> failed_call;  // the access that was made to fail
  std::function<void(const Call&)> on_fire;

 private:
  long remaining_ = 0;
  long counted_ = 0;
  Fehler failure_{5, "Invalid procedure call or argument", "MemoryHost"};
};

class CallLog {
 public:
  static inline const Variant kNichts{};  // the value of an access that hands none over

  // Records one access; throws the configured failure instead when the access is to fail.
  void Touch(std::string_view object, std::string_view property, Access access,
             const Variant& value = kNichts, int key = 0);
  // Records the value a completed read returned (amends the entry Touch made).
  void Returned(const Variant& value);

  void Fail(const std::string& object, const std::string& property, bool on_read, bool on_write,
            std::optional<Fehler> failure = std::nullopt, int key = 0);
  void Heal(const std::string& object, const std::string& property, int key = 0);

  const std::vector<Call>& calls() const { return calls_; }
  void Clear() {
    calls_.clear();
    last_recorded_ = false;
  }
  // The writes to one object (all objects when empty), in order.
  std::vector<Call> Writes(const std::string& object = "") const;
  // Names of the variables written, in order.
  std::vector<std::string> VariableWrites() const;

  bool recording = true;
  // How often the children's state changed (a property or a footer key set to another value, whether
  // recorded or not): a view made of the children is built again only after this moved.
  uint64_t changes = 0;
  // When not empty, only the accesses of this object are recorded (and shown to on_call); the others
  // still fail by the rules. The runtime records the footer alone, the one child whose operations it
  // reports: recording every property access of a refresh would cost more than the refresh itself.
  std::string recording_only;
  std::function<void(const Call&)> on_call;  // observer, called for every recorded access
  NthCallFailure nth;

 private:
  std::map<std::tuple<std::string, std::string, int>, FailRule> rules_;
  std::vector<Call> calls_;
  bool last_recorded_ = false;  // whether the access Returned amends was recorded
};

// Properties common to every memory child, kept as variants by name. A child has a dozen properties at
// most: they stand in one short list, searched by name, whose entries never move. The search runs over a
// compact array of keys (the name's length and first bytes), because every control's refresh reads its
// children's properties twice a second and a walk over the entries themselves misses the cache on each.
class Properties {
 public:
  Properties(CallLog& log, std::string object) : log_(log), object_(std::move(object)) {}
  Variant Get(std::string_view property);
  void Set(std::string_view property, const Variant& value);
  // Direct access for tests and the runtime: neither recorded nor failing. A missing property is made
  // (Empty); the reference stays valid for the child's life. A write through it is not counted in the
  // log's changes: the runtime writes with Put.
  Variant& Raw(std::string_view property);
  // Writes like Raw (not recorded, never failing) and counts a change of the value.
  void Put(std::string_view property, const Variant& value);
  bool Has(std::string_view property) const { return Find(property) != nullptr; }
  const std::string& object() const { return object_; }
  CallLog& log() { return log_; }

 private:
  struct Entry {
    std::string name;
    Variant value;
  };
  struct Key {
    uint64_t tag;  // the name's length in the low byte, its first seven bytes above
    Entry* entry;
  };
  static uint64_t Tag(std::string_view name);
  const Entry* Find(std::string_view property) const;

  CallLog& log_;
  std::string object_;
  std::vector<std::unique_ptr<Entry>> values_;  // the entries never move
  std::vector<Key> keys_;                       // one per entry, in the same order
};

template <class Base>
class MemoryChild : public Base {
 public:
  MemoryChild(CallLog& log, std::string object, std::string type, int16_t index, const Design& d)
      : props(log, std::move(object)), type_(std::move(type)), index_(index), has_font_(d.font_size > 0) {
    props.Raw("Left") = static_cast<double>(d.left);
    props.Raw("Top") = static_cast<double>(d.top);
    props.Raw("Width") = static_cast<double>(d.width);
    props.Raw("Height") = static_cast<double>(d.height);
    props.Raw("Visible") = true;
    if (has_font_) props.Raw("FontSize") = d.font_size;
    for (const auto& [name, value] : d.properties) props.Raw(name) = value;
  }
  std::string TypeName() const override { return type_; }
  int16_t Index() const override { return index_; }
  float Height() override { return F("Height"); }
  void SetHeight(float v) override { props.Set("Height", static_cast<double>(v)); }
  float Left() override { return F("Left"); }
  void SetLeft(float v) override { props.Set("Left", static_cast<double>(v)); }
  float Top() override { return F("Top"); }
  void SetTop(float v) override { props.Set("Top", static_cast<double>(v)); }
  float Width() override { return F("Width"); }
  void SetWidth(float v) override { props.Set("Width", static_cast<double>(v)); }
  bool Visible() override { return props.Get("Visible").RohBool(); }
  void SetVisible(bool v) override { props.Set("Visible", v); }
  double FontSize() override {
    if (!has_font_) return Base::FontSize();
    return props.Get("FontSize").RohDouble();
  }
  void SetFontSize(double v) override {
    if (!has_font_) return Base::SetFontSize(v);
    props.Set("FontSize", v);
  }

  Properties props;

 protected:
  float F(std::string_view p) { return static_cast<float>(props.Get(p).RohDouble()); }

 private:
  std::string type_;
  int16_t index_;
  bool has_font_;
};

class MemoryValueBox : public MemoryChild<ValueBox> {
 public:
  MemoryValueBox(CallLog& log, int16_t index, const Design& d);
  Variant Value() override { return props.Get("Value"); }
  void SetValue(const Variant& v) override { props.Set("Value", v); }
  int32_t FrameColour() override { return props.Get("FrameColour").RohGanz(); }
  void SetFrameColour(int32_t v) override { props.Set("FrameColour", v); }
  int32_t FillColour() override { return props.Get("FillColour").RohGanz(); }
  void SetFillColour(int32_t v) override { props.Set("FillColour", v); }
  int32_t TextColour() override { return props.Get("TextColour").RohGanz(); }
  void SetTextColour(int32_t v) override { props.Set("TextColour", v); }
  std::string LowerLimit() override { return props.Get("LowerLimit").RohText(); }
  void SetLowerLimit(const std::string& v) override { props.Set("LowerLimit", v); }
  std::string UpperLimit() override { return props.Get("UpperLimit").RohText(); }
  void SetUpperLimit(const std::string& v) override { props.Set("UpperLimit", v); }
  bool Enabled() override { return props.Get("Enabled").RohBool(); }
  void SetEnabled(bool v) override { props.Set("Enabled", v); }
};

class MemoryIndexedText : public MemoryChild<IndexedText> {
 public:
  MemoryIndexedText(CallLog& log, const std::string& name, int16_t index, const Design& d);
  std::string TextKey() override { return props.Get("TextKey").RohText(); }
  void SetTextKey(const std::string& v) override { props.Set("TextKey", v); }
  int32_t TextColour() override { return props.Get("TextColour").RohGanz(); }
  void SetTextColour(int32_t v) override { props.Set("TextColour", v); }
  std::string FontClass() override { return props.Get("FontClass").RohText(); }
  void SetFontClass(const std::string& v) override { props.Set("FontClass", v); }
  int16_t Alignment() override { return static_cast<int16_t>(props.Get("Alignment").RohGanz()); }
  void SetAlignment(int16_t v) override { props.Set("Alignment", v); }
};

class MemoryFooterBar : public MemoryChild<FooterBar> {
 public:
  struct Key {
    bool enabled = false;
    int16_t text_number = 0;
    int32_t colour = 0xC0C0C0;
    std::string picture;
  };
  MemoryFooterBar(CallLog& log, const Design& d) : MemoryChild(log, "Fußzeile", "Fußzeile", 0, d) {}
  void SetKeyEnabled(uint8_t key, bool enabled) override;
  void SetKeyTextNumber(uint8_t key, int16_t number) override;
  void SetKeyColour(uint8_t key, int32_t rgb) override;
  int32_t KeyColour(uint8_t key) override;
  void SetKeyPicture(uint8_t key, const std::string& name) override;
  Key& key(int k);  // 1..11
 private:
  Key keys_[11];
};

class MemorySwitch : public MemoryChild<Switch> {
 public:
  MemorySwitch(CallLog& log, int16_t index, const Design& d);
  Variant State() override { return props.Get("State"); }
  void SetState(const Variant& v) override { props.Set("State", v); }
  bool SwitchEnabled() override { return props.Get("Enabled").RohBool(); }
  void SetSwitchEnabled(bool v) override { props.Set("Enabled", v); }
};

// Why the mask or the definition input refused an entry, for a screen to say in its own language: the
// name of the reason ("outside", "no_number", …) and what it names (the limits).
struct Refusal {
  std::string name;
  std::vector<std::string> args;
};

// The mask's side of the contract: an entry is put into the target box within its limit texts and
// marked green; the control only keeps that mark.
class MemoryInputMask : public MemoryChild<InputMask> {
 public:
  MemoryInputMask(CallLog& log, const Design& d);
  bool Active() override { return props.Get("Active").RohBool(); }
  void SetActive(bool v) override { props.Set("Active", v); }
  void SetTarget(ValueBox* box) override;
  ValueBox* Target() override;
  // An operator's entry: refused (false, nothing changes) without an open mask, when it is no finite
  // number or outside the limits. An accepted entry raises on_change.
  bool Enter(const Variant& value, std::string* why = nullptr, Refusal* reason = nullptr);
  // The operator closes the open mask: raises on_finished (nothing happens while the mask is closed).
  void Finish();
  ValueBox* target_ = nullptr;
  std::function<void()> on_change;    // event EingabeAenderung
  std::function<void()> on_finished;  // event Eingabefertig
};

// The definition input's side: new limits and access level, refused outside the absolute bounds or with
// the lower limit above the upper one.
class MemoryDefinitionInput : public MemoryChild<DefinitionInput> {
 public:
  MemoryDefinitionInput(CallLog& log, const Design& d);
  bool Active() override { return props.Get("Active").RohBool(); }
  void SetActive(bool v) override { props.Set("Active", v); }
  void SetTarget(Child* target) override;
  Child* Target() override;
  void SetLimitsFlag(bool v) override { props.Set("Grenzen", v); }
  void SetAbsMin(double v) override { props.Set("AbsMin", v); }
  void SetAbsMax(double v) override { props.Set("AbsMax", v); }
  Variant LowerLimit() override { return props.Get("Min"); }
  void SetLowerLimit(double v) override { props.Set("Min", v); }
  Variant UpperLimit() override { return props.Get("Max"); }
  void SetUpperLimit(double v) override { props.Set("Max", v); }
  Variant AccessLevel() override { return props.Get("Pass"); }
  void SetAccessLevel(int16_t v) override { props.Set("Pass", v); }
  void SetText1(const std::string& v) override { props.Set("Text1", v); }
  void SetText2(const std::string& v) override { props.Set("Text2", v); }
  void SetFocus() override;
  // The operator's new definition; false with a message when invalid (nothing changes then). Only a
  // valid definition is taken and raises on_finished.
  bool Take(double min, double max, int16_t pass, std::string* why = nullptr, Refusal* reason = nullptr);
  Child* target_ = nullptr;
  std::function<void()> on_finished;  // event EingabeFertig
};

class MemoryHeader : public MemoryChild<Header> {
 public:
  MemoryHeader(CallLog& log, const Design& d) : MemoryChild(log, "Header", "Header", 0, d) {}
};

class MemoryTimer : public Timer {
 public:
  MemoryTimer(CallLog& log, int32_t interval);
  bool Enabled() override { return props.Get("Enabled").RohBool(); }
  void SetEnabled(bool v) override { props.Set("Enabled", v); }
  int32_t Interval() override { return props.Get("Interval").RohGanz(); }
  Properties props;
};

class MemoryLanguage : public LanguageSelector {
 public:
  explicit MemoryLanguage(CallLog& log, const std::map<std::string, std::string>& texts)
      : log_(log), texts_(texts) {}
  std::string LanguageText(const std::string& key) override;

 private:
  CallLog& log_;
  const std::map<std::string, std::string>& texts_;
};

class MemorySurface : public Surface {
 public:
  MemorySurface(CallLog& log, const Design& d);
  float Height() override { return static_cast<float>(props.Get("Height").RohDouble()); }
  void SetHeight(float v) override { props.Set("Height", static_cast<double>(v)); }
  float Width() override { return static_cast<float>(props.Get("Width").RohDouble()); }
  void SetWidth(float v) override { props.Set("Width", static_cast<double>(v)); }
  void SetPicture(const std::string& path) override { props.Set("Picture", path); }
  Properties props;
};

class MemoryVariables : public VariableService {
 public:
  explicit MemoryVariables(CallLog& log) : log_(log) {}
  Variant Read(const std::string& name) override;
  void Write(const std::string& name, const Variant& value) override;
  std::map<std::string, Variant> values;  // an unknown name fails on read

 private:
  CallLog& log_;
};

class MemoryFileNames : public FileNameService {
 public:
  explicit MemoryFileNames(CallLog& log) : log_(log) {}
  // root & "/" & name with "\" turned into "/"; a name with ".." or a leading separator fails.
  std::string Resolve(const std::string& name) override;
  int16_t EntryPermission() override;
  std::string root = "/project";
  int16_t permission = 1;

 private:
  CallLog& log_;
};

struct Report {
  double number;
  std::string description, source, text;
  bool first;
};

class MemoryErrorReports : public ErrorReportService {
 public:
  MemoryErrorReports(CallLog& log, std::vector<Report>& reports, int& closed)
      : log_(log), reports_(reports), closed_(closed) {}
  void ErrMessage(double& number, std::string& description, std::string& source, std::string text,
                  bool first) override;
  void CloseMe() override;

 private:
  CallLog& log_;
  std::vector<Report>& reports_;
  int& closed_;
};

class MemoryPlatform : public Platform {
 public:
  explicit MemoryPlatform(CallLog& log) : log_(log) {}
  void MessageBoxOk(const std::string& text) override;
  // Pictures: those in `pictures`, else a failure 481 "Invalid picture" (53 when the file is unknown).
  Picture LoadPicture(const std::string& path) override;
  bool IsNormalFile(const std::string& path) override;
  float TwipsPerPixelX() override { return twips_x; }
  float TwipsPerPixelY() override { return twips_y; }
  std::string OwnComponentFile() override;

  std::vector<std::string> messages;
  std::set<std::string> files;              // paths that exist as normal files
  std::map<std::string, Picture> pictures;  // paths that load as pictures
  bool real_files = false;                  // use the real file system for files and pictures
  float twips_x = 15, twips_y = 15;
  std::string component_file = "/opt/tolvaric/Tolvaric.so";

 private:
  CallLog& log_;
};

class MemoryHost : public Host {
 public:
  MemoryHost();
  VariableService& Variables() override { return variables; }
  FileNameService& FileNames() override { return file_names; }
  Platform& Os() override { return platform; }
  std::shared_ptr<ErrorReportService> CreateErrorReportService() override;

  std::unique_ptr<Timer> CreateTimer(int32_t interval_ms) override;
  std::unique_ptr<InputMask> CreateInputMask(const Design&) override;
  std::unique_ptr<DefinitionInput> CreateDefinitionInput(const Design&) override;
  std::unique_ptr<Switch> CreateSwitch(int16_t index, const Design&) override;
  std::unique_ptr<ValueBox> CreateValueBox(int16_t index, const Design&) override;
  std::unique_ptr<Header> CreateHeader(const Design&) override;
  std::unique_ptr<FooterBar> CreateFooterBar(const Design&) override;
  std::unique_ptr<IndexedText> CreateIndexedText(const std::string& name, int16_t index,
                                                 const Design&) override;
  std::unique_ptr<LanguageSelector> CreateLanguageSelector() override;
  std::unique_ptr<Surface> CreateSurface(const Design&) override;

  CallLog log;
  MemoryVariables variables{log};
  MemoryFileNames file_names{log};
  MemoryPlatform platform{log};
  std::map<std::string, std::string> texts;  // language texts by key
  std::vector<Report> reports;
  int services_created = 0;
  int services_closed = 0;
  bool fail_service_create = false;

  // The children of the control created last (valid while it lives).
  MemoryTimer* timer = nullptr;
  MemoryInputMask* mask = nullptr;
  MemoryDefinitionInput* definition = nullptr;
  MemorySwitch* switches[17] = {};     // 1..16
  MemoryValueBox* boxes[53] = {};      // 21..52
  MemoryIndexedText* labels[33] = {};  // 1..32
  MemoryIndexedText* title = nullptr;
  MemoryHeader* header = nullptr;
  MemoryFooterBar* footer = nullptr;
  MemorySurface* surface = nullptr;
};

}  // namespace tolvaric::host::memory
