/*
 * Simulates the machines that have no Modbus entry and retains their values on disk. The
 * constructor works out each machine's variable names, Start defines those variables and Load puts
 * the retained values over the first ones. After that, writes of the control arrive through
 * Machine::Write and take-overs through Cycle; both end in Record, which appends to the journal or
 * has Compact write a snapshot from the current process variables. For that reason a change must
 * be in the variables, or in a machine's active setpoints, before Record is called. Lag moves the
 * outputs without journaling them and marks the machine dirty, so their progress reaches the disk
 * with the next snapshot.
 */
#include "runtime/plc/Controller.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "pages/VorgabeNamen.h"
#include "runtime/StateFiles.h"
#include "runtime/StateSnapshot.h"
#include "runtime/VariantJson.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime {
namespace {

// Save writes this text and Load demands it, so changing it turns existing state files into
// damaged ones.
constexpr const char* kFormat = "tolvaric-controller";
constexpr int kVersion = 1;
// Indexed by page group. The same keys serve the snapshot's "active" member and, behind "active.",
// the take-over record, so existing files depend on both the names and their order.
constexpr const char* kActiveKeys[2] = {"input", "input2"};

// Gives the numeric value that Cycle and Lag calculate with. Booleans, texts, blocks, NaN and
// infinities give nullopt, so callers skip them instead of calculating with them.
std::optional<double> Number(const Variant& v) {
  switch (v.Typ()) {
    case VarTyp::Integer:
    case VarTyp::Long:
      return v.RohGanz();
    case VarTyp::Double:
      return std::isfinite(v.RohDouble()) ? std::optional<double>(v.RohDouble()) : std::nullopt;
    default:
      return std::nullopt;
  }
}

// The compact value form of journal records (Controller.h).
void EncodeValue(const Variant& v, std::string& out) {
  // Large enough for the longest shortest-form double, which takes 24 characters, and for any
  // 32-bit integer. The error codes of to_chars below can therefore be ignored.
  char buffer[32];
  switch (v.Typ()) {
    case VarTyp::Integer:
    case VarTyp::Long: {
      // The tag keeps the width: a Long 5 becomes "l5" and comes back as a Long, not as an
      // Integer.
      out += v.Typ() == VarTyp::Integer ? 'i' : 'l';
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v.RohGanz());
      out.append(buffer, end);
      return;
    }
    case VarTyp::Double: {
      out += 'd';
      double d = v.RohDouble();
      if (std::isnan(d)) {
        out += "nan";
      } else if (std::isinf(d)) {
        out += d > 0 ? "inf" : "-inf";
      } else {
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
        out.append(buffer, end);
      }
      return;
    }
    case VarTyp::Boolean:
      out += v.RohBool() ? "b1" : "b0";
      return;
    case VarTyp::Array: {
      bool numbers = true;
      for (const Variant& e : v.Feld())
        if (e.Typ() != VarTyp::Integer && e.Typ() != VarTyp::Long && e.Typ() != VarTyp::Double)
          numbers = false;
      // A block of Integer 3 and Double 0.5 becomes "[i3,d0.5]". An empty block also counts as
      // numeric and becomes "[]"; a block with any other element falls through to the JSON form,
      // because the bracket form has no way to quote a text.
      if (numbers) {
        out += '[';
        for (size_t i = 0; i < v.Feld().size(); ++i) {
          if (i) out += ',';
          EncodeValue(v.Feld()[i], out);
        }
        out += ']';
        return;
      }
      break;
    }
    default:
      break;
  }
  out += 'j';
  out += Dump(Encode(v));  // no line break and no tab: JSON escapes both in texts
}

