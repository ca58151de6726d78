#pragma once
// Where a machine's preset variables lie in the registers of its PLC (section [Modbus.<T>] of Runtime.ini),
// and how a variable's value becomes registers and back.
//
// Every area is a run of 16-bit registers of one table: holding registers (read and written) or input
// registers (read only). A switch word is two registers (32-bit); the change flag one (signed 16-bit); a
// block 64 elements of signed 16-bit (64 registers), 32-bit integer or IEEE 754 single float (128
// registers each). A 32-bit value is either high word first (the Modbus convention, "ABCD") or low word
// first ("CDAB"); the bytes within a register are always high byte first, as Modbus sends them.
//
// A float register is read as the shortest decimal that gives the same float back (a register holding
// 4.9f reads 4.9, not 4.900000095), so a value the operator entered reads back as entered and stays
// within the limits it was checked against.
// A block may carry a linear scale and offset ("holding:100:int16:scale=0.1:offset=-40"): the control's
// value is register * scale + offset (read as the shortest decimal that maps to the same register), and
// a write takes (value - offset) / scale, which must be a whole register value (for float registers: any
// value). A value between two register steps (4.95 into tenths) is refused before anything is sent, so the
// PLC never gets a value other than the one entered and checked against the row's limits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/Variant.h"

namespace tolvaric::runtime {

enum class RegisterTable { Holding, Input };
enum class RegisterType { Int16, Int32, Float32 };
enum class WordOrder { HighFirst, LowFirst };

struct RegisterArea {
  bool mapped = false;
  RegisterTable table = RegisterTable::Holding;
  int address = 0;  // first register, 0-based as on the wire
  RegisterType type = RegisterType::Int16;
  WordOrder order = WordOrder::HighFirst;
  int elements = 1;                  // 64 for a block, 1 otherwise
  double scale = 1.0, offset = 0.0;  // blocks: value = register * scale + offset
  int line = 0;                      // of its key in the settings file

  int Registers() const { return elements * (type == RegisterType::Int16 ? 1 : 2); }
};

struct ModbusMachine {
  std::string host;
  int port = 502;
  int unit = 1;
  int connect_timeout_ms = 1000;
  int request_timeout_ms = 500;
  // A failed exchange closes the connection; the next attempt waits RetryMin, then twice as long after
  // every further failure, at most RetryMax.
  int retry_min_ms = 250;
  int retry_max_ms = 5000;
  // The link reads every mapped area once per cycle, for all screens together.
  int cycle_ms = 100;
  // By the keys of [Initial.<T>] (schalter1 .. output2) and "aender" for the change flag.
  RegisterArea switch_words[4];
  RegisterArea inputs[2];
  RegisterArea outputs[2];
  RegisterArea flag;
  int line = 0;  // of the section header
};

// The keys of the areas in [Modbus.<T>], in the order the control's variables are listed.
inline constexpr const char* kModbusAreaKeys[] = {
    "schalter1", "schalter2", "schalter21", "schalter22", "input", "input2", "output", "output2", "aender"};

// The area of a key of kModbusAreaKeys (lower case); nullptr for another key.
RegisterArea* AreaOfKey(ModbusMachine& machine, const std::string& key);
const RegisterArea* AreaOfKey(const ModbusMachine& machine, const std::string& key);

// One key=value of a [Modbus.<T>] section. Returns the problem ("" when the entry is taken); `key` is
// lower case. Checks the form and range of one entry; Check looks at the section as a whole.
std::string ReadModbusEntry(ModbusMachine& machine, const std::string& key, const std::string& value,
                            int line);

struct ModbusProblem {
  int line;
  std::string key;  // as in the file's conventions: "Host", "input2", ... ("" for the section)
  std::string problem;
};
// The first problem of a complete section: a missing host or area, an area a read-only table cannot hold,
// areas that overlap, an area beyond the last register.
std::optional<ModbusProblem> CheckModbusMachine(const ModbusMachine& machine);

// "holding:200:int32:low-first" and so on, as the settings file writes an area.
std::string AreaText(const RegisterArea& area);

// The registers of a value of the area's variable (already of its declared type). Throws Fehler when the
// value does not fit the registers (overflow 6, a block of the wrong length 9, no number 13); nothing is
// sent then.
std::vector<uint16_t> EncodeArea(const RegisterArea& area, const Variant& value);

// The value of the area's variable from its registers: a switch word as int32, the flag as int16, a block
// as 64 elements of `element_type`. Throws Fehler when an element does not convert (a float that is no
// finite number, or beyond the range, for an integer block: 6); a failed read is never a zero.
Variant DecodeArea(const RegisterArea& area, const std::vector<uint16_t>& registers, VarTyp element_type);

}  // namespace tolvaric::runtime
