#include "runtime/plc/Controller.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "pages/VorgabeNamen.h"
#include "runtime/StateFiles.h"
#include "runtime/VariantJson.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime {
namespace {

constexpr const char* kFormat = "tolvaric-controller";
constexpr int kVersion = 1;
constexpr const char* kActiveKeys[2] = {"input", "input2"};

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

}  // namespace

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

MachineLink* Controller::Link(const std::string& designation) {
  for (Machine& m : machines_)
    if (m.designation == designation) return &m;
  return nullptr;
}

// The controller's values are the process variables themselves; every write is retained.
Variant Controller::Machine::Read(const std::string& name) {
  return *controller->variables_.Find(name);
}

void Controller::Machine::Write(const std::string&, const Variant&) {
  controller->Save(*this);
}

void Controller::Load(Machine& m) {
  std::string path = StateFile(m.designation);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::vector<std::pair<std::string, Variant>> values;
  Variant active[2] = {m.active[0], m.active[1]};
  try {
    std::string text = ReadWholeFile(path);
    if (JsonNesting(text) > kJsonDepthMax)
      throw std::invalid_argument("nested deeper than " + std::to_string(kJsonDepthMax) + " levels");
    Json j = Json::parse(text);
    if (!j.is_object() || j.value("format", "") != kFormat)
      throw std::invalid_argument("not a controller state file");
    if (j.value("version", 0) != kVersion) throw std::invalid_argument("unknown version");
    if (j.value("machine", "") != m.designation) throw std::invalid_argument("belongs to another machine");
    const Json& vars = j.at("variables");
    if (!vars.is_object()) throw std::invalid_argument("variables missing");
    std::vector<std::string> names(std::begin(m.switch_words), std::end(m.switch_words));
    for (int g = 0; g < 2; ++g) {
      names.push_back(m.inputs[g]);
      names.push_back(m.outputs[g]);
    }
    names.push_back(m.flag);
    // A value that does not fit its variable (a block of the wrong length, a text for a switch word) is
    // damage as well: it would otherwise reach the control as if the controller held it.
    for (const std::string& name : names)
      if (vars.contains(name)) values.emplace_back(name, variables_.Conformed(name, Decode(vars.at(name))));
    if (j.contains("active"))
      for (int g = 0; g < 2; ++g)
        if (j["active"].contains(kActiveKeys[g]))
          active[g] = variables_.Conformed(m.inputs[g], Decode(j["active"][kActiveKeys[g]]));
  } catch (const std::exception& e) {
    std::string aside;
    try {
      aside = SetAside(path);
    } catch (const std::exception& e2) {
      report_("the controller state file '" + path + "' of machine " + m.designation + " is damaged (" +
              e.what() + ") and could not be set aside (" + e2.what() +
              "); it is left in place and not overwritten");
      throw std::runtime_error("damaged controller state file '" + path + "' could not be set aside");
    }
    report_("the controller state file '" + path + "' of machine " + m.designation + " is damaged (" +
            e.what() + "); kept aside as '" + aside + "'; the machine starts from its first values");
    return;
  }
  for (auto& [name, value] : values) variables_.Store(name, std::move(value));
  m.active[0] = std::move(active[0]);
  m.active[1] = std::move(active[1]);
}

void Controller::Save(Machine& m) {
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
         {"variables", std::move(vars)},
         {"active", {{kActiveKeys[0], Encode(m.active[0])}, {kActiveKeys[1], Encode(m.active[1])}}}};
  WriteFileAtomically(StateFile(m.designation), j.dump(1) + "\n");
  m.dirty = false;
}

void Controller::Cycle() {
  for (Machine& m : machines_) {
    auto flag = Number(*variables_.Find(m.flag));
    if (flag && *flag == 1) {
      m.active[0] = *variables_.Find(m.inputs[0]);
      m.active[1] = *variables_.Find(m.inputs[1]);
      variables_.Store(m.flag, Variant(int16_t{0}));
      try {
        Save(m);
      } catch (const std::exception& e) {
        report_("the state of machine " + m.designation + " could not be saved: " + e.what());
      }
    }
    Lag(m, 0);
    Lag(m, 1);
  }
}

void Controller::Lag(Machine& m, int group) {
  Variant output = *variables_.Find(m.outputs[group]);
  const Variant& target = m.active[group];
  if (!output.IstFeld() || !target.IstFeld()) return;
  static const double alpha = 1 - std::exp(-kCycleSeconds / kTimeConstantSeconds);
  bool changed = false;
  std::vector<Variant>& out = output.Feld();
  const std::vector<Variant>& set = target.Feld();
  const size_t offset = static_cast<size_t>(settings_.actual_offset);
  for (size_t e = offset; e < out.size() && e - offset < set.size(); ++e) {
    auto now = Number(out[e]);
    auto goal = Number(set[e - offset]);
    if (!now || !goal || *now == *goal) continue;
    double diff = *goal - *now;
    if (out[e].Typ() == VarTyp::Double) {
      double next = *now + diff * alpha;
      if (std::fabs(*goal - next) <= 1e-9 * std::max(1.0, std::fabs(*goal))) next = *goal;
      out[e] = Variant(next);
    } else {
      double step = std::round(diff * alpha);
      if (step == 0) step = diff > 0 ? 1 : -1;
      if (std::fabs(step) > std::fabs(diff)) step = diff;
      double next = std::round(*now + step);
      if (out[e].Typ() == VarTyp::Integer) {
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
    if (!m.dirty) continue;
    try {
      Save(m);
    } catch (const std::exception& e) {
      report_("the state of machine " + m.designation + " could not be saved: " + e.what());
    }
  }
}

}  // namespace tolvaric::runtime