// Inverse of EncodeValue for a whole text; std::invalid_argument when it is not of that form.
Variant DecodeValue(std::string_view t, bool in_block = false) {
  // Built only when something is thrown. The quoted text is cut to 40 characters so that a damaged
  // block does not fill the report.
  auto bad = [&] { return std::invalid_argument("'" + std::string(t.substr(0, 40)) + "' is no value"); };
  if (t.empty()) throw bad();
  char tag = t[0];
  std::string_view rest = t.substr(1);
  // The number must use up the whole text and fit the type of n: "i12x" fails on the leftover
  // character and "i40000" on the int16 range.
  auto whole = [&](auto& n) {
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || end != rest.data() + rest.size()) throw bad();
  };
  switch (tag) {
    case 'i': {
      int16_t n = 0;
      whole(n);
      return Variant(n);
    }
    case 'l': {
      int32_t n = 0;
      whole(n);
      return Variant(n);
    }
    case 'd': {
      if (rest == "nan") return Variant(std::numeric_limits<double>::quiet_NaN());
      if (rest == "inf") return Variant(std::numeric_limits<double>::infinity());
      if (rest == "-inf") return Variant(-std::numeric_limits<double>::infinity());
      double d = 0;
      whole(d);
      return Variant(d);
    }
    case 'b':
      if (rest == "0" || rest == "1") return Variant(rest == "1");
      throw bad();
    case '[': {
      if (in_block || rest.empty() || rest.back() != ']') throw bad();  // blocks hold numbers only
      rest.remove_suffix(1);
      std::vector<Variant> elements;
      // Splits at commas and decodes each piece by recursion. An empty piece fails as an empty
      // text, and "[i1,]" fails on the check after the comma, so each block has one accepted
      // spelling. "[]" skips the loop and gives an empty block.
      while (!rest.empty()) {
        size_t comma = rest.find(',');
        elements.push_back(DecodeValue(rest.substr(0, comma), true));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
        if (rest.empty()) throw bad();
      }
      return Variant(std::move(elements));
    }
    case 'j': {
      if (in_block) throw bad();
      // The depth is measured on the raw text, before the parser and Decode build anything from
      // it.
      if (JsonNesting(rest) > kJsonDepthMax)
        throw std::invalid_argument("nested deeper than " + std::to_string(kJsonDepthMax) + " levels");
      return Decode(Json::parse(rest));
    }
    default:
      throw bad();
  }
}

}  // namespace

// Keeps references to the variables and the settings, so both must outlive the controller. Only
// names are prepared here; variables and files are first used in Start.
Controller::Controller(ProcessVariables& variables, const Settings& settings, std::string state_folder,
                       std::function<void(const std::string&)> report)
    : variables_(variables),
      settings_(settings),
      folder_(std::move(state_folder) + "/controller"),
      report_(std::move(report)) {
  for (const std::string& t : settings.machines)
    if (!settings.modbus.count(t)) designations_.push_back(t);
  machines_.reserve(designations_.size());  // the variables keep pointers to their machines
  for (const std::string& t : designations_) {
    Machine m;
    m.controller = this;
    m.designation = t;
    for (int p = 1; p <= 4; ++p) m.switch_words[p - 1] = SchalterwortName(t, p);
    // Group 0 takes its blocks from page 1 and group 1 from page 3. The same group index selects
    // inputs, outputs and active setpoints everywhere below.
    m.inputs[0] = EingabeblockName(t, 1);
    m.inputs[1] = EingabeblockName(t, 3);
    m.outputs[0] = AusgabeblockName(t, 1);
    m.outputs[1] = AusgabeblockName(t, 3);
    m.flag = AenderungsflagName(t);
    machines_.push_back(std::move(m));
  }
}

std::string Controller::StateFile(const std::string& designation) const {
  return folder_ + "/" + designation + ".json";
}

std::string Controller::JournalFile(const std::string& designation) const {
  return folder_ + "/" + designation + ".journal";
}

// Translates a variable name into the machine-independent key used in journal records and
// settings. kBlockKeys must list the two input blocks first and the two output blocks after them,
// hence g + 2. A foreign name throws, which makes Write fail before anything is recorded.
std::string Controller::Key(const Machine& m, const std::string& name) const {
  for (int p = 0; p < 4; ++p)
    if (name == m.switch_words[p]) return kSwitchWordKeys[p];
  for (int g = 0; g < 2; ++g) {
    if (name == m.inputs[g]) return kBlockKeys[g];
    if (name == m.outputs[g]) return kBlockKeys[g + 2];
  }
  if (name == m.flag) return "aender";
  throw std::invalid_argument("'" + name + "' is no variable of machine " + m.designation);
}

