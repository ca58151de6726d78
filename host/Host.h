#pragma once
// What the control needs of its host: the HMI runtime's services, the companion controls and the
// operating-system services. Every operation signals a failed call by throwing tolvaric::Fehler (with the
// number and description the caller's report shall carry); nothing else is thrown.
//
// Lifetime: service objects returned by Host outlive every control created over that host; child
// controls are created by the control through the Host and owned by it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/Fehler.h"
#include "support/Variant.h"

namespace tolvaric::host {

// Process-variable service of the HMI runtime. Names such as "Ch1.M1_T_kx<.mM1_kx_input>".
class VariableService {
 public:
  virtual ~VariableService() = default;
  // REQUIRES: name is a variable the runtime knows; an unknown name is a failure, never an Empty value.
  virtual Variant Read(const std::string& name) = 0;
  // The write status of the platform is not inspected by the control; a failed write throws.
  virtual void Write(const std::string& name, const Variant& value) = 0;
};

// File-name service of the HMI runtime.
class FileNameService {
 public:
  virtual ~FileNameService() = default;
  // Windows-style relative name ("Parameter\Program.ini") to a full path inside the project.
  // A name that would leave the project is a failure.
  virtual std::string Resolve(const std::string& relative_name) = 0;
  // 0 forbids value entry.
  virtual int16_t EntryPermission() = 0;
};

// Design geometry and properties of a child, in twips of the 1280 x 1024 design surface.
struct Design {
  float left = 0, top = 0, width = 0, height = 0;
  double font_size = 0;  // 0: the child has no font
  std::string font_name;
  bool font_bold = false;
  std::string text;  // design text of an indexed text
  std::vector<std::pair<std::string, Variant>> properties;  // further stored design properties
};

// Properties every child control offers for placement. Properties a kind lacks fail with 438.
class Child {
 public:
  virtual ~Child() = default;
  virtual std::string TypeName() const = 0;  // "VWSVarIn", "VWSIndex", "Schalter", ...
  virtual int16_t Index() const = 0;         // index within its control array, 0 for single children
  virtual float Height() = 0;
  virtual void SetHeight(float) = 0;
  virtual float Left() = 0;
  virtual void SetLeft(float) = 0;
  virtual float Top() = 0;
  virtual void SetTop(float) = 0;
  virtual float Width() = 0;
  virtual void SetWidth(float) = 0;
  virtual bool Visible() = 0;
  virtual void SetVisible(bool) = 0;
  virtual double FontSize() { throw Fehler::Standard(fehlernummer::NichtUnterstuetzt, TypeName()); }
  virtual void SetFontSize(double) { throw Fehler::Standard(fehlernummer::NichtUnterstuetzt, TypeName()); }
  virtual std::string FontClass() { throw Fehler::Standard(fehlernummer::NichtUnterstuetzt, TypeName()); }
  virtual void SetFontClass(const std::string&) {
    throw Fehler::Standard(fehlernummer::NichtUnterstuetzt, TypeName());
  }
  virtual int16_t Alignment() { throw Fehler::Standard(fehlernummer::NichtUnterstuetzt, TypeName()); }
  virtual void SetAlignment(int16_t) { throw Fehler::Standard(fehlernummer::NichtUnterstuetzt, TypeName()); }
};

// Value box (VWSVarIn).
class ValueBox : public Child {
 public:
  virtual Variant Value() = 0;
  virtual void SetValue(const Variant&) = 0;
  virtual int32_t FrameColour() = 0;
  virtual void SetFrameColour(int32_t) = 0;
  virtual int32_t FillColour() = 0;
  virtual void SetFillColour(int32_t) = 0;
  virtual int32_t TextColour() = 0;
  virtual void SetTextColour(int32_t) = 0;
  virtual std::string LowerLimit() = 0;
  virtual void SetLowerLimit(const std::string&) = 0;
  virtual std::string UpperLimit() = 0;
  virtual void SetUpperLimit(const std::string&) = 0;
  virtual bool Enabled() = 0;
  virtual void SetEnabled(bool) = 0;
};

// Indexed text (VWSIndex): shows the language text of a text key.
class IndexedText : public Child {
 public:
  virtual std::string TextKey() = 0;
  virtual void SetTextKey(const std::string&) = 0;
  virtual int32_t TextColour() = 0;
  virtual void SetTextColour(int32_t) = 0;
};

// Language selector (VWSLangSelect).
class LanguageSelector {
 public:
  virtual ~LanguageSelector() = default;
  virtual std::string LanguageText(const std::string& text_key) = 0;
};

// Footer key bar, keys 1..11.
class FooterBar : public Child {
 public:
  virtual void SetKeyEnabled(uint8_t key, bool enabled) = 0;
  virtual void SetKeyTextNumber(uint8_t key, int16_t number) = 0;
  virtual void SetKeyColour(uint8_t key, int32_t rgb) = 0;
  virtual int32_t KeyColour(uint8_t key) = 0;
  virtual void SetKeyPicture(uint8_t key, const std::string& relative_name) = 0;
};

// Switch of a switch row; its state is handed over as a number (non-zero on) or a Boolean.
class Switch : public Child {
 public:
  virtual Variant State() = 0;
  virtual void SetState(const Variant&) = 0;
  virtual bool SwitchEnabled() = 0;
  virtual void SetSwitchEnabled(bool) = 0;
};

// Input mask: edits the value of its target box within the box's limit texts.
class InputMask : public Child {
 public:
  virtual bool Active() = 0;
  virtual void SetActive(bool) = 0;
  virtual void SetTarget(ValueBox* box) = 0;  // nullptr: no target
  virtual ValueBox* Target() = 0;
};

// Definition input: new limits and access level of a row.
class DefinitionInput : public Child {
 public:
  virtual bool Active() = 0;
  virtual void SetActive(bool) = 0;
  virtual void SetTarget(Child* target) = 0;  // the pressed Schalter or Wert member
  virtual Child* Target() = 0;
  virtual void SetLimitsFlag(bool) = 0;
  virtual void SetAbsMin(double) = 0;
  virtual void SetAbsMax(double) = 0;
  virtual Variant LowerLimit() = 0;
  virtual void SetLowerLimit(double) = 0;
  virtual Variant UpperLimit() = 0;
  virtual void SetUpperLimit(double) = 0;
  virtual Variant AccessLevel() = 0;
  virtual void SetAccessLevel(int16_t) = 0;
  virtual void SetText1(const std::string&) = 0;
  virtual void SetText2(const std::string&) = 0;
  virtual void SetFocus() = 0;
};

class Header : public Child {};

class Timer {
 public:
  virtual ~Timer() = default;
  virtual bool Enabled() = 0;
  virtual void SetEnabled(bool) = 0;
  virtual int32_t Interval() = 0;
};

// The control's own surface: size and background picture.
class Surface {
 public:
  virtual ~Surface() = default;
  virtual float Height() = 0;
  virtual void SetHeight(float) = 0;
  virtual float Width() = 0;
  virtual void SetWidth(float) = 0;
  virtual void SetPicture(const std::string& resolved_path) = 0;  // "" clears
};

// Error report service of the control set.
class ErrorReportService {
 public:
  virtual ~ErrorReportService() = default;
  virtual void ErrMessage(double& number, std::string& description, std::string& source, std::string text,
                          bool first_report) = 0;
  virtual void CloseMe() = 0;
};

// A loaded picture; the format is checked when it is loaded.
struct Picture {
  std::string path;
  std::string format;  // "bmp", "gif", "wmf"
  int width = 0, height = 0;
};

// Operating-system services.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual void MessageBoxOk(const std::string& text) = 0;  // modal, only an OK button, default title
  virtual Picture LoadPicture(const std::string& path) = 0;  // bitmap, GIF or Windows metafile
  virtual bool IsNormalFile(const std::string& path) = 0;    // exists, not a folder, hidden or system file
  virtual float TwipsPerPixelX() = 0;
  virtual float TwipsPerPixelY() = 0;
  virtual std::string OwnComponentFile() = 0;  // full path of the file the control's code came from
};

