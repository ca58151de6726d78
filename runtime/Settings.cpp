/*
 * Turns the text of an ini-style settings file into a Settings value, or throws a SettingsError
 * with file, line and field at the first problem. The parser first cuts the text into numbered
 * lines, then hands each entry to the handler of its section, which checks and stores the value at
 * once. What depends on several sections waits for Finish, because sections may come in any order.
 * ReadSettings puts the file access in front of this. DatabaseAccess is a later, separate step
 * that turns the database section into connection data and reads the password file only then.
 */
#include "runtime/Settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

#include "runtime/TextTools.h"
#include "support/Dateizugriff.h"

namespace tolvaric::runtime {
namespace {

// Section names and keys are compared in this form while messages keep the spelling of the file.
// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Cuts a trailing comment: a ';' at the start of the value or after a blank, outside double quotes.
std::string StripComment(const std::string& s) {
  // Quotes are only tracked here, not removed. "a;b ;c" is cut to "a;b ", since the first ';' has
  // no blank before it; the caller trims the rest.
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && quoted && i + 1 < s.size()) {
      // Steps over the escaped character, so that \" does not count as the end of the quoted part
      // and a ';' after it stays in the value.
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
      return s.substr(0, i);
    }
  }
  return s;
}

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  // A blank value is an empty list, not a list with one empty item; callers that need at least one
  // item check for that themselves.
  if (Trim(s).empty()) return out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, ',')) out.push_back(Trim(item));
  // getline gives no last item after a final comma: "a,b," yields only "a" and "b". The empty
  // third item is added here so that the callers can refuse it, as they do the one in "a,,b".
  if (!s.empty() && s.back() == ',') out.push_back("");
  return out;
}

