#pragma once
// The runtime settings file of a project (Runtime.ini): languages, block element type, the machines, the
// runtime variables, first values of the simulated controller, the PLCs of machines linked over Modbus and
// the machines linked through an MQTT broker.
//
// The file is read strictly: an unknown section or key, a duplicate, a value of the wrong form or a missing
// key is an error naming the file, the line and the field, and nothing of the file is used then.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "presets/Postgres.h"
#include "runtime/plant/PlantSettings.h"
#include "runtime/plc/ModbusMap.h"
#include "runtime/plc/MqttMap.h"
#include "support/Variant.h"

namespace tolvaric::runtime {

class SettingsError : public std::runtime_error {
 public:
  SettingsError(std::string file, int line, std::string field, const std::string& problem);
  const std::string& file() const { return file_; }
  int line() const { return line_; }  // 1-based; the line after the last one for a missing section
  const std::string& field() const { return field_; }  // "[Runtime] Machines", "[Variables] parameter<.x>"

 private:
  std::string file_;
  int line_;
  std::string field_;
};

// First values of one machine's controller; absent entries start at 0.
struct MachineInitial {
  std::map<std::string, int32_t> switch_words;         // "schalter1", "schalter2", "schalter21", "schalter22"
  std::map<std::string, std::vector<Variant>> blocks;  // "input", "input2", "output", "output2": 64 elements
};

// [Screen]: the screens served to browsers. Certificate and PrivateKey (PEM files; a relative name is
// taken from the project folder) switch TLS on; both or none are given. Kiosk shows every screen in its
// kiosk form (a browser may also ask for it with `?kiosk=1`).
struct ScreenSettings {
  std::string certificate, private_key;
  int max_screens = 8;
  bool kiosk = false;  // every screen in its kiosk form (only the control, the frame in its drawer)
  // The level of a screen nobody logged in on (loopback only): by default the lowest operator level.
  // Definition editing needs a login at any level.
  int level_without_login = 1;
};

// [Database]: the definitions and the audit trail of a plant on a PostgreSQL server instead of the files of
// the project (docs/scale-out.md). The password is never part of the settings: PasswordFile names a file
// holding it (relative: in the project folder), or libpq finds it (PGPASSWORD, ~/.pgpass).
struct DatabaseSettings {
  int line = 0;  // of the section header; 0: no [Database], the project's SQLite files
  std::string host, database, user, password_file, sslrootcert;
  int port = 5432;
  std::string sslmode = "prefer";
  bool configured() const { return line != 0; }
};

struct Settings {
  std::vector<std::string> languages;
  std::string language;
  VarTyp block_element_type = VarTyp::Double;  // Integer, Long or Double
  std::vector<std::string> machines;
  int16_t entry_permission = 1;
  // Output element e follows the setpoint of input element e - actual_offset (0: the same element), so a
  // project can place each actual value beside its setpoint.
  int actual_offset = 0;
  // errors.log is moved aside (errors.log.1, .2, ...) before a line would take it beyond this size; the
  // oldest of error_log_files is dropped.
  int64_t error_log_bytes = 4 << 20;
  int error_log_files = 3;
  // How long the start waits at most for the first cycle of the PLC links, so that a healthy start shows
  // the PLC's values in its first view.
  int first_cycle_wait_ms = 2000;
  // [Audit]: the user the audit trail records while nobody is logged in on a screen, and how long the
  // controller has to reset the change flag before a write step counts as not confirmed.
  std::string local_operator = "operator";
  int confirm_timeout_ms = 2000;
  // [Recipes] Level: the access level that saves and deletes recipes.
  int recipe_level = 4;
  std::vector<std::pair<std::string, Variant>> variables;  // in file order
  std::map<std::string, MachineInitial> initial;           // by machine designation
  // Machines whose preset variables come from a PLC; the simulated controller serves the others.
  std::map<std::string, ModbusMachine> modbus;  // by machine designation
  // Machines whose preset variables come through an MQTT broker ([MQTT.<T>]).
  std::map<std::string, MqttMachine> mqtt;  // by machine designation
  ScreenSettings screen;
  DatabaseSettings database;
  plant::PlantSettings plant;  // [Plant]: the plant's namespace on a broker (runtime/plant/PlantSettings.h)
};

inline constexpr int kBlockLength = 64;
// Keys of the switch words and blocks in [Initial.<machine>] and in the controller.
inline constexpr const char* kSwitchWordKeys[] = {"schalter1", "schalter2", "schalter21", "schalter22"};
inline constexpr const char* kBlockKeys[] = {"input", "input2", "output", "output2"};

// A machine designation becomes part of variable and file names: letters, digits, "_" and "-" only.
bool IsValidDesignation(const std::string& designation);

// Parses the text of a settings file; `file` names it in errors. Throws SettingsError.
Settings ParseSettings(const std::string& text, const std::string& file);
// Bytes a settings file may hold.
inline constexpr size_t kSettingsFileMax = 1 << 20;
// Reads and parses a settings file. Throws SettingsError (also when it is missing, no regular file, larger
// than kSettingsFileMax or cannot be read); the file is opened without blocking.
Settings ReadSettings(const std::string& path);

// The server of [Database] for libpq, with the password read from PasswordFile (its first line; a relative
// name is taken from `project`). Throws std::runtime_error naming the file when it cannot be read.
PostgresZugang DatabaseAccess(const DatabaseSettings& database, const std::string& project);

// "bool", "int16", "int32", "double", "text" to the variant type; nullopt for anything else.
std::optional<VarTyp> TypeFromName(const std::string& name);
// Inverse of TypeFromName ("array", "empty", "null" for the types no settings entry has).
std::string TypeName(VarTyp type);

}  // namespace tolvaric::runtime
