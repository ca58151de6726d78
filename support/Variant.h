#pragma once
// The value of an HMI variable or child property: empty, Null, Boolean, 16-bit, 32-bit, double, text,
// or a zero-based array of such values. Copies never share storage.
#include <cstdint>
#include <string>
#include <vector>

namespace tolvaric {

enum class VarTyp { Empty, Null, Boolean, Integer, Long, Double, String, Array };

class Variant {
 public:
  Variant() = default;
  Variant(bool b) : typ_(VarTyp::Boolean), bool_(b) {}
  Variant(int16_t i) : typ_(VarTyp::Integer), int_(i) {}
  Variant(int32_t l) : typ_(VarTyp::Long), int_(l) {}
  Variant(double d) : typ_(VarTyp::Double), double_(d) {}
  Variant(std::string s) : typ_(VarTyp::String), text_(std::move(s)) {}
  Variant(const char* s) : typ_(VarTyp::String), text_(s) {}
  Variant(std::vector<Variant> a) : typ_(VarTyp::Array), feld_(std::move(a)) {}
  static Variant Null() {
    Variant v;
    v.typ_ = VarTyp::Null;
    return v;
  }

  VarTyp Typ() const { return typ_; }
  bool IstEmpty() const { return typ_ == VarTyp::Empty; }
  bool IstNull() const { return typ_ == VarTyp::Null; }
  bool IstZahl() const {
    return typ_ == VarTyp::Boolean || typ_ == VarTyp::Integer || typ_ == VarTyp::Long || typ_ == VarTyp::Double;
  }
  bool IstFeld() const { return typ_ == VarTyp::Array; }

  // Raw payloads; only meaningful for the matching type.
  bool RohBool() const { return bool_; }
  int32_t RohGanz() const { return int_; }
  double RohDouble() const { return double_; }
  const std::string& RohText() const { return text_; }

  // Array elements; indexing a non-array is failure 13, an index outside the array failure 9.
  const std::vector<Variant>& Feld() const;
  std::vector<Variant>& Feld();
  const Variant& Element(long index) const;
  Variant& Element(long index);

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  VarTyp typ_ = VarTyp::Empty;
  bool bool_ = false;
  int32_t int_ = 0;
  double double_ = 0;
  std::string text_;
  std::vector<Variant> feld_;
};

// Short type name for reports and protocols ("Integer", "String", ...).
const char* TypName(VarTyp typ);

}  // namespace tolvaric