// Gives the first value for a key: a 32-bit zero or the configured number for a switch word,
// otherwise a full block. Configured elements overwrite zeros from the front, so three given
// values leave the other elements at zero; values beyond the block length are ignored.
Variant Controller::Initial(const Machine& m, const std::string& key) const {
  const MachineInitial* init = nullptr;
  auto it = settings_.initial.find(m.designation);
  if (it != settings_.initial.end()) init = &it->second;
  for (const char* s : kSwitchWordKeys)
    if (key == s) {
      int32_t v = 0;
      if (init && init->switch_words.count(key)) v = init->switch_words.at(key);
      return Variant(v);
    }
  VarTyp t = settings_.block_element_type;
  Variant zero = t == VarTyp::Integer ? Variant(int16_t{0})
                 : t == VarTyp::Long  ? Variant(int32_t{0})
                                      : Variant(0.0);
  std::vector<Variant> block(kBlockLength, zero);
  if (init && init->blocks.count(key)) {
    const auto& given = init->blocks.at(key);
    for (size_t i = 0; i < given.size() && i < block.size(); ++i) block[i] = given[i];
  }
  return Variant(std::move(block));
}

// Defines a machine's variables before Load, because Load checks retained values against their
// definitions. The active setpoints begin as a copy of the first input blocks and stay so unless
// Load finds retained ones.
void Controller::Start() {
  MakeFolders(folder_);
  Declared word{VarTyp::Long};
  Declared block{VarTyp::Array, settings_.block_element_type, static_cast<size_t>(kBlockLength)};
  Declared flag{VarTyp::Integer};
  for (Machine& m : machines_) {
    for (int p = 0; p < 4; ++p)
      variables_.Define(m.switch_words[p], Initial(m, kSwitchWordKeys[p]), word, &m);
    for (int g = 0; g < 2; ++g) {
      variables_.Define(m.inputs[g], Initial(m, kBlockKeys[g]), block, &m);
      variables_.Define(m.outputs[g], Initial(m, kBlockKeys[g + 2]), block, &m);
      m.active[g] = *variables_.Find(m.inputs[g]);
    }
    variables_.Define(m.flag, Variant(int16_t{0}), flag, &m);
    Load(m);
  }
}

// The pointer stays valid for the controller's lifetime, as machines_ is filled in the constructor
// and not resized afterwards.
MachineLink* Controller::Link(const std::string& designation) {
  for (Machine& m : machines_)
    if (m.designation == designation) return &m;
  return nullptr;
}

// The controller's values are the process variables themselves; every write is retained.
Variant Controller::Machine::Read(const std::string& name) {
  return *controller->variables_.Find(name);
}

// Stores nothing in the variable itself. Record may drop this payload and write a snapshot from
// the process variables instead, so the variable must already hold the value. An exception tells
// the caller that the change was not retained.
void Controller::Machine::Write(const std::string& name, const Variant& value) {
  std::string payload = controller->Key(*this, name) + "=";
  EncodeValue(value, payload);
  controller->Record(*this, payload);
}