// The host: its service objects and the factory of the control's children.
class Host {
 public:
  virtual ~Host() = default;
  virtual VariableService& Variables() = 0;
  virtual FileNameService& FileNames() = 0;
  virtual Platform& Os() = 0;
  // Creates a new instance of the error report service (a failure throws).
  virtual std::shared_ptr<ErrorReportService> CreateErrorReportService() = 0;

  virtual std::unique_ptr<Timer> CreateTimer(int32_t interval_ms) = 0;
  virtual std::unique_ptr<InputMask> CreateInputMask(const Design&) = 0;
  virtual std::unique_ptr<DefinitionInput> CreateDefinitionInput(const Design&) = 0;
  virtual std::unique_ptr<Switch> CreateSwitch(int16_t index, const Design&) = 0;
  virtual std::unique_ptr<ValueBox> CreateValueBox(int16_t index, const Design&) = 0;
  virtual std::unique_ptr<Header> CreateHeader(const Design&) = 0;
  virtual std::unique_ptr<FooterBar> CreateFooterBar(const Design&) = 0;
  // name: "Beschriftung" (index 1..32) or "Überschrift" (index 0)
  virtual std::unique_ptr<IndexedText> CreateIndexedText(const std::string& name, int16_t index,
                                                         const Design&) = 0;
  virtual std::unique_ptr<LanguageSelector> CreateLanguageSelector() = 0;
  virtual std::unique_ptr<Surface> CreateSurface(const Design&) = 0;
};

}  // namespace tolvaric::host
