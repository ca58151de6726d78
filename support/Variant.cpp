/*
 * Checked array access, equality and type names of Variant. Element goes through Feld, so a value
 * that is no array fails with the type mismatch before the index is looked at.
 */
#include "support/Variant.h"

#include "support/Fehler.h"

namespace tolvaric {

const std::vector<Variant>& Variant::Feld() const {
  if (typ_ != VarTyp::Array) throw Fehler::Standard(fehlernummer::TypenUnvertraeglich);
  return feld_;
}

std::vector<Variant>& Variant::Feld() {
  if (typ_ != VarTyp::Array) throw Fehler::Standard(fehlernummer::TypenUnvertraeglich);
  return feld_;
}

// The qualified name is required: inside the class, the member Element hides the free function of
// that name.
const Variant& Variant::Element(long index) const { return tolvaric::Element(Feld(), index); }
Variant& Variant::Element(long index) { return tolvaric::Element(Feld(), index); }

// Types must match first, so Integer 5 and Long 5 are unequal although both keep their number in
// int_. Null equals Null here, a NaN double does not equal itself, and arrays compare element by
// element through this same operator.
bool operator==(const Variant& a, const Variant& b) {
  if (a.typ_ != b.typ_) return false;
  switch (a.typ_) {
    case VarTyp::Empty:
    case VarTyp::Null: return true;
    case VarTyp::Boolean: return a.bool_ == b.bool_;
    case VarTyp::Integer:
    case VarTyp::Long: return a.int_ == b.int_;
    case VarTyp::Double: return a.double_ == b.double_;
    case VarTyp::String: return a.text_ == b.text_;
    case VarTyp::Array: return a.feld_ == b.feld_;
  }
  return false;
}

const char* TypName(VarTyp typ) {
  switch (typ) {
    case VarTyp::Empty: return "Empty";
    case VarTyp::Null: return "Null";
    case VarTyp::Boolean: return "Boolean";
    case VarTyp::Integer: return "Integer";
    case VarTyp::Long: return "Long";
    case VarTyp::Double: return "Double";
    case VarTyp::String: return "String";
    case VarTyp::Array: return "Array";
  }
  return "?";
}

}  // namespace tolvaric