void Controller::Load(Machine& m) {
  const std::string path = StateFile(m.designation), journal_path = JournalFile(m.designation);
  std::error_code ec;
  const bool snapshot = std::filesystem::exists(path, ec);
  const bool journal = std::filesystem::exists(journal_path, ec);
  // With neither file the first values stand. has_snapshot stays false, so the first Record writes
  // a snapshot before any journal is begun.
  if (!snapshot && !journal) return;
  // Everything read is collected in these locals and handed to the machine only near the end.
  // Damage found halfway through the snapshot therefore leaves the machine entirely at its first
  // values.
  std::vector<std::pair<std::string, Variant>> values;
  Variant active[2] = {m.active[0], m.active[1]};
  uint64_t generation = 0;
  bool earlier_snapshot = false;  // without check: written anew once read
  // A file that cannot be set aside stops the start: it must be neither used nor overwritten.
  auto set_aside = [&](const std::string& file, const std::string& why) {
    try {
      return SetAside(file);
    } catch (const std::exception& e2) {
      report_("the controller state file '" + file + "' of machine " + m.designation + " is damaged (" + why +
              ") and could not be set aside (" + e2.what() + "); it is left in place and not overwritten");
      throw std::runtime_error("damaged controller state file '" + file + "' could not be set aside");
    }
  };
  try {
    // Journal records are changes to a snapshot, so without one there is nothing to replay them
    // on. The throw sends a lone journal down the same path as a damaged snapshot.
    if (!snapshot) throw std::invalid_argument("its journal has no snapshot beside it");
    OpenedSnapshot opened = OpenSnapshot(ReadWholeFile(path));
    const Json& j = opened.object;
    earlier_snapshot = !opened.checked;
    if (j.value("format", "") != kFormat) throw std::invalid_argument("not a controller state file");
    // A version that is no whole number (1e66, "1") never reaches a conversion to int.
    bool known_version = false;
    if (auto v = j.find("version"); v != j.end() && v->is_number_integer())
      known_version = v->is_number_unsigned() ? v->get<uint64_t>() == static_cast<uint64_t>(kVersion)
                                              : v->get<int64_t>() == kVersion;
    if (!known_version) throw std::invalid_argument("unknown version");
    if (j.value("machine", "") != m.designation) throw std::invalid_argument("belongs to another machine");
    for (const auto& [member, value] : j.items())
      if (member != "format" && member != "version" && member != "machine" && member != "journal" &&
          member != "variables" && member != "active")
        throw std::invalid_argument("unknown member '" + member + "'");
    // Only a snapshot without check may lack the generation; it then stays 0.
    if (j.contains("journal")) {
      if (!j["journal"].is_number_unsigned()) throw std::invalid_argument("journal generation is no number");
      generation = j["journal"].get<uint64_t>();
    } else if (opened.checked) {
      throw std::invalid_argument("journal generation missing");
    }
    const Json& vars = j.at("variables");
    if (!vars.is_object()) throw std::invalid_argument("variables missing");
    std::vector<std::string> names(std::begin(m.switch_words), std::end(m.switch_words));
    for (int g = 0; g < 2; ++g) {
      names.push_back(m.inputs[g]);
      names.push_back(m.outputs[g]);
    }
    names.push_back(m.flag);
    // A name the machine does not have (one letter's case changed) is damage, never a variable left at its
    // first value; a snapshot of this release holds every variable, one of an earlier release may lack some.
    for (const auto& [name, value] : vars.items())
      if (std::find(names.begin(), names.end(), name) == names.end())
        throw std::invalid_argument("unknown variable '" + name + "'");
    // A value that does not fit its variable (a block of the wrong length, a text for a switch word) is
    // damage as well: it would otherwise reach the control as if the controller held it.
    for (const std::string& name : names)
      if (vars.contains(name))
        values.emplace_back(name, variables_.Conformed(name, Decode(vars.at(name))));
      else if (opened.checked)
        throw std::invalid_argument("variable '" + name + "' missing");
    if (j.contains("active")) {
      const Json& a = j["active"];
      if (!a.is_object()) throw std::invalid_argument("active setpoints are no object");
      for (const auto& [key, value] : a.items())
        if (key != kActiveKeys[0] && key != kActiveKeys[1])
          throw std::invalid_argument("unknown active setpoints '" + key + "'");
      // In a snapshot without check a missing group keeps the setpoints set in Start, which are
      // the first input values and not the retained input block.
      for (int g = 0; g < 2; ++g)
        if (a.contains(kActiveKeys[g]))
          active[g] = variables_.Conformed(m.inputs[g], Decode(a[kActiveKeys[g]]));
        else if (opened.checked)
          throw std::invalid_argument(std::string("active setpoints '") + kActiveKeys[g] + "' missing");
    } else if (opened.checked) {
      throw std::invalid_argument("active setpoints missing");
    }
  } catch (const std::exception& e) {
    std::string what = "the controller state file '" + (snapshot ? path : journal_path) + "' of machine " +
                       m.designation + " is damaged (" + e.what() + ")";
    std::string asides = "kept aside as '" + set_aside(snapshot ? path : journal_path, e.what()) + "'";
    if (snapshot && journal)
      asides += ", its journal as '" + set_aside(journal_path, "its snapshot is damaged") + "'";
    report_(what + "; " + asides + "; the machine starts from its first values");
    return;
  }

  bool compact = false;
  if (journal) {
    try {
      JournalContents c = StateJournal::Read(journal_path, m.designation);
      // The generations decide whether the journal fits. Beside snapshot 8, journal 7 is skipped
      // as already contained, journal 8 is replayed, and journal 6 or 9 is set aside.
      if (c.generation + 1 == generation) {
        compact = true;  // a journal the snapshot already holds: a compaction ended before it was replaced
      } else if (c.generation != generation) {
        std::string why = "it continues the snapshot of generation " + std::to_string(c.generation) +
                          ", not the one of generation " + std::to_string(generation) + " beside it";
        report_("the controller journal '" + journal_path + "' of machine " + m.designation +
                " is damaged (" + why + "); kept aside as '" + set_aside(journal_path, why) + "'; its " +
                std::to_string(c.records.size()) + " records are not taken");
        compact = true;
      } else {
        // Apply takes a record whole or not at all, so this count matches what is kept: if the
        // third record fails, applied is 2 and the report names record 3.
        size_t applied = 0;
        try {
          for (const std::string& record : c.records) {
            Apply(m, record, values, active);
            ++applied;
          }
        } catch (const std::exception& e) {
          c.damage = "record " + std::to_string(applied + 1) + " does not fit (" + e.what() + ")";
        }
        if (!c.damage.empty()) {
          report_("the controller journal '" + journal_path + "' of machine " + m.designation +
                  " is damaged (" + c.damage + "); kept aside as '" + set_aside(journal_path, c.damage) +
                  "'; its " + std::to_string(applied) + " records before the damage are kept");
          compact = true;
        } else if (!c.records.empty() || c.torn_tail || !c.checked) {
          compact = true;
        } else {
          m.journal.Open(journal_path, c.valid_size);
        }
      }
    } catch (const std::system_error& e) {
      report_("the controller journal '" + journal_path + "' of machine " + m.designation +
              " cannot be opened (" + e.what() + "); the next write writes a new snapshot");
      compact = true;
    } catch (const std::exception& e) {
      report_("the controller journal '" + journal_path + "' of machine " + m.designation + " is damaged (" +
              e.what() + "); kept aside as '" + set_aside(journal_path, e.what()) + "'");
      compact = true;
    }
  }
  if (earlier_snapshot) compact = true;
  // The order matters: the snapshot's value comes first and the replayed records follow in journal
  // order. A switch word saved as 0 and then recorded as 5 and 7 ends at 7. This must also precede
  // Compact, which saves what the variables hold.
  for (auto& [name, value] : values) variables_.Store(name, std::move(value));
  m.active[0] = std::move(active[0]);
  m.active[1] = std::move(active[1]);
  m.generation = generation;
  m.has_snapshot = true;
  if (compact) {
    // Set before the attempt so that it survives a failed Save. The next Record then tries a
    // snapshot again instead of appending to a journal that must not be continued.
    m.compact_pending = true;
    try {
      Compact(m);
    } catch (const std::exception& e) {
      report_("the state of machine " + m.designation + " could not be saved: " + e.what() +
              "; the next write tries again");
    }
  }
}