// The whole text has to be a number; an empty result stands for anything else, including a value
// too large for long long. Callers check their own narrower range on the wide value before they
// cast it.
std::optional<long long> ParseInteger(const std::string& text) {
  std::string t = Trim(text);
  // from_chars does not accept a leading '+', so it is taken off first.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end has to be reached: for "12a" or "1.5" from_chars stops after the digits and reports no
  // error, and only this comparison refuses the text.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Works like ParseInteger and does not depend on the locale: the decimal sign is a point, and
// "1,5" is refused because reading stops at the comma.
std::optional<double> ParseDouble(const std::string& text) {
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars also reads "inf" and "nan"; isfinite keeps them out of the settings.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

struct Line {
  int number;
  std::string text;
};

// Good for one text and one call of Parse, which moves the settings out at the end. Every problem
// leaves through Fail by an exception, so half-read settings do not reach a caller.
class Parser {
 public:
  Parser(const std::string& text, std::string file) : file_(std::move(file)) {
    std::string body = text;
    // A UTF-8 byte order mark would otherwise stand before the '[' of the first header, and the
    // line would be taken for an entry.
    if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
    std::istringstream in(body);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      // Blank and comment lines count too, so the numbers in messages are those an editor shows.
      ++n;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back({n, line});
    }
    end_line_ = n + 1;
  }

  Settings Parse() {
    std::string section;  // lower-case kind: "runtime", "variables", "audit", "initial", "modbus"
    std::string machine;  // of an [Initial.<machine>] or [Modbus.<machine>] section
    for (const Line& l : lines_) {
      std::string t = Trim(l.text);
      // '#' starts a comment only at the beginning of a line. After a value it belongs to the
      // value, because StripComment looks for ';' alone.
      if (t.empty() || t[0] == ';' || t[0] == '#') continue;
      if (t[0] == '[') {
        size_t close = t.find(']');
        if (close == std::string::npos) Fail(l.number, t, "section header without ']'");
        std::string rest = Trim(StripComment(t.substr(close + 1)));
        if (!rest.empty()) Fail(l.number, t, "unexpected text after the section header: '" + rest + "'");
        std::string name = Trim(t.substr(1, close - 1));
        std::string lower = Lower(name);
        // The lower-case form is compared, the machine's part included: [Initial.m1] after
        // [Initial.M1] counts as the same section.
        if (!seen_sections_.insert(lower).second) Fail(l.number, "[" + name + "]", "section appears twice");
        if (lower == "runtime") {
          section = "runtime";
          runtime_line_ = l.number;
        } else if (lower == "variables") {
          section = "variables";
        } else if (lower == "screen") {
          section = "screen";
        } else if (lower == "audit") {
          section = "audit";
        } else if (lower == "recipes") {
          section = "recipes";
        } else if (lower == "database") {
          section = "database";
          // A line other than 0 is also the sign that the section was there at all; Finish asks
          // for its required keys only then.
          settings_.database.line = l.number;
        } else if (lower == "plant") {
          section = "plant";
          settings_.plant.line = l.number;
        } else if (lower.rfind("initial.", 0) == 0) {
          section = "initial";
          // 8 is the length of "initial."; the branches for "modbus." and "mqtt." cut 7 and 5 in
          // the same way. The machine is taken from the name as written, not from its lower-case
          // form, because designations are compared exactly later.
          machine = name.substr(8);
          if (!IsValidDesignation(machine))
            Fail(l.number, "[" + name + "]", "'" + machine + "' is no machine designation");
          initial_lines_[machine] = l.number;
          // The bare access creates the machine's entry, so a section without any keys still
          // leaves one behind.
          settings_.initial[machine];
        } else if (lower.rfind("modbus.", 0) == 0) {
          section = "modbus";
          machine = name.substr(7);
          if (!IsValidDesignation(machine))
            Fail(l.number, "[" + name + "]", "'" + machine + "' is no machine designation");
          settings_.modbus[machine].line = l.number;
        } else if (lower.rfind("mqtt.", 0) == 0) {
          section = "mqtt";
          machine = name.substr(5);
          if (!IsValidDesignation(machine))
            Fail(l.number, "[" + name + "]", "'" + machine + "' is no machine designation");
          settings_.mqtt[machine].line = l.number;
          settings_.mqtt[machine].broker.line = l.number;
        } else {
          Fail(l.number, "[" + name + "]",
               "unknown section (known: [Runtime], [Variables], [Audit], [Recipes], [Screen], [Database], "
               "[Plant], "
               "[Initial.<machine>], "
               "[Modbus.<machine>], [MQTT.<machine>])");
        }
        continue;
      }
      // The first '=' separates; further ones belong to the value, so "x=a=b" gives the key x and
      // the value a=b.
      size_t eq = t.find('=');
      if (eq == std::string::npos) Fail(l.number, t, "expected 'key=value'");
      std::string key = Trim(t.substr(0, eq));
      // Quotes are still in the value after this. Handlers that allow quoted text take them off
      // with Unquote.
      std::string value = Trim(StripComment(t.substr(eq + 1)));
      if (key.empty()) Fail(l.number, t, "key missing before '='");
      if (section.empty()) Fail(l.number, key, "entry before the first section");
      if (section == "runtime")
        RuntimeEntry(l.number, key, value);
      else if (section == "variables")
        VariableEntry(l.number, key, value);
      else if (section == "screen")
        ScreenEntry(l.number, key, value);
      else if (section == "audit")
        AuditSetting(l.number, key, value);
      else if (section == "recipes")
        RecipeSetting(l.number, key, value);
      else if (section == "database")
        DatabaseEntry(l.number, key, value);
      else if (section == "plant")
        PlantEntry(l.number, key, value);
      else if (section == "modbus")
        ModbusEntry(l.number, machine, key, value);
      else if (section == "mqtt")
        MqttEntry(l.number, machine, key, value);
      else
        InitialEntry(l.number, machine, key, value);
    }
    // Has to run before the move below, as it reads the collected settings and also fills in the
    // blocks and default client names.
    Finish();
    return std::move(settings_);
  }

 private:
  // Never returns, and the handlers rely on that: after a line such as "if (!n) Fail(...)" they
  // use *n without a further check.
  [[noreturn]] void Fail(int line, const std::string& field, const std::string& problem) {
    throw SettingsError(file_, line, field, problem);
  }

  void RuntimeEntry(int line, const std::string& key, const std::string& value) {
    std::string k = Lower(key);
    std::string field = "[Runtime] " + key;
    // A repeated key is an error; neither the first nor the last one wins quietly. Finish reads
    // the same set to see which required keys were given.
    if (!runtime_keys_.insert(k).second) Fail(line, field, "key appears twice");
    if (k == "languages") {
      std::set<std::string> seen;
      for (const std::string& lang : SplitList(value)) {
        if (lang.empty() || !std::all_of(lang.begin(), lang.end(), IsNameChar))
          Fail(line, field, "'" + lang + "' is no language name (letters, digits, '_', '-')");
        if (!seen.insert(lang).second) Fail(line, field, "language '" + lang + "' listed twice");
        settings_.languages.push_back(lang);
      }
      // "Languages=" with nothing after it ends here. Machines has no such check, so its list may
      // be empty as long as the key is there.
      if (settings_.languages.empty()) Fail(line, field, "at least one language is needed");
    } else if (k == "language") {
      if (value.empty()) Fail(line, field, "value missing");
      // Whether it is one of Languages is checked in Finish, since that key may stand further
      // down. The line is kept for the message.
      settings_.language = value;
      language_line_ = line;
    } else if (k == "blockelementtype") {
      std::string v = Lower(value);
      if (v == "int16")
        settings_.block_element_type = VarTyp::Integer;
      else if (v == "int32")
        settings_.block_element_type = VarTyp::Long;
      else if (v == "double")
        settings_.block_element_type = VarTyp::Double;
      else
        Fail(line, field, "expected int16, int32 or double, not '" + value + "'");
    } else if (k == "machines") {
      std::set<std::string> seen;
      for (const std::string& m : SplitList(value)) {
        if (!IsValidDesignation(m))
          Fail(line, field, "'" + m + "' is no machine designation (letters, digits, '_', '-')");
        if (!seen.insert(m).second) Fail(line, field, "machine '" + m + "' listed twice");
        settings_.machines.push_back(m);
      }
    } else if (k == "entrypermission") {
      // The range is checked on the wide number. Casting first would turn 40000 into -25536 and
      // let it through.
      auto n = ParseInteger(value);
      if (!n || *n < INT16_MIN || *n > INT16_MAX)
        Fail(line, field, "expected a 16-bit whole number, not '" + value + "'");
      settings_.entry_permission = static_cast<int16_t>(*n);
    } else if (k == "actualoffset") {
      auto n = ParseInteger(value);
      // The upper bound is an index into a block, hence "below kBlockLength". The message spells
      // the bound out as 63, so it has to follow when the constant changes.
      if (!n || *n < 0 || *n >= kBlockLength)
        Fail(line, field, "expected a whole number from 0 to 63, not '" + value + "'");
      settings_.actual_offset = static_cast<int>(*n);
    } else if (k == "errorlogsize") {
      auto n = ParseInteger(value);
      if (!n || *n < 16 || *n > 1048576)
        Fail(line, field, "expected kilobytes from 16 to 1048576, not '" + value + "'");
      // Kilobytes become bytes, widened to 64 bits before the multiplication: 16 gives 16384, and
      // the largest entry, 1048576, gives 1073741824.
      settings_.error_log_bytes = static_cast<int64_t>(*n) * 1024;
    } else if (k == "errorlogfiles") {
      auto n = ParseInteger(value);
      if (!n || *n < 1 || *n > 100)
        Fail(line, field, "expected a whole number from 1 to 100, not '" + value + "'");
      settings_.error_log_files = static_cast<int>(*n);
    } else if (k == "firstcyclewait") {
      auto n = ParseInteger(value);
      if (!n || *n < 0 || *n > 60000)
        Fail(line, field, "expected milliseconds from 0 to 60000, not '" + value + "'");
      settings_.first_cycle_wait_ms = static_cast<int>(*n);
    } else {
      Fail(line, field,
           "unknown key (known: Languages, Language, BlockElementType, Machines, EntryPermission, "
           "ActualOffset, ErrorLogSize, ErrorLogFiles, FirstCycleWait)");
    }
  }

  void ScreenEntry(int line, const std::string& key, const std::string& value) {
    std::string k = Lower(key);
    std::string field = "[Screen] " + key;
    if (!screen_keys_.insert(k).second) Fail(line, field, "key appears twice");
    if (k == "certificate" || k == "privatekey") {
      // An empty name is refused here, so Finish can take an empty field to mean that the key was
      // not given.
      if (value.empty()) Fail(line, field, "a file name is needed");
      (k == "certificate" ? settings_.screen.certificate : settings_.screen.private_key) = value;
    } else if (k == "screens") {
      auto n = ParseInteger(value);
      if (!n || *n < 1 || *n > 64)
        Fail(line, field, "expected a whole number from 1 to 64, not '" + value + "'");
      settings_.screen.max_screens = static_cast<int>(*n);
    } else if (k == "kiosk") {
      // Upper and lower case do not matter, but only these two words count; "1" or "yes" is
      // refused.
      std::string b = Lower(value);
      if (b != "true" && b != "false") Fail(line, field, "expected true or false, not '" + value + "'");
      settings_.screen.kiosk = b == "true";
    } else if (k == "levelwithoutlogin") {
      auto n = ParseInteger(value);
      if (!n || *n < 0 || *n > 5) Fail(line, field, "expected a level from 0 to 5, not '" + value + "'");
      settings_.screen.level_without_login = static_cast<int>(*n);
    } else {
      Fail(line, field, "unknown key (known: Certificate, PrivateKey, Screens, Kiosk, LevelWithoutLogin)");
    }
  }

  void AuditSetting(int line, const std::string& key, const std::string& value) {
    std::string k = Lower(key);
    std::string field = "[Audit] " + key;
    if (!audit_keys_.insert(k).second) Fail(line, field, "key appears twice");
    if (k == "localoperator") {
      // Quotes let a name keep blanks at its ends or a ';' after a blank. The check for an empty
      // name comes after unquoting, so that "" in quotes is refused too.
      std::string name = Unquote(line, field, value);
      if (name.empty()) Fail(line, field, "a name is needed");
      settings_.local_operator = name;
    } else if (k == "confirmtimeout") {
      auto n = ParseInteger(value);
      if (!n || *n < 1 || *n > 3600000)
        Fail(line, field, "expected milliseconds from 1 to 3600000, not '" + value + "'");
      settings_.confirm_timeout_ms = static_cast<int>(*n);
    } else {
      Fail(line, field, "unknown key (known: LocalOperator, ConfirmTimeout)");
    }
  }

  void RecipeSetting(int line, const std::string& key, const std::string& value) {
    std::string k = Lower(key);
    std::string field = "[Recipes] " + key;
    if (!recipe_keys_.insert(k).second) Fail(line, field, "key appears twice");
    if (k == "level") {
      auto n = ParseInteger(value);
      if (!n || *n < 0 || *n > 32767)
        Fail(line, field, "expected an access level from 0 to 32767, not '" + value + "'");
      settings_.recipe_level = static_cast<int>(*n);
    } else {
      Fail(line, field, "unknown key (known: Level)");
    }
  }

  void PlantEntry(int line, const std::string& key, const std::string& value) {
    std::string field = "[Plant] " + key;
    if (!plant_keys_.insert(Lower(key)).second) Fail(line, field, "key appears twice");
    // The reader knows nothing of files and lines: it returns a problem as text, empty when the
    // entry was taken, and Fail adds the place. The Modbus and MQTT handlers work the same way but
    // also hand the line on.
    std::string problem = plant::ReadPlantEntry(settings_.plant, Lower(key), value);
    if (!problem.empty()) Fail(line, field, problem);
  }

  void DatabaseEntry(int line, const std::string& key, const std::string& value) {
    std::string k = Lower(key);
    std::string field = "[Database] " + key;
    if (!database_keys_.insert(k).second) Fail(line, field, "key appears twice");
    DatabaseSettings& d = settings_.database;
    // Stands before the check for an empty value, so any use of this key gets this answer, and the
    // message does not repeat what was written there.
    if (k == "password")
      Fail(line, field,
           "a password is never kept in Runtime.ini: name a file holding it (PasswordFile) or give it in the "
           "environment (PGPASSWORD)");
    if (value.empty()) Fail(line, field, "a value is needed");
    if (k == "host") {
      d.host = value;
    } else if (k == "port") {
      auto n = ParseInteger(value);
      if (!n || *n < 1 || *n > 65535)
        Fail(line, field, "expected a port from 1 to 65535, not '" + value + "'");
      d.port = static_cast<int>(*n);
    } else if (k == "database") {
      d.database = value;
    } else if (k == "user") {
      d.user = value;
    } else if (k == "passwordfile") {
      d.password_file = value;
    } else if (k == "sslmode") {
      static const char* modes[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
      // Compared as written, unlike keys and the words true and false: "Require" is refused.
      if (std::find(std::begin(modes), std::end(modes), value) == std::end(modes))
        Fail(line, field,
             "expected disable, allow, prefer, require, verify-ca or verify-full, not '" + value + "'");
      d.sslmode = value;
    } else if (k == "sslrootcert") {
      d.sslrootcert = value;
    } else {
      Fail(line, field,
           "unknown key (known: Host, Port, Database, User, PasswordFile, SslMode, SslRootCert)");
    }
  }

  // Variable names keep their case, so "Speed" and "speed" are two variables, whereas keys in
  // other sections are compared in lower case.
  void VariableEntry(int line, const std::string& name, const std::string& value) {
    std::string field = "[Variables] " + name;
    if (!variable_names_.insert(name).second) Fail(line, field, "variable defined twice");
    // The first colon ends the type; "text:a:b" is the text "a:b".
    size_t colon = value.find(':');
    if (colon == std::string::npos)
      Fail(line, field, "expected 'type:value' (types bool, int16, int32, double, text)");
    std::string type_name = Trim(value.substr(0, colon));
    std::string text = Trim(value.substr(colon + 1));
    auto type = TypeFromName(Lower(type_name));
    if (!type) Fail(line, field, "unknown type '" + type_name + "' (types bool, int16, int32, double, text)");
    Variant v;
    // The type named in the file decides which kind of Variant is stored, so "int16:5" and
    // "int32:5" give different types for the same number. Each whole number is checked against its
    // type's range before the cast.
    switch (*type) {
      case VarTyp::Boolean: {
        std::string b = Lower(text);
        if (b != "true" && b != "false") Fail(line, field, "expected true or false, not '" + text + "'");
        v = Variant(b == "true");
        break;
      }
      case VarTyp::Integer: {
        auto n = ParseInteger(text);
        if (!n || *n < INT16_MIN || *n > INT16_MAX)
          Fail(line, field, "expected a whole number from -32768 to 32767, not '" + text + "'");
        v = Variant(static_cast<int16_t>(*n));
        break;
      }
      case VarTyp::Long: {
        auto n = ParseInteger(text);
        if (!n || *n < INT32_MIN || *n > INT32_MAX)
          Fail(line, field, "expected a 32-bit whole number, not '" + text + "'");
        v = Variant(static_cast<int32_t>(*n));
        break;
      }
      case VarTyp::Double: {
        auto d = ParseDouble(text);
        if (!d) Fail(line, field, "expected a number, not '" + text + "'");
        v = Variant(*d);
        break;
      }
      // TypeFromName gives only five types and four are handled above, so this is text. An empty
      // text is allowed here.
      default:
        v = Variant(Unquote(line, field, text));
        break;
    }
    settings_.variables.emplace_back(name, v);
    // Kept for Finish, which can compare the names with the machines only after the whole text is
    // read.
    variable_lines_[name] = line;
  }

  // Text that does not begin with a quote comes back unchanged, with any quotes inside it.
  // Otherwise the part up to the closing quote is returned, and only a remainder of blanks may
  // follow.
  std::string Unquote(int line, const std::string& field, const std::string& text) {
    if (text.empty() || text[0] != '"') return text;
    std::string out;
    size_t i = 1;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        break;
      } else {
        out += c;
      }
    }
    // The loop stops early only at a closing quote, so reaching the end means there was none. In
    // "abc\" the last quote is escaped and does not count.
    if (i >= text.size()) Fail(line, field, "closing '\"' missing");
    if (!Trim(text.substr(i + 1)).empty()) Fail(line, field, "unexpected text after the closing '\"'");
    return out;
  }

  void InitialEntry(int line, const std::string& machine, const std::string& key, const std::string& value) {
    std::string k = Lower(key);
    std::string field = "[Initial." + machine + "] " + key;
    MachineInitial& init = settings_.initial[machine];
    // Machine and key are joined with a line break, which neither can contain. Without a
    // separator, machine "a" with key "bc" and machine "ab" with key "c" would look the same.
    if (!initial_keys_.insert(machine + "\n" + k).second) Fail(line, field, "key appears twice");
    // These keys take one 32-bit number whatever BlockElementType says, so they can be converted
    // at once. The other keys take lists and wait.
    if (std::find(std::begin(kSwitchWordKeys), std::end(kSwitchWordKeys), k) != std::end(kSwitchWordKeys)) {
      auto n = ParseInteger(value);
      if (!n || *n < INT32_MIN || *n > INT32_MAX)
        Fail(line, field, "expected a 32-bit whole number, not '" + value + "'");
      init.switch_words[k] = static_cast<int32_t>(*n);
      return;
    }
    if (std::find(std::begin(kBlockKeys), std::end(kBlockKeys), k) == std::end(kBlockKeys))
      Fail(line, field,
           "unknown key (known: schalter1, schalter2, schalter21, schalter22, input, input2, output, "
           "output2)");
    std::vector<std::string> items = SplitList(value);
    // Fewer values than a block holds are accepted and kept as given; nothing is padded here.
    if (items.size() > static_cast<size_t>(kBlockLength))
      Fail(line, field, "at most 64 values, not " + std::to_string(items.size()));
    // The element type is known only once [Runtime] is read; keep the texts and convert at the end.
    pending_blocks_.push_back({line, field, machine, k, items});
  }

  void ModbusEntry(int line, const std::string& machine, const std::string& key, const std::string& value) {
    std::string field = "[Modbus." + machine + "] " + key;
    if (!modbus_keys_.insert(machine + "\n" + Lower(key)).second) Fail(line, field, "key appears twice");
    std::string problem = ReadModbusEntry(settings_.modbus[machine], Lower(key), value, line);
    if (!problem.empty()) Fail(line, field, problem);
  }

  void MqttEntry(int line, const std::string& machine, const std::string& key, const std::string& value) {
    std::string field = "[MQTT." + machine + "] " + key;
    if (!mqtt_keys_.insert(machine + "\n" + Lower(key)).second) Fail(line, field, "key appears twice");
    std::string problem = ReadMqttEntry(settings_.mqtt[machine], Lower(key), value, line);
    if (!problem.empty()) Fail(line, field, problem);
  }

  // Converts one list item to the element type of [Runtime]. The index counts from 0 and the
  // message from 1, so index 2 is reported as "value 3". "40000" is refused for int16 but taken
  // for int32, and "1.5" is taken only for double.
  Variant BlockElement(int line, const std::string& field, size_t index, const std::string& text) {
    std::string where = "value " + std::to_string(index + 1) + " '" + text + "'";
    if (settings_.block_element_type == VarTyp::Double) {
      auto d = ParseDouble(text);
      if (!d) Fail(line, field, where + " is no number");
      return Variant(*d);
    }
    auto n = ParseInteger(text);
    bool i16 = settings_.block_element_type == VarTyp::Integer;
    if (!n)
      Fail(line, field,
           where + " is no whole number (BlockElementType is " + (i16 ? "int16" : "int32") + ")");
    if (i16 && (*n < INT16_MIN || *n > INT16_MAX)) Fail(line, field, where + " is outside -32768..32767");
    if (!i16 && (*n < INT32_MIN || *n > INT32_MAX)) Fail(line, field, where + " is outside the 32-bit range");
    return i16 ? Variant(static_cast<int16_t>(*n)) : Variant(static_cast<int32_t>(*n));
  }

  // Runs once after the last line. The required keys come first because the later checks use the
  // languages, machines and element type they set. The order also decides which of several
  // problems is reported, as the first one ends the reading.
  void Finish() {
    if (runtime_line_ == 0) Fail(end_line_, "[Runtime]", "section missing");
    // The names are spelled as the message should show them and put in lower case only for the
    // search.
    for (const char* key : {"Languages", "Language", "BlockElementType", "Machines"})
      if (!runtime_keys_.count(Lower(key)))
        Fail(runtime_line_, std::string("[Runtime] ") + key, "key missing");
    if (std::find(settings_.languages.begin(), settings_.languages.end(), settings_.language) ==
        settings_.languages.end())
      Fail(language_line_, "[Runtime] Language", "'" + settings_.language + "' is not one of Languages");
    if (settings_.database.line != 0)
      for (const char* key : {"Host", "Database", "User"})
        if (!database_keys_.count(Lower(key)))
          Fail(settings_.database.line, std::string("[Database] ") + key, "key missing");
    if (settings_.plant.configured()) {
      std::string problem = plant::CheckPlantSettings(settings_.plant);
      if (!problem.empty()) Fail(settings_.plant.line, "[Plant]", problem);
    }
    // Comparing the two answers with != is true when exactly one of the names is given; both or
    // neither is fine.
    if (settings_.screen.certificate.empty() != settings_.screen.private_key.empty())
      Fail(end_line_, "[Screen]", "Certificate and PrivateKey go together");
    // Machines may stand below the section that uses it, so a designation can be compared with the
    // list only now. The comparison is exact: "m1" does not match "M1".
    for (const auto& [machine, line] : initial_lines_)
      if (std::find(settings_.machines.begin(), settings_.machines.end(), machine) ==
          settings_.machines.end())
        Fail(line, "[Initial." + machine + "]",
             "machine '" + machine + "' is not listed in [Runtime] Machines");
    for (const auto& [machine, link] : settings_.modbus) {
      std::string section = "[Modbus." + machine + "]";
      if (std::find(settings_.machines.begin(), settings_.machines.end(), machine) ==
          settings_.machines.end())
        Fail(link.line, section, "machine '" + machine + "' is not listed in [Runtime] Machines");
      // Together with the checks in the next loop this keeps a machine to at most one of
      // [Initial], [Modbus] and [MQTT]. The message points to the [Initial] section, not to the
      // link.
      if (initial_lines_.count(machine))
        Fail(initial_lines_[machine], "[Initial." + machine + "]",
             "machine '" + machine + "' is linked to a PLC ([Modbus." + machine +
                 "]); first values belong to the simulated controller");
      if (auto problem = CheckModbusMachine(link))
        Fail(problem->line, section + " " + problem->key, problem->problem);
    }
    for (auto& [machine, link] : settings_.mqtt) {
      std::string section = "[MQTT." + machine + "]";
      if (std::find(settings_.machines.begin(), settings_.machines.end(), machine) ==
          settings_.machines.end())
        Fail(link.line, section, "machine '" + machine + "' is not listed in [Runtime] Machines");
      if (settings_.modbus.count(machine))
        Fail(link.line, section,
             "machine '" + machine + "' is linked over Modbus already ([Modbus." + machine + "])");
      if (initial_lines_.count(machine))
        Fail(initial_lines_[machine], "[Initial." + machine + "]",
             "machine '" + machine + "' is linked through a broker ([MQTT." + machine +
                 "]); first values belong to the simulated controller");
      // Set before CheckMqttMachine runs, so the check sees the name that will be used. The
      // machine is part of it, which gives each machine a different default.
      if (link.broker.client_id.empty()) link.broker.client_id = "tolvaric-" + machine;
      if (auto problem = CheckMqttMachine(link)) {
        // The keys as the file's conventions write them.
        std::string key = problem->key;
        Fail(problem->line, section + (key.empty() ? "" : " " + key), problem->problem);
      }
    }
    // Now the element type is certain, even when [Runtime] stands at the end of the text. The
    // first item that cannot be converted ends the reading.
    for (const PendingBlock& b : pending_blocks_) {
      std::vector<Variant> elements;
      for (size_t i = 0; i < b.items.size(); ++i) {
        // "1,,2" arrives as three items and is reported as "value 2 is empty"; an entry with no
        // values at all gives an empty block.
        if (b.items[i].empty()) Fail(b.line, b.field, "value " + std::to_string(i + 1) + " is empty");
        elements.push_back(BlockElement(b.line, b.field, i, b.items[i]));
      }
      settings_.initial[b.machine].blocks[b.key] = std::move(elements);
    }
    // Controller variables belong to the simulated controller; a runtime variable must not shadow one.
    for (const auto& [name, value] : settings_.variables) {
      for (const std::string& m : settings_.machines)
        if (name.rfind("Ch1." + m + "_T_kx<.m" + m + "_kx_", 0) == 0)
          Fail(variable_lines_[name], "[Variables] " + name,
               "is a controller variable of machine '" + m + "'; the controller provides it");
    }
  }

  // A list of an [Initial] section still as text. Line and field come along so that an error found
  // in Finish points to the entry and not to the end of the text.
  struct PendingBlock {
    int line;
    std::string field, machine, key;
    std::vector<std::string> items;
  };

  std::string file_;
  std::vector<Line> lines_;
  int end_line_ = 1;
  Settings settings_;
  // What each section has seen so far. The sets for initial, modbus and mqtt hold machine and key
  // together, because each machine has its own section; variable_names_ keeps the case, the others
  // hold lower-case names.
  std::set<std::string> seen_sections_, runtime_keys_, variable_names_, initial_keys_, modbus_keys_,
      mqtt_keys_, audit_keys_, screen_keys_, recipe_keys_, database_keys_, plant_keys_;
  std::map<std::string, int> variable_lines_, initial_lines_;
  std::vector<PendingBlock> pending_blocks_;
  int runtime_line_ = 0, language_line_ = 0;
};

}  // namespace

