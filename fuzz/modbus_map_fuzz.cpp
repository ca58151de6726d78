// The Modbus mapping: registers of an area become a variable's value and back. The first bytes choose the
// area (switch word, change flag or a block of int16, int32 or float registers, either word order) and the
// element type; the rest are the registers. A decoded value encodes to the same registers when the element
// type holds the register type exactly; a value that does not fit is failure 6, never a wrong number.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>

#include "fuzz/Scratch.h"
#include "runtime/plc/ModbusMap.h"
#include "support/Fehler.h"

using namespace tolvaric;
using namespace tolvaric::runtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  RegisterArea area;
  area.mapped = true;
  area.order = input.ConsumeBool() ? WordOrder::HighFirst : WordOrder::LowFirst;
  VarTyp element = VarTyp::Double;
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:  // switch word
      area.type = RegisterType::Int32;
      break;
    case 1:  // change flag
      area.type = RegisterType::Int16;
      break;
    default: {
      area.elements = 64;
      area.type = static_cast<RegisterType>(input.ConsumeIntegralInRange<int>(0, 2));
      const VarTyp types[] = {VarTyp::Integer, VarTyp::Long, VarTyp::Double};
      element = types[input.ConsumeIntegralInRange<int>(0, 2)];
    }
  }
  std::vector<uint16_t> registers;
  for (int i = 0; i < area.Registers(); ++i) registers.push_back(input.ConsumeIntegral<uint16_t>());

  Variant value;
  try {
    value = DecodeArea(area, registers, element);
  } catch (const Fehler& f) {
    if (f.Nummer != 6) fuzz::Broken("decoding failed with " + std::to_string(f.Nummer));
    return 0;
  }
  bool exact = area.elements == 1 || (area.type == RegisterType::Int16 && element != VarTyp::Double) ||
               (area.type == RegisterType::Int32 && element == VarTyp::Long) ||
               (area.type == RegisterType::Float32 && element == VarTyp::Double);
  std::vector<uint16_t> again;
  try {
    again = EncodeArea(area, value);
  } catch (const Fehler& f) {
    fuzz::Broken("a decoded value does not encode: " + std::to_string(f.Nummer));
  }
  if (again.size() != registers.size()) fuzz::Broken("another register count");
  if (exact && area.type == RegisterType::Float32) {
    // Compared as numbers: a NaN of the PLC goes back as a NaN (its payload may change).
    for (size_t i = 0; i + 1 < registers.size(); i += 2) {
      auto as_float = [&](const std::vector<uint16_t>& r) {
        uint32_t bits = area.order == WordOrder::HighFirst ? (uint32_t(r[i]) << 16 | r[i + 1])
                                                           : (uint32_t(r[i + 1]) << 16 | r[i]);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
      };
      float before = as_float(registers), after = as_float(again);
      if (std::isnan(before) ? !std::isnan(after) : before != after)
        fuzz::Broken("a float block does not round-trip");
    }
  } else if (exact && again != registers) {
    fuzz::Broken("the registers do not round-trip");
  }
  return 0;
}