void Controller::Apply(Machine& m, const std::string& record,
                       std::vector<std::pair<std::string, Variant>>& values, Variant active[2]) const {
  // The whole record or nothing of it.
  std::vector<std::pair<std::string, Variant>> parts;
  // Setpoints are changed in this copy and variables gathered in parts, so an exception in a later
  // part leaves the caller's values and active untouched.
  Variant taken[2] = {active[0], active[1]};
  std::string_view rest(record);
  while (true) {
    size_t tab = rest.find('\t');
    std::string_view part = rest.substr(0, tab);
    // Only the first '=' separates key and value, so a JSON value may contain more of them. Tabs
    // can separate parts because encoded values hold none.
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) throw std::invalid_argument("no '=' in a record");
    std::string_view key = part.substr(0, eq);
    Variant value = DecodeValue(part.substr(eq + 1));
    bool known = false;
    for (int g = 0; g < 2 && !known; ++g)
      if (key == std::string("active.") + kActiveKeys[g]) {
        taken[g] = variables_.Conformed(m.inputs[g], value);
        known = true;
      }
    auto variable = [&](const std::string& name) {
      if (!known && key == Key(m, name)) {
        parts.emplace_back(name, variables_.Conformed(name, value));
        known = true;
      }
    };
    for (const std::string& w : m.switch_words) variable(w);
    for (int g = 0; g < 2; ++g) {
      variable(m.inputs[g]);
      variable(m.outputs[g]);
    }
    variable(m.flag);
    if (!known) throw std::invalid_argument("unknown key '" + std::string(key) + "'");
    if (tab == std::string_view::npos) break;
    // A tab at the end of a record leaves an empty part, which the next round rejects for lacking
    // '='.
    rest.remove_prefix(tab + 1);
  }
  for (auto& p : parts) values.push_back(std::move(p));
  active[0] = std::move(taken[0]);
  active[1] = std::move(taken[1]);
}