// The base class is set up before the members, so the message is put together from file and field
// before they are moved away. It reads "file:line: field: problem".
SettingsError::SettingsError(std::string file, int line, std::string field, const std::string& problem)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + field + ": " + problem),
      file_(std::move(file)),
      line_(line),
      field_(std::move(field)) {}

// all_of is true for an empty string, so emptiness needs its own test.
bool IsValidDesignation(const std::string& designation) {
  return !designation.empty() && std::all_of(designation.begin(), designation.end(), IsNameChar);
}

Settings ParseSettings(const std::string& text, const std::string& file) {
  return Parser(text, file).Parse();
}

// A password file that cannot be read throws a plain runtime_error, not a SettingsError, as this
// happens after parsing and has no line. Without a PasswordFile the password is left as the
// connection data starts out.
PostgresZugang DatabaseAccess(const DatabaseSettings& database, const std::string& project) {
  PostgresZugang z;
  z.host = database.host;
  z.port = std::to_string(database.port);
  z.datenbank = database.database;
  z.benutzer = database.user;
  z.sslmode = database.sslmode;
  z.sslrootcert = database.sslrootcert;
  auto in_project = [&](const std::string& name) {
    // Relative names are taken from the project folder: "ca.pem" in "/srv/p" becomes
    // "/srv/p/ca.pem". An empty name has to stay empty, or it would turn into the folder itself.
    return name.empty() || name[0] == '/' ? name : project + "/" + name;
  };
  z.sslrootcert = in_project(database.sslrootcert);
  if (!database.password_file.empty()) {
    std::string path = in_project(database.password_file);
    Dateiinhalt file = DateiLesen(path, 4096);
    if (file.ergebnis != Leseergebnis::Gelesen)
      throw std::runtime_error("[Database] PasswordFile '" + path + "' cannot be read");
    // Only the first line counts, so the line end an editor adds is no part of the password;
    // blanks are kept. Without a line end the search gives npos and substr takes the whole
    // content.
    std::string password = file.bytes.substr(0, file.bytes.find_first_of("\r\n"));
    z.passwort = password;
  }
  return z;
}

