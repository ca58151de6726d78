/*
 * Checks the Modbus map in both directions: settings text into register areas, and variable values
 * into 16-bit registers and back. The settings tests feed ini text through ParseSettings and look
 * at the machine it yields or at the place and wording of the error. The register tests skip the
 * parser, build areas by hand with the small helpers, and run EncodeArea and DecodeArea against
 * fixed register words. No state passes between tests but the two constant text pieces, whose line
 * count the expected error positions depend on.
 */
#include "runtime/plc/ModbusMap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/Settings.h"
#include "runtime/VariantJson.h"
#include "support/Fehler.h"

namespace tolvaric::runtime {
namespace {

const std::string kHead =
    "[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=double\nMachines=M1,M2\n[Modbus.M1]\n";  // line 6
// schalter21, schalter22, input2 and output2 are left out on purpose. A section without any of
// them is valid, but one that names input2 alone is refused for the missing schalter21.
const std::string kAreas =
    "Host=10.0.0.5\n"                     // 7
    "schalter1=holding:0\n"               // 8
    "schalter2=holding:2:low-first\n"     // 9
    "input=holding:100:int16\n"           // 10
    "output=input:100:float:low-first\n"  // 11
    "aender=holding:99\n";                // 12

TEST(ModbusSettings, AValidSectionGivesEveryArea) {
  // The three values given differ from the defaults (502, 1 and 500), so a key that was read but
  // not stored would show. ConnectTimeout is not given and has to keep its 1000.
  Settings s = ParseSettings(kHead + kAreas + "Port=1502\nUnit=0\nRequestTimeout=80\n", "Runtime.ini");
  const ModbusMachine& m = s.modbus.at("M1");
  EXPECT_EQ(m.host, "10.0.0.5");
  EXPECT_EQ(m.port, 1502);
  EXPECT_EQ(m.unit, 0);
  EXPECT_EQ(m.request_timeout_ms, 80);
  EXPECT_EQ(m.connect_timeout_ms, 1000);
  EXPECT_EQ(AreaText(m.switch_words[1]), "holding:2:low-first");
  EXPECT_EQ(m.switch_words[1].Registers(), 2);
  // output starts at 100 just as input does, yet does not overlap it: one lies in the input
  // registers, the other in the holding registers. aender at 99 ends directly before input at 100,
  // which is allowed too.
  EXPECT_EQ(AreaText(m.outputs[0]), "input:100:float:low-first");
  EXPECT_EQ(m.outputs[0].Registers(), 128);
  EXPECT_EQ(m.inputs[0].Registers(), 64);
  EXPECT_EQ(m.flag.Registers(), 1);
  EXPECT_FALSE(m.inputs[1].mapped);
  // M2 is listed under Machines but has no Modbus section, so it gets no entry at all rather than
  // one with default values.
  EXPECT_FALSE(s.modbus.count("M2"));
}

TEST(ModbusSettings, ABlockTakesAScaleAndAnOffset) {
  Settings s = ParseSettings(kHead + kAreas +
                                 "schalter21=holding:10\nschalter22=holding:12\n"
                                 "input2=holding:300:int32:low-first:scale=0.1:offset=-40\n"
                                 "output2=input:300:int16:offset=273.15\n",
                             "Runtime.ini");
  const ModbusMachine& m = s.modbus.at("M1");
  EXPECT_EQ(AreaText(m.inputs[1]), "holding:300:int32:low-first:scale=0.1:offset=-40");
  // A scale left at 1 is not written out, so the text comes back as it was entered.
  EXPECT_EQ(AreaText(m.outputs[1]), "input:300:int16:offset=273.15");
  EXPECT_EQ(m.inputs[1].order, WordOrder::LowFirst);
}

TEST(ModbusSettings, ErrorsNameFileLineAndKey) {
  struct Case {
    std::string extra, expected;
  } cases[] = {
      {"input2=holding:300:int16\n",
       ":6: [Modbus.M1] schalter21: key missing (schalter21, schalter22, input2"},
      {"aender=holding:98\n", ":13: [Modbus.M1] aender: key appears twice"},
      {"Colour=red\n", ":13: [Modbus.M1] Colour: unknown key"},
      {"Port=0\n", ":13: [Modbus.M1] Port: expected a whole number from 1 to 65535, not '0'"},
      {"Unit=248\n", ":13: [Modbus.M1] Unit: expected a unit identifier from 0 to 247, or 255, not '248'"},
      {"RequestTimeout=0\n", ":13: [Modbus.M1] RequestTimeout: expected milliseconds from 1 to 60000"},
      {"Cycle=5\n", ":13: [Modbus.M1] Cycle: expected milliseconds from 10 to 60000, not '5'"},
      {"RetryMin=900\nRetryMax=800\n", ":6: [Modbus.M1] RetryMax: must not be shorter than RetryMin"},
      {"schalter21=input:10\nschalter22=holding:12\ninput2=holding:300:int16\noutput2=input:300:int16\n",
       ":13: [Modbus.M1] schalter21: the control writes this variable; input registers are read-only"},
      {"schalter21=holding:10\nschalter22=holding:12\ninput2=holding:150:int16\noutput2=input:300:int16\n",
       ":15: [Modbus.M1] input2: overlaps input (holding:100:int16, registers 100..163)"},
      {"schalter21=holding:1\nschalter22=holding:12\ninput2=holding:300:int16\noutput2=input:300:int16\n",
       ":13: [Modbus.M1] schalter21: overlaps schalter1 (holding:0:high-first, registers 0..1)"},
      {"schalter21=holding:10\nschalter22=holding:12\ninput2=holding:65500:int32\noutput2=input:300:int16\n",
       ":15: [Modbus.M1] input2: the 128 registers from 65500 go beyond the last register 65535"},
      {"schalter21=holding:10\nschalter22=holding:12:middle\ninput2=holding:300:int16\noutput2=input:300:"
       "int16\n",
       ":14: [Modbus.M1] schalter22: unknown word order 'middle'"},
      {"schalter21=holding:10\nschalter22=holding:12\ninput2=holding:300:int16:low-first\noutput2=input:300:"
       "int16\n",
       ":15: [Modbus.M1] input2: a word order applies to 32-bit values only"},
      {"schalter21=holding:10\nschalter22=holding:12\ninput2=holding:300:double\noutput2=input:300:int16\n",
       ":15: [Modbus.M1] input2: unknown register type 'double'"},
      {"schalter21=holding:10\nschalter22=holding:12\ninput2=holding:300\noutput2=input:300:int16\n",
       ":15: [Modbus.M1] input2: expected 'table:address:type[:order][:scale=S][:offset=O]'"},
      {"schalter21=coils:10\n", ":13: [Modbus.M1] schalter21: unknown register table 'coils'"},
      {"schalter21=holding:10\nschalter22=holding:12\ninput2=holding:300:int16:scale=0\noutput2=input:300:"
       "int16\n",
       ":15: [Modbus.M1] input2: a scale of 0 would map every register to one value"},
      {"schalter21=holding:10\nschalter22=holding:12\ninput2=holding:300:int16:scale=ten\noutput2=input:300:"
       "int16\n",
       ":15: [Modbus.M1] input2: 'scale' needs a number, not 'ten'"},
      {"schalter21=holding:10\nschalter22=holding:12\ninput2=holding:300:int16:gain=2\noutput2=input:300:"
       "int16\n",
       ":15: [Modbus.M1] input2: unknown option 'gain' (scale or offset)"},
      {"schalter21=holding:10:scale=2\n", ":13: [Modbus.M1] schalter21: expected 'table:address[:order]'"},
      {"schalter21=holding:70000\n",
       ":13: [Modbus.M1] schalter21: the address must be a whole number from 0 to 65535"},
      {"[Modbus.M3]\nHost=x\n", ":13: [Modbus.M3]: machine 'M3' is not listed in [Runtime] Machines"},
      {"[Initial.M1]\ninput=1\n", ":13: [Initial.M1]: machine 'M1' is linked to a PLC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    try {
      ParseSettings(kHead + kAreas + c.extra, "/p/Runtime.ini");
      // FAIL returns from the test, so the first text that is wrongly accepted ends the loop; a
      // wrong message only marks its row and the next ones still run.
      FAIL() << "no error";
    } catch (const SettingsError& e) {
      // A search, not a comparison, because several rows give only the start of the message.
      EXPECT_NE(std::string(e.what()).find("/p/Runtime.ini" + c.expected), std::string::npos) << e.what();
    }
  }
  for (const char* missing : {"Host=", "schalter1=", "input=", "aender="}) {
    SCOPED_TRACE(missing);
    std::string areas = kAreas;
    size_t at = areas.find(missing);
    areas.erase(at, areas.find('\n', at) - at + 1);
    try {
      ParseSettings(kHead + areas, "/p/Runtime.ini");
      FAIL() << "no error";
    } catch (const SettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(":6: [Modbus.M1] "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("key missing"), std::string::npos) << e.what();
    }
  }
}

// Table, address, scale and offset keep their defaults, so values map to registers unscaled unless
// the caller sets more.
RegisterArea Area(RegisterType type, WordOrder order, int elements) {
  RegisterArea a;
  a.mapped = true;
  a.type = type;
  a.order = order;
  a.elements = elements;
  return a;
}

std::vector<Variant> Block(VarTyp type, std::initializer_list<double> head) {
  std::vector<Variant> b;
  // The elements are converted to the block's type first, so that a decoded block can be compared
  // with this one directly. The rest is filled with zeros up to 64, the length EncodeArea demands.
  for (double d : head) b.push_back(ConvertTo(Variant(d), type));
  while (b.size() < 64) b.push_back(ConvertTo(Variant(0.0), type));
  return b;
}

// Register images as a PLC holds them, and the values the control sees.
TEST(ModbusRegisters, ValuesBecomeRegistersInTheirWordOrderAndBack) {
  using T = RegisterType;
  using O = WordOrder;
  // The 32-bit values are chosen so that their two words differ and a swapped order shows:
  // -2147418110 is 0x80010002, -70000 is 0xFFFEEE90 and 65536.5 as a float is 0x47800040.
  struct Case {
    const char* name;
    RegisterArea area;
    Variant value;
    VarTyp element;
    std::vector<uint16_t> head;  // the first registers
  } cases[] = {
      {"switch word high first",
       Area(T::Int32, O::HighFirst, 1),
       Variant(int32_t{-2147418110}),
       VarTyp::Long,
       {0x8001, 0x0002}},
      {"switch word low first",
       Area(T::Int32, O::LowFirst, 1),
       Variant(int32_t{-2147418110}),
       VarTyp::Long,
       {0x0002, 0x8001}},
      {"change flag", Area(T::Int16, O::HighFirst, 1), Variant(int16_t{-2}), VarTyp::Integer, {0xFFFE}},
      {"int16 block",
       Area(T::Int16, O::HighFirst, 64),
       Variant(Block(VarTyp::Integer, {-32768, 32767, -1})),
       VarTyp::Integer,
       {0x8000, 0x7FFF, 0xFFFF}},
      {"int32 block low first",
       Area(T::Int32, O::LowFirst, 64),
       Variant(Block(VarTyp::Long, {-70000, 65541})),
       VarTyp::Long,
       {0xEE90, 0xFFFE, 0x0005, 0x0001}},
      {"float block high first",
       Area(T::Float32, O::HighFirst, 64),
       Variant(Block(VarTyp::Double, {-2.5, 65536.5})),
       VarTyp::Double,
       {0xC020, 0x0000, 0x4780, 0x0040}},
      {"float block low first",
       Area(T::Float32, O::LowFirst, 64),
       Variant(Block(VarTyp::Double, {-2.5, 65536.5})),
       VarTyp::Double,
       {0x0000, 0xC020, 0x0040, 0x4780}},
      {"int16 registers of a double block",
       Area(T::Int16, O::HighFirst, 64),
       Variant(Block(VarTyp::Double, {-300, 4242})),
       VarTyp::Double,
       {0xFED4, 0x1092}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> regs = EncodeArea(c.area, c.value);
    // Fatal on purpose: the next check slices the vector and would run past its end if too few
    // registers came back.
    ASSERT_EQ(regs.size(), static_cast<size_t>(c.area.Registers()));
    EXPECT_EQ(std::vector<uint16_t>(regs.begin(), regs.begin() + static_cast<long>(c.head.size())), c.head);
    // Compares the whole value, so the zeros behind the listed registers are covered as well.
    EXPECT_EQ(DecodeArea(c.area, regs, c.element), c.value);
  }
}

RegisterArea Scaled(RegisterType type, double scale, double offset) {
  RegisterArea a = Area(type, WordOrder::HighFirst, 64);
  a.scale = scale;
  a.offset = offset;
  return a;
}

TEST(ModbusRegisters, FloatsAndScaledRegistersReadAsTheShortestDecimalOfTheirRegister) {
  using T = RegisterType;
  // Element 0 is 0 and the value under test is element 1, so a wrong register width shows. Traced:
  // -3276.8 / 0.1 is -32768, the lowest int16 (0x8000); (21.37 + 40) / 0.01 is 6137, which leaves
  // the high word 0; (4.9 - 1) / 0.5 is 7.8, as a float 0x40F9999A.
  struct Case {
    const char* name;
    RegisterArea area;
    double value;    // element 1, as entered and as read back
    uint16_t first;  // its first register
  } cases[] = {
      {"a float register holding 4.9", Area(T::Float32, WordOrder::HighFirst, 64), 4.9, 0x409C},
      {"a float register holding 0.1", Area(T::Float32, WordOrder::HighFirst, 64), 0.1, 0x3DCC},
      {"tenths in an int16 register", Scaled(T::Int16, 0.1, 0), 4.9, 49},
      {"tenths below zero", Scaled(T::Int16, 0.1, 0), -3276.8, 0x8000},
      {"hundredths with an offset", Scaled(T::Int32, 0.01, -40), 21.37, 0},
      {"a scaled float register", Scaled(T::Float32, 0.5, 1), 4.9, 0x40F9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> regs = EncodeArea(c.area, Variant(Block(VarTyp::Double, {0, c.value})));
    const int width = c.area.type == T::Int16 ? 1 : 2;
    EXPECT_EQ(regs[static_cast<size_t>(width)], c.first);
    Variant back = DecodeArea(c.area, regs, VarTyp::Double);
    // The comparison is exact: a float merely widened to double would give 4.900000095 and fail.
    EXPECT_EQ(back.Element(1).RohDouble(), c.value) << "read back as entered";
    EXPECT_EQ(EncodeArea(c.area, back), regs) << "and written again unchanged";
  }
  // 6137 hundredths above -40: (21.37 + 40) / 0.01.
  std::vector<uint16_t> regs =
      EncodeArea(Scaled(T::Int32, 0.01, -40), Variant(Block(VarTyp::Double, {21.37})));
  // High word first: regs[0] is 0 and regs[1] is 6137, and the shift joins them to the whole
  // register value.
  EXPECT_EQ((regs[0] << 16) | regs[1], 6137);
  // A value between two steps of the register is refused, nothing rounded onto the machine.
  for (double between : {4.95, -0.05, 1e-3}) {
    SCOPED_TRACE(between);
    try {
      // In tenths these are 49.5, -0.5 and 0.01 steps. The last is close to 0, so any slack
      // allowed for rounding in the division must be smaller than a hundredth of a step.
      EncodeArea(Scaled(T::Int16, 0.1, 0), Variant(Block(VarTyp::Double, {between})));
      FAIL() << "encoded";
    } catch (const Fehler& f) {
      EXPECT_EQ(f.Nummer, 6);
      // Overflow carries number 6 too, so only the text shows that the value was refused for lying
      // between steps.
      EXPECT_NE(f.Beschreibung.find("between two steps of the register"), std::string::npos)
          << f.Beschreibung;
    }
  }
  // 3276.8 / 0.1 is 32768, a whole step but one above the int16 maximum, so here the range refuses
  // it.
  EXPECT_THROW(EncodeArea(Scaled(T::Int16, 0.1, 0), Variant(Block(VarTyp::Double, {3276.8}))), Fehler)
      << "beyond the register after scaling";
}

TEST(ModbusRegisters, ValuesThatDoNotConvertFailAndAreNeverZero) {
  using T = RegisterType;
  RegisterArea floats = Area(T::Float32, WordOrder::HighFirst, 64);
  std::vector<uint16_t> regs(128, 0);
  // A float takes two registers, so element 5 starts at index 10; with the high word first, this
  // alone makes it NaN.
  regs[10] = 0x7FC0;  // element 5 NaN
  try {
    DecodeArea(floats, regs, VarTyp::Integer);
    FAIL() << "NaN became a number";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer, 6);
    EXPECT_NE(f.Beschreibung.find("element 5 is no finite number"), std::string::npos) << f.Beschreibung;
  }
  // isnan is needed because NaN is not equal even to itself.
  EXPECT_TRUE(std::isnan(DecodeArea(floats, regs, VarTyp::Double).Element(5).RohDouble()))
      << "a double block shows what the PLC holds";
  regs[10] = 0x4780;  // 65536
  // The same registers fail for Integer, which ends at 32767, and convert for Long: the limit
  // comes from the requested element type, not from the register type.
  EXPECT_THROW(DecodeArea(floats, regs, VarTyp::Integer), Fehler);
  EXPECT_EQ(DecodeArea(floats, regs, VarTyp::Long).Element(5), Variant(int32_t{65536}));

  // Each row breaks one rule: 40000 is above 32767, 1e39 is above the largest float (about
  // 3.4e38), ten elements are not 64, and a single number is no block. The number tells the kinds
  // of failure apart.
  struct Case {
    const char* name;
    RegisterArea area;
    Variant value;
    int number;
  } refused[] = {
      {"beyond int16", Area(T::Int16, WordOrder::HighFirst, 64), Variant(Block(VarTyp::Double, {0, 40000})),
       6},
      {"beyond float", floats, Variant(Block(VarTyp::Double, {1e39})), 6},
      {"short block", floats, Variant(std::vector<Variant>(10, Variant(0.0))), 9},
      {"no block", floats, Variant(1.0), 13},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      EncodeArea(c.area, c.value);
      FAIL() << "encoded";
    } catch (const Fehler& f) {
      EXPECT_EQ(f.Nummer, c.number) << f.Beschreibung;
    }
  }
}

}  // namespace
}  // namespace tolvaric::runtime