// Takes the generation as an argument because m.generation may only advance once the file is
// written. The values come straight from the process variables and m.active, including output
// movement that no journal record holds.
void Controller::Save(Machine& m, uint64_t generation) {
  Json vars = Json::object();
  auto put = [&](const std::string& name) { vars[name] = Encode(*variables_.Find(name)); };
  for (const std::string& w : m.switch_words) put(w);
  for (int g = 0; g < 2; ++g) {
    put(m.inputs[g]);
    put(m.outputs[g]);
  }
  put(m.flag);
  Json j{{"format", kFormat},
         {"version", kVersion},
         {"machine", m.designation},
         {"journal", generation},
         {"variables", std::move(vars)},
         {"active", {{kActiveKeys[0], Encode(m.active[0])}, {kActiveKeys[1], Encode(m.active[1])}}}};
  WriteFileAtomically(StateFile(m.designation), SealedSnapshot(j));
}

void Controller::Compact(Machine& m) {
  const uint64_t next = m.generation + 1;
  // If this throws, nothing in m has changed yet: the old generation still matches the old
  // snapshot, and an open journal can go on.
  Save(m, next);
  // From here the snapshot holds every change: a journal of the old generation is ignored at the next
  // start, even while it is still on disk.
  m.generation = next;
  m.has_snapshot = true;
  m.dirty = false;
  // Stays set until the new journal exists. If Create fails, the change is still kept by the
  // snapshot, so the failure is only reported and the next Record compacts once more.
  m.compact_pending = true;
  m.journal.Close();
  try {
    m.journal.Create(JournalFile(m.designation), m.designation, next);
    m.compact_pending = false;
  } catch (const std::exception& e) {
    report_("the journal of machine " + m.designation + " could not be started (" + e.what() +
            "); the next write writes a new snapshot");
  }
}

void Controller::Record(Machine& m, const std::string& payload) {
  if (!m.has_snapshot || m.compact_pending) return Compact(m);  // the new snapshot holds the change
  // Needed after a start that found a checked snapshot but no journal. The new journal takes the
  // snapshot's generation so that the next Load replays it.
  if (!m.journal.IsOpen()) m.journal.Create(JournalFile(m.designation), m.designation, m.generation);
  try {
    m.journal.Append(payload);
  } catch (...) {
    if (!m.journal.IsOpen()) m.compact_pending = true;  // the journal's end is unknown now
    throw;
  }
  // The record is already in the journal here, so a failed compaction loses nothing and is
  // reported rather than thrown to the writer.
  if (m.journal.Size() > kJournalCompactBytes) {
    try {
      Compact(m);
    } catch (const std::exception& e) {
      report_("the journal of machine " + m.designation + " could not be folded into a new snapshot (" +
              e.what() + "); it goes on growing");
    }
  }
}

// Handles each machine by itself, so one failing journal does not keep the others from being
// flushed. After a failure the journal is no longer relied on, and the next change goes into a
// snapshot.
void Controller::Sync() {
  for (Machine& m : machines_) {
    try {
      m.journal.Sync();
    } catch (const std::exception& e) {
      m.compact_pending = true;
      report_("the journal of machine " + m.designation + " could not be flushed (" + e.what() +
              "); the next write writes a new snapshot");
    }
  }
}