Settings ReadSettings(const std::string& path) {
  Dateiinhalt file = DateiLesen(path, kSettingsFileMax);
  if (file.ergebnis != Leseergebnis::Gelesen)
    throw SettingsError(path, 0, "file", LesefehlerText(file, kSettingsFileMax));
  return ParseSettings(file.bytes, path);
}

// Expects lower case; VariableEntry lowers the name before it asks. An unknown name gives an empty
// result, and the caller words the error.
std::optional<VarTyp> TypeFromName(const std::string& name) {
  if (name == "bool") return VarTyp::Boolean;
  if (name == "int16") return VarTyp::Integer;
  if (name == "int32") return VarTyp::Long;
  if (name == "double") return VarTyp::Double;
  if (name == "text") return VarTyp::String;
  return std::nullopt;
}

// The way back from TypeFromName for its five types. "array", "null" and "empty" are names for
// display only, since TypeFromName does not accept them.
std::string TypeName(VarTyp type) {
  switch (type) {
    case VarTyp::Boolean:
      return "bool";
    case VarTyp::Integer:
      return "int16";
    case VarTyp::Long:
      return "int32";
    case VarTyp::Double:
      return "double";
    case VarTyp::String:
      return "text";
    case VarTyp::Array:
      return "array";
    case VarTyp::Null:
      return "null";
    case VarTyp::Empty:
      break;
  }
  return "empty";
}

}  // namespace tolvaric::runtime