void Controller::Cycle() {
  for (Machine& m : machines_) {
    auto flag = Number(*variables_.Find(m.flag));
    // Only a numeric value of exactly 1 triggers the take-over. The control must therefore finish
    // writing both input blocks before it sets the flag.
    if (flag && *flag == 1) {
      m.active[0] = *variables_.Find(m.inputs[0]);
      m.active[1] = *variables_.Find(m.inputs[1]);
      // The reset and the new setpoints must be in place before Record, which may save the current
      // state instead of the payload.
      variables_.Store(m.flag, Variant(int16_t{0}));
      // Flag and setpoints share one record, "aender=i0" followed by both active blocks. A replay
      // thus cannot show the flag reset without the setpoints that belong to it.
      std::string payload = "aender=";
      EncodeValue(Variant(int16_t{0}), payload);
      for (int g = 0; g < 2; ++g) {
        payload += std::string("\tactive.") + kActiveKeys[g] + "=";
        EncodeValue(m.active[g], payload);
      }
      try {
        Record(m, payload);
      } catch (const std::exception& e) {
        report_("the state of machine " + m.designation + " could not be saved: " + e.what());
      }
    }
    // Runs after the take-over, so new setpoints already move the outputs in the same cycle.
    Lag(m, 0);
    Lag(m, 1);
  }
  Sync();
}

// Works on a copy of the output block and stores it back once, and only if an element was changed.
void Controller::Lag(Machine& m, int group) {
  Variant output = *variables_.Find(m.outputs[group]);
  const Variant& target = m.active[group];
  if (!output.IstFeld() || !target.IstFeld()) return;
  // The share of the remaining distance covered per cycle: 1 - exp(-0.1), about 0.095. A Double
  // going from 0 to 100 reaches about 9.52 after one cycle and 18.13 after two.
  static const double alpha = 1 - std::exp(-kCycleSeconds / kTimeConstantSeconds);
  bool changed = false;
  std::vector<Variant>& out = output.Feld();
  const std::vector<Variant>& set = target.Feld();
  const size_t offset = static_cast<size_t>(settings_.actual_offset);
  // With an offset of 2, output 2 follows setpoint 0 and outputs 0 and 1 stay untouched. The
  // second condition stops the loop when the setpoints are the shorter block.
  for (size_t e = offset; e < out.size() && e - offset < set.size(); ++e) {
    auto now = Number(out[e]);
    auto goal = Number(set[e - offset]);
    if (!now || !goal || *now == *goal) continue;
    double diff = *goal - *now;
    if (out[e].Typ() == VarTyp::Double) {
      double next = *now + diff * alpha;
      // The lag alone only creeps towards its goal. Snapping to it within a relative 1e-9 lets the
      // equality test above end the movement, and with it the storing in every cycle.
      if (std::fabs(*goal - next) <= 1e-9 * std::max(1.0, std::fabs(*goal))) next = *goal;
      out[e] = Variant(next);
    } else {
      // From 0 to 100 the first step is 9.5 rounded to 10. With 5 left the step would round to 0,
      // so it becomes 1 and the goal is still reached. A step longer than the distance is cut:
      // from 10 towards 10.6 it shrinks to 0.6, and the result rounds to 11.
      double step = std::round(diff * alpha);
      if (step == 0) step = diff > 0 ? 1 : -1;
      if (std::fabs(step) > std::fabs(diff)) step = diff;
      double next = std::round(*now + step);
      if (out[e].Typ() == VarTyp::Integer) {
        // A setpoint may lie outside the element's type. The range is checked before the cast, and
        // the element keeps its last value that fits.
        if (next < INT16_MIN || next > INT16_MAX) continue;
        out[e] = Variant(static_cast<int16_t>(next));
      } else {
        if (next < INT32_MIN || next > INT32_MAX) continue;
        out[e] = Variant(static_cast<int32_t>(next));
      }
    }
    changed = true;
  }
  if (changed) {
    variables_.Store(m.outputs[group], std::move(output));
    m.dirty = true;
  }
}

void Controller::SaveAll() {
  for (Machine& m : machines_) {
    // Nothing to save when no output moved, no compaction is due and the journal took no records.
    // A machine that was never changed or saved thus gets no file and starts from its first values
    // again.
    if (!m.dirty && !m.compact_pending && m.journal.Appended() == 0) continue;
    try {
      Compact(m);
    } catch (const std::exception& e) {
      report_("the state of machine " + m.designation + " could not be saved: " + e.what());
    }
  }
}

}  // namespace tolvaric::runtime
