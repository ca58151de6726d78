/*
 * Builds the runtime's services and carries out everything that reaches the controls. Command
 * lines go through Handle and Dispatch, while operator events from screens go through a
 * ControlInstance handle and HandleEvent; both take the link news first, use the same event
 * helpers and finish with AfterControlEvent. Timer events come from DeliverTicks, or from
 * RefreshMachine when a link has new values. These paths share instances_, events_ and the audit
 * trail without a lock, so they belong on one thread; the callbacks given to the link threads go
 * through the mutex in link_wake_.
 */
#include "runtime/core/Runtime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>

#include "presets/PostgresDefinitionen.h"
#include "runtime/StateFiles.h"
#include "runtime/audit/AuditJson.h"
#include "runtime/recipes/RecipeJson.h"
#include "runtime/recipes/RecipePostgres.h"
#include "support/Dateizugriff.h"
#include "support/Umwandlung.h"
#include "tools/Csv.h"

namespace tolvaric::runtime {
namespace fs = std::filesystem;
namespace {

// Becomes the error text of the command's answer. Handle catches it ahead of its base
// std::exception, because only this type can carry a reason, which is added to the answer as name
// and args.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  CommandError(const std::string& what, host::memory::Refusal why)
      : std::runtime_error(what), reason(std::move(why)) {}
  // An operator's entry the mask or the definition input refused: why, for a screen to say it.
  std::optional<host::memory::Refusal> reason;
};

// The fields of one command, checked: an unknown field, a missing one or one of the wrong kind is an
// error naming it.
class Fields {
 public:
  // Building the object is itself the check, so commands without fields build one too. Whatever is
  // not listed is refused by name, so a misspelt optional field is reported instead of being
  // ignored. The JSON is kept by reference and has to outlive the object.
  Fields(const Json& j, std::string cmd, std::initializer_list<const char*> allowed)
      : j_(j), cmd_(std::move(cmd)) {
    std::set<std::string> ok(allowed.begin(), allowed.end());
    ok.insert("cmd");
    ok.insert("instance");
    for (const auto& [key, value] : j.items())
      if (!ok.count(key)) throw CommandError("unknown field '" + key + "' for command '" + cmd_ + "'");
  }
  // A field sent as null counts as absent here, while Need returns it and the typed readers then
  // refuse its kind. The contains test comes first because indexing a constant JSON object with a
  // missing key is undefined.
  bool Has(const char* name) const { return j_.contains(name) && !j_[name].is_null(); }
  const Json& Need(const char* name) const {
    if (!j_.contains(name)) throw CommandError("command '" + cmd_ + "' needs the field '" + name + "'");
    return j_[name];
  }
  std::string Text(const char* name) const {
    const Json& v = Need(name);
    if (!v.is_string()) throw CommandError("field '" + std::string(name) + "' must be a string");
    return v.get<std::string>();
  }
  double Number(const char* name) const {
    const Json& v = Need(name);
    if (!v.is_number()) throw CommandError("field '" + std::string(name) + "' must be a number");
    return v.get<double>();
  }
  // Works on a double, so 3 and 3.0 both pass while 2.5 is refused. The range test stands before
  // the cast because converting a double that does not fit into long is undefined. Callers that
  // narrow the result further choose lo and hi to fit the smaller type.
  long Int(const char* name, long lo, long hi) const {
    double d = Number(name);
    if (d != std::trunc(d) || d < lo || d > hi)
      throw CommandError("field '" + std::string(name) + "' must be a whole number from " +
                         std::to_string(lo) + " to " + std::to_string(hi));
    return static_cast<long>(d);
  }
  // An absent or null flag is false. A number or a string is an error and is not read as a truth
  // value.
  bool Flag(const char* name) const {
    if (!Has(name)) return false;
    if (!j_[name].is_boolean()) throw CommandError("field '" + std::string(name) + "' must be true or false");
    return j_[name].get<bool>();
  }

 private:
  const Json& j_;
  std::string cmd_;
};

Json Ok() {
  return Json{{"ok", true}};
}

std::string TooLong() {
  return "the line is longer than " + std::to_string(kLineMax) + " bytes; it is ignored";
}

// The mask keeps the low 32 bits, so the text has eight digits whatever the width of size_t:
// 0x1234567890 gives "34567890" and 0x2a gives "0000002a".
std::string Hex(size_t h) {
  char out[20];
  std::snprintf(out, sizeof out, "%08zx", h & 0xffffffffu);
  return out;
}

// A child property the automation interface can make fail: the in-memory child's object, property and
// footer key.
struct FailTarget {
  std::string object, property;
  int key = 0;
};

// Translates the names of a 'fail' command into object, property and key of a fail rule. Wert with
// index 21 becomes the object "Wert(21)" with key 0; Fußzeile with index 3 and property Picture
// becomes "Fußzeile", "KeyPicture" and key 3. Names and indexes outside the lists throw, so a
// typing error does not quietly become a rule.
FailTarget ChildTarget(const std::string& kind, std::optional<long> index, const std::string& property) {
  auto need_index = [&](long lo, long hi) {
    if (!index || *index < lo || *index > hi)
      throw CommandError("child '" + kind + "' needs an index from " + std::to_string(lo) + " to " +
                         std::to_string(hi));
    return kind + "(" + std::to_string(*index) + ")";
  };
  auto single = [&] {
    if (index) throw CommandError("child '" + kind + "' has no index");
    return kind;
  };
  auto check = [&](std::initializer_list<const char*> props) {
    for (const char* p : props)
      if (property == p) return;
    std::string list;
    for (const char* p : props) list += (list.empty() ? "" : ", ") + std::string(p);
    throw CommandError("child '" + kind + "' has no property '" + property + "' the control uses (" + list +
                       ")");
  };
  if (kind == "Schalter") {
    check({"Visible", "Enabled", "State", "Top", "Left", "Width", "Height"});
    return {need_index(1, 16), property};
  }
  if (kind == "Wert") {
    check({"Visible", "Enabled", "Value", "FrameColour", "FillColour", "TextColour", "LowerLimit",
           "UpperLimit", "Top", "Left", "Width", "Height", "FontSize"});
    return {need_index(21, 52), property};
  }
  if (kind == "Beschriftung" || kind == "Überschrift") {
    check({"Visible", "TextKey", "TextColour", "FontClass", "Alignment", "Top", "Left", "Width", "Height",
           "FontSize"});
    return {kind == "Beschriftung" ? need_index(1, 32) : single(), property};
  }
  if (kind == "Fußzeile") {
    // An index selects one key and its four properties. Without one the same child name means the
    // footer as a whole, with its position, size and visibility.
    if (index) {
      if (*index < 1 || *index > 11) throw CommandError("footer keys are numbered 1 to 11");
      check({"Enabled", "Picture", "TextNumber", "Colour"});
      return {"Fußzeile", "Key" + property, static_cast<int>(*index)};
    }
    check({"Top", "Left", "Width", "Height", "Visible"});
    return {single(), property};
  }
  if (kind == "Header") {
    check({"Top", "Left", "Width", "Height", "Visible"});
    return {single(), property};
  }
  if (kind == "Eingabemaske") {
    check({"Active", "Visible", "Left", "Width", "Target", "Top", "Height"});
    return {single(), property};
  }
  if (kind == "IniEingabe") {
    check({"Active", "Visible", "Left", "Target", "Grenzen", "AbsMin", "AbsMax", "Min", "Max", "Pass",
           "Text1", "Text2", "HasFocus", "Top", "Width", "Height"});
    // A rule asked for HasFocus is registered under the name Focus; the other properties keep
    // their names.
    return {single(), property == "HasFocus" ? "Focus" : property};
  }
  if (kind == "TimerZyklus") {
    check({"Enabled", "Interval"});
    return {single(), property};
  }
  if (kind == "UserControl") {
    check({"Width", "Height", "Picture"});
    return {single(), property};
  }
  throw CommandError(
      "unknown child '" + kind +
      "' (Schalter, Wert, Beschriftung, Überschrift, Fußzeile, Header, Eingabemaske, IniEingabe, "
      "TimerZyklus, UserControl)");
}

// Returns the read side first, then the write side. "none" gives two false values, with which
// HandleFail lifts a failure set earlier.
std::pair<bool, bool> Direction(const std::string& on) {
  if (on == "read") return {true, false};
  if (on == "write") return {false, true};
  if (on == "both") return {true, true};
  if (on == "none") return {false, false};
  throw CommandError("field 'on' must be \"read\", \"write\", \"both\" or \"none\"");
}

}  // namespace

// Derives a folder from the project's full path: the last path component keeps it readable, and
// the hash of the whole path separates projects that share that name. With XDG_STATE_HOME set to
// /var/state, the project /srv/plant gets /var/state/tolvaric/plant- followed by eight hex digits.
// Nothing is created here.
std::string DefaultStateFolder(const std::string& project) {
  fs::path full = fs::weakly_canonical(fs::absolute(project));
  std::string name = full.filename().string();
  if (name.empty()) name = "project";
  std::string base;
  // A relative XDG_STATE_HOME is ignored, as it would make the result depend on the working
  // directory. An empty HOME counts as unset.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.local/state";
  else
    base = "/tmp";
  return base + "/tolvaric/" + name + "-" + Hex(std::hash<std::string>{}(full.string()));
}

// The order of the steps counts: the folder checks come before anything is created, the lock
// before any state is used, and the settings before the services that read them. When a step
// throws, ~Runtime does not run; the members built so far are released by their own destructors.
Runtime::Runtime(const RuntimeOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(options.project, ec))
    throw StartError("project folder '" + options.project + "' not found");
  project_ = fs::canonical(options.project).string();
  state_ = options.state.empty() ? DefaultStateFolder(project_) : options.state;
  fs::path state_path = fs::weakly_canonical(fs::absolute(state_), ec);
  {
    // Compares the two paths component by component; when the project's path is used up first, the
    // state folder is the project folder or lies below it. For the project /data/plant,
    // /data/plant/state is refused, while /data/plant-state passes, which a comparison of plain
    // text prefixes would get wrong. This has to come before MakeFolders, or the refused folder
    // would already exist.
    fs::path root(project_);
    auto r = root.begin(), s = state_path.begin();
    for (; r != root.end() && s != state_path.end() && *r == *s; ++r, ++s) {
    }
    if (r == root.end())
      throw StartError("state folder '" + state_ +
                       "' lies inside the project folder; runtime state is kept outside");
  }
  try {
    MakeFolders(state_);
  } catch (const std::exception& e) {
    throw StartError(e.what());
  }
  // Only an existing folder can be made canonical, so this waits until it was created. The paths
  // of the lock, error log, pictures and audit store are built from this form.
  state_ = fs::canonical(state_).string();
  std::string lock = state_ + "/lock";
  // The lock belongs to the open descriptor, not to the existence of the file: the system drops it
  // when the process ends, so a lock file left over from a crash blocks nobody. O_CLOEXEC keeps
  // programs started from here from inheriting the descriptor and holding the lock on.
  lock_.fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // LOCK_NB makes a second runtime fail at once instead of waiting for the first to end.
  if (lock_.fd < 0 || ::flock(lock_.fd, LOCK_EX | LOCK_NB) != 0)
    throw StartError("state folder '" + state_ + "' is in use by another runtime");

  file_names_ = std::make_unique<host::real::ProjectFileNames>(project_);
  std::string settings_path;
  try {
    settings_path = file_names_->Resolve("Runtime.ini");
  } catch (const Fehler& e) {
    throw StartError("settings file 'Runtime.ini' is refused: " + e.Beschreibung);
  }
  // Only a missing file means "no settings"; anything else in its place (a folder, a FIFO) is an error.
  Dateiinhalt settings_file = DateiLesen(settings_path, kSettingsFileMax);
  if (settings_file.ergebnis == Leseergebnis::Gelesen) {
    try {
      settings_ = ParseSettings(settings_file.bytes, settings_path);
    } catch (const SettingsError& e) {
      throw StartError(std::string("settings: ") + e.what());
    }
    // Tells a file that sets little from no file at all: with a file its own language list decides
    // which texts are loaded, without one the folder's content does.
    has_settings_ = true;
  } else if (settings_file.ergebnis != Leseergebnis::Fehlt) {
    throw StartError("settings file '" + settings_path + "' " +
                     LesefehlerText(settings_file, kSettingsFileMax));
  } else if (options.settings_required) {
    throw StartError("settings file '" + settings_path + "' not found");
  }

  // The definition store is placed in the process-wide module state, which outlives this object;
  // the destructor takes it out again.
  if (settings_.database.configured()) {
    try {
      ProzessZustand().INI_Daten_Speicher =
          PostgresDefinitionen(DatabaseAccess(settings_.database, project_));
    } catch (const std::exception& e) {
      throw StartError(std::string("settings: ") + e.what());
    }
  }

  try {
    if (has_settings_) {
      for (const std::string& language : settings_.languages)
        texts_.Load(language, file_names_->Resolve("Texts\\" + language + ".txt"));
      texts_.Select(settings_.language);
    } else {
      // Without settings every texts file there is loaded; the first in name order is current.
      std::string folder = file_names_->Resolve("Texts");
      std::vector<std::string> files;
      if (fs::is_directory(folder, ec))
        for (const auto& entry : fs::directory_iterator(folder, ec))
          if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
      // The directory is listed in no particular order, so without sorting the current language
      // could differ between starts.
      std::sort(files.begin(), files.end());
      for (const std::string& f : files) texts_.Load(fs::path(f).stem().string(), f);
    }
  } catch (const TextsError& e) {
    throw StartError(std::string("texts: ") + e.what());
  } catch (const Fehler& e) {
    throw StartError("texts: " + e.Beschreibung);
  }

  variables_ = std::make_unique<ProcessVariables>(events_);
  // The type of the start value becomes the declared type of the variable.
  for (const auto& [name, value] : settings_.variables)
    variables_->Define(name, value, Declared{value.Typ()});
  file_names_->SetEntryPermission(settings_.entry_permission);
  reports_ = std::make_unique<ErrorReports>(events_, state_ + "/errors.log", settings_.error_log_bytes,
                                            settings_.error_log_files);
  // A PLC link tells its failures once per change of state; the control's reports of each read that
  // failed for that reason stay in the automation log only.
  reports_->told = [this](const ReportRecord& r) {
    for (const auto& plc : plcs_)
      if (plc->ToldByNews(r.description)) return true;
    return false;
  };
  platform_ = std::make_unique<RuntimePlatform>(events_, state_ + "/pictures");
  {
    // The callback below uses controller_, which is created further down, so the trail must not
    // ask for a flag before that. The constructor's own first Poll comes with LinkNews at its end.
    audit::AuditTrail::Options o;
    o.store_path = audit::AuditStore::PathIn(state_);
    o.local_operator = settings_.local_operator;
    o.confirm_timeout = std::chrono::milliseconds(settings_.confirm_timeout_ms);
    o.machines = settings_.machines;
    // The flag as the machine holds it now: a PLC's reset reaches no process variable by itself. A PLC's
    // flag comes from its link's image, which costs no request: it is asked at every poll.
    o.read_flag = [this](const std::string& designation, const std::string& name,
                         bool) -> std::optional<Variant> {
      MachineLink* link = Link(designation);
      // Link looks through the PLC links first and falls back to the controller. Getting the
      // controller's own link therefore means that no PLC serves this machine, and the process
      // variable is the flag itself.
      if (!link || link == controller_->Link(designation)) return variables_->Find(name);  // simulated: free
      // What the machine said is kept, so the screens' panels show the flag the controller reset.
      Variant value = link->Read(name);
      variables_->Store(name, value);
      return value;
    };
    audit_ = std::make_unique<audit::AuditTrail>(std::move(o), *variables_, events_,
                                                 [this](const std::string& t) { Note(t); });
  }
  // The recipes on the plant's server when the project names one, else in the project's file.
  recipes_ = std::make_unique<recipes::RecipeBook>(
      *this, settings_.database.configured()
                 ? recipes::PostgresRecipeStore(DatabaseAccess(settings_.database, project_))
                 : nullptr);
  if (settings_.database.configured()) {
    // A save to the server is recorded for the instance whose event made it.
    ProzessZustand().INI_Daten_Speicher->nach_speichern =
        [this](const std::vector<GespeicherteDefinition>& rows) {
          // The control is looked up when the save happens, not when the callback is set. Machine
          // 0 is recorded when running_ names no instance with a control.
          Tolvaric* c = Control(running_);
          audit_->DefinitionsSaved(running_, c ? static_cast<int>(c->Maschine) : 0, rows);
        };
    // The buffer is zeroed and one byte shorter is offered, so the name is terminated even where
    // gethostname cuts it off. Joined with the state folder, which the lock reserves for one
    // runtime, it gives each running runtime of a machine a text of its own.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    audit_forwarder_ = std::make_unique<audit::AuditForwarder>(audit::AuditStore::PathIn(state_),
                                                               std::string(host) + ":" + state_,
                                                               DatabaseAccess(settings_.database, project_));
  }
  controller_ =
      std::make_unique<Controller>(*variables_, settings_, state_, [this](const std::string& t) { Note(t); });
  try {
    controller_->Start();
  } catch (const std::exception& e) {
    throw StartError(std::string("controller: ") + e.what());
  }
  // Both loops only create links and define their variables. No link is started before all of them
  // are defined, so no link thread runs while definitions are still being added here.
  for (const auto& [designation, config] : settings_.modbus) {
    plcs_.push_back(std::make_unique<ModbusLink>(designation, config, settings_.block_element_type));
    plcs_.back()->Define(*variables_);
  }
  for (const auto& [designation, config] : settings_.mqtt) {
    std::string password;
    try {
      password = ReadBrokerPassword(config.broker, project_);
    } catch (const std::exception& e) {
      throw StartError("[MQTT." + designation + "] " + e.what());
    }
    plcs_.push_back(std::make_unique<MqttLink>(designation, config, settings_.block_element_type,
                                               std::move(password), project_));
    plcs_.back()->Define(*variables_);
  }
  // The links run from the start, each on its own thread; the first view waits a moment for their first
  // cycle, so that a healthy start shows the PLC's values at once (and reports no failed read).
  link_wake_ = std::make_shared<LinkWake>();
  // The callback holds its own reference to the wake object instead of a pointer to the runtime.
  // The call is made under the mutex, so once SetLinkWake returns, the previous function is
  // neither running nor called again.
  for (auto& plc : plcs_)
    plc->Start([wake = link_wake_] {
      std::lock_guard<std::mutex> lock(wake->mutex);
      if (wake->call) wake->call();
    });
  // One deadline is shared by all links. With a wait of 2000 ms, a first link that takes 1500 ms
  // leaves 500 ms for the second. A link whose turn comes after the deadline gets zero, as max
  // keeps the remainder from turning negative.
  const auto first_cycle_deadline = Clock::now() + std::chrono::milliseconds(settings_.first_cycle_wait_ms);
  for (auto& plc : plcs_)
    plc->AwaitFirstCycle(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(first_cycle_deadline - Clock::now(), Clock::duration::zero())));
  if (settings_.plant.configured()) {
    try {
      plant_ = std::make_unique<plant::PlantRoom>(
          *this, settings_.plant, plant::MqttSession(settings_.plant, project_), [wake = link_wake_] {
            std::lock_guard<std::mutex> lock(wake->mutex);
            if (wake->call) wake->call();
          });
    } catch (const std::exception& e) {
      throw StartError(std::string("[Plant]: ") + e.what());
    }
  }
  // Reports what the links met during the wait. No control exists yet, so there is nothing to
  // refresh.
  LinkNews(false);
}

// A terminated instance stays in the map until it is destroyed or created anew, but it is not
// listed.
std::vector<std::string> Runtime::InstanceNames() const {
  std::vector<std::string> names;
  for (const auto& [name, in] : instances_)
    if (in.control && !in.terminated) names.push_back(name);
  return names;
}

void Runtime::PlantNews() {
  if (plant_) plant_->Refresh();
}

// The function runs on the notifying thread with the mutex held. It must therefore not call
// SetLinkWake itself, and it should only pass a signal on, since a slow one holds up the other
// notifiers and this call.
void Runtime::SetLinkWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(link_wake_->mutex);
  link_wake_->call = std::move(wake);
}

// Moves the links' news to this thread. Handle and HandleEvent pass false, so that no refresh of a
// control runs ahead of the command or operator event they are about to serve. The audit trail is
// polled and the plant refreshed in either case.
void Runtime::LinkNews(bool refresh) {
  for (auto& plc : plcs_) {
    LiveLink::News news = plc->TakeNews();
    for (const std::string& text : news.reports) Note(text);
    if (refresh && news.values) RefreshMachine(plc->Designation());
  }
  audit_->Poll();
  PlantNews();
}

// Runs the timer event of each instance that shows this machine, outside its normal schedule.
// next_tick is left alone, so the next regular tick comes when it was due anyway.
void Runtime::RefreshMachine(const std::string& designation) {
  for (auto& [name, in] : instances_) {
    if (!in.control || in.terminated || in.control->MaschinenName != designation) continue;
    if (!in.host->timer->props.Raw("Enabled").RohBool()) continue;  // no page shown
    // A refresh as the control's timer gives it; the timer keeps its own rhythm.
    CurrentInstance current(*this, name);
    in.control->TimerZyklus_Timer();
    if (on_tick) on_tick(name);
    audit_->Settle();
    in.host->log.Clear();
  }
}

// Takes things down against their dependencies: the plant, which was built on this object, goes
// first, then the wake function is cleared while the links still exist. The controller saves its
// state near the end, when no control can write any more.
Runtime::~Runtime() {
  plant_.reset();
  if (link_wake_) SetLinkWake(nullptr);
  // The controls go before the map is cleared because each was built with a reference to its host.
  // UserControl_Terminate is not raised here; only DestroyInstance and the 'terminate' command do
  // that.
  for (auto& [name, in] : instances_) in.control.reset();
  instances_.clear();
  // The save callback captures this object and uses audit_, and the store holding it is part of
  // the process-wide state. It is cut before the trail is destroyed.
  if (settings_.database.configured() && ProzessZustand().INI_Daten_Speicher)
    ProzessZustand().INI_Daten_Speicher->nach_speichern = nullptr;
  // The trail's last entries (the steps still open) go to the local store first; the forwarder's last
  // pass then takes them to the server.
  audit_.reset();
  audit_forwarder_.reset();
  if (controller_) controller_->SaveAll();
  if (settings_.database.configured()) ProzessZustand().INI_Daten_Speicher.reset();
}

// Closing the descriptor releases the lock. A negative value means the file was never opened.
Runtime::LockFile::~LockFile() {
  if (fd >= 0) ::close(fd);
}

// The error log is skipped while reports_ is not built yet, so early messages reach standard error
// alone.
void Runtime::Note(const std::string& text) {
  std::cerr << "tolvaric-runtime: " << text << std::endl;
  if (reports_) reports_->Note(text);
}

// Has to come before CreateInstance if missing footer pictures are to be reported as well: the
// check is attached to an instance when it is created, and only when this flag is set by then.
void Runtime::ReportOnStandardError() {
  report_on_standard_error_ = true;
  reports_->on_report = [](const ReportRecord& r) {
    std::cerr << "tolvaric-runtime: report: " << ReportLine(r) << std::endl;
  };
}

// Tries to load the picture just to learn whether it can be loaded. A name that fails is
// remembered and reported once, however often the control sends it; one that loads is not
// remembered and is tried again the next time.
void Runtime::CheckKeyPicture(int key, const std::string& name) {
  if (name.empty() || key_pictures_reported_.count(name)) return;
  std::string problem;
  try {
    platform_->LoadPicture(file_names_->Resolve(name));
    return;
  } catch (const Fehler& e) {
    problem = e.Beschreibung + " (" + std::to_string(e.Nummer) + ")";
  } catch (const std::exception& e) {
    problem = e.what();
  }
  key_pictures_reported_.insert(name);
  Note("footer key " + std::to_string(key) + ": picture '" + name + "' cannot be loaded: " + problem);
}

Tolvaric* Runtime::Control(const std::string& instance) {
  auto it = instances_.find(instance);
  return it == instances_.end() ? nullptr : it->second.control.get();
}

// PLC links win over the controller's, so a designation present in both is served by the PLC.
MachineLink* Runtime::Link(const std::string& designation) {
  for (auto& plc : plcs_)
    if (plc->Designation() == designation) return plc.get();
  return controller_->Link(designation);
}

// Gives JSON null for a machine without a link, and a null error for a link that has none to tell.
Json Runtime::LinkState(const std::string& designation) {
  MachineLink* link = Link(designation);
  if (!link) return nullptr;
  LinkStatus status = link->Status();
  return Json{{"state", StateName(status.state)},
              {"error", status.error.empty() ? Json(nullptr) : Json(status.error)}};
}

// An overlong line is answered here without touching any instance, and the link news is not taken
// for it.
std::string Runtime::Handle(const LineSplitter::Line& line, bool* quit) {
  if (!line.too_long) return Handle(line.text, quit);
  return Dump(Json{{"ok", false}, {"error", TooLong()}});
}

// The poll after the controller differs from the one before it only in its argument. The plant is
// refreshed last, so it sees the values this cycle produced.
void Runtime::Cycle() {
  audit_->Poll();  // a step whose time is up is decided before the controller could still take it
  controller_->Cycle();
  audit_->Poll(true);
  PlantNews();
}

void Runtime::SetInstanceUser(const std::string& instance, const std::string& name) {
  audit_->SetUser(instance, name);
}

std::string Runtime::InstanceUser(const std::string& instance) const {
  return audit_->User(instance);
}

void Runtime::RecordRefused(const std::string& instance, const std::string& what, const std::string& why) {
  audit_->Refused(instance, what, why);
}

std::optional<std::string> Runtime::Warning(const std::string& instance) const {
  return audit_->Warning(instance);
}

std::vector<Phrase> Runtime::WarningPhrases(const std::string& instance) const {
  return audit_->WarningPhrases(instance);
}

uint64_t Runtime::WarningsChanged() const {
  return audit_->WarningsChanged();
}

void Runtime::AcknowledgeWarning(const std::string& instance) {
  audit_->AcknowledgeWarning(instance);
}

// Runs after each command and each operator event, failed ones included. The steps build on one
// another: the recipe may add writes, Settle closes the audit entries of the event and those
// writes together, Sync comes before the answer goes out, and the plant sees the result. Timer
// events do not come this way; they only settle the trail.
void Runtime::AfterControlEvent() {
  // A recipe's load takes its next page when the event showed it (as entries of the operator, recorded
  // with the event's own).
  if (recipes_) recipes_->Continue();
  audit_->Settle();
  audit_->Poll();
  // The answer that follows acknowledges the event's writes: they must survive a power cut from here on.
  if (controller_) controller_->Sync();
  PlantNews();
}

// Answers one command line and turns every standard exception and every Fehler into an error
// answer, so a faulty command does not end the loop. Length and nesting are checked on the raw
// text, before the parser sees it.
std::string Runtime::Handle(const std::string& line, bool* quit) {
  ReleaseMemoryIfDue();
  Json answer;
  LinkNews(false);
  try {
    if (line.size() > kLineMax) throw CommandError(TooLong());
    if (JsonNesting(line) > kJsonDepthMax)
      throw CommandError("the line is nested too deep (arrays and objects at most " +
                         std::to_string(kJsonDepthMax) + " deep); it is ignored");
    Json command;
    try {
      command = Json::parse(line);
    } catch (const Json::parse_error& e) {
      throw CommandError(std::string("malformed JSON: ") + e.what());
    }
    answer = Dispatch(command, quit);
  } catch (const CommandError& e) {
    answer = Json{{"ok", false}, {"error", e.what()}};
    if (e.reason) answer["reason"] = Json{{"name", e.reason->name}, {"args", e.reason->args}};
  } catch (const Fehler& f) {
    answer = Json{{"ok", false}, {"error", f.Beschreibung + " (" + std::to_string(f.Nummer) + ")"}};
  } catch (const std::exception& e) {
    answer = Json{{"ok", false}, {"error", e.what()}};
  }
  // Runs after a refused command too, because the command may have written something before it
  // failed.
  AfterControlEvent();
  // The call logs of the children only feed the events; keep them from growing.
  for (auto& [name, in] : instances_) in.host->log.Clear();
  return Dump(answer);
}

// The flag is set when a long 'log' answer is built, and it is acted on at the next command, event
// or tick. Trimming at once would find the memory still occupied by that answer.
void Runtime::ReleaseMemoryIfDue() {
  if (!release_memory_) return;
  release_memory_ = false;
  ReturnFreedMemory();
}

// Finds the instance a command is meant for, "1" when it names none. It relies on Dispatch having
// checked that "instance" is a string. A terminated instance still answers 'state', because its
// control object stays until the instance is replaced.
Runtime::Instance& Runtime::Created(const Json& command, const std::string& cmd) {
  std::string name = command.contains("instance") ? command["instance"].get<std::string>() : "1";
  auto it = instances_.find(name);
  if (it == instances_.end() || !it->second.control)
    throw CommandError("'" + cmd + "' addresses control instance " + name +
                       ", which is not created yet; send {\"cmd\":\"create\"} first");
  if (it->second.terminated && cmd != "state")
    throw CommandError("control instance " + name + " is terminated; only 'state' and 'create' reach it");
  return it->second;
}

// Tests the form of the command first, then the commands that need no control, then the recipe and
// control commands, which go through Created. Success is the returned object; anything wrong is
// thrown and becomes the answer in Handle. Only the child form of 'fail' asks for a created
// instance among the first group.
Json Runtime::Dispatch(const Json& command, bool* quit) {
  if (!command.is_object()) throw CommandError("a command is a JSON object such as {\"cmd\":\"state\"}");
  if (!command.contains("cmd") || !command["cmd"].is_string())
    throw CommandError("the command has no \"cmd\" string");
  if (command.contains("instance")) {
    const Json& i = command["instance"];
    if (!(i.is_string() && !i.get<std::string>().empty()))
      throw CommandError("field 'instance' must be a non-empty string");
  }
  std::string cmd = command["cmd"].get<std::string>();
  std::string instance = command.contains("instance") ? command["instance"].get<std::string>() : "1";
  CurrentInstance current(*this, instance);

  // Commands that work at any time.
  if (cmd == "set") {
    Fields f(command, cmd, {"var", "value", "type"});
    std::optional<std::string> type;
    if (f.Has("type")) type = f.Text("type");
    Variant value;
    try {
      value = FromJson(f.Need("value"));
    } catch (const std::invalid_argument& e) {
      throw CommandError(e.what());
    }
    variables_->Set(f.Text("var"), value, type);
    return Ok();
  }
  if (cmd == "get") {
    Fields f(command, cmd, {"var"});
    std::string name = f.Text("var");
    auto value = variables_->Find(name);
    if (!value) throw CommandError("unknown variable '" + name + "'");
    Json a = Ok();
    a["value"] = ToJson(*value);
    return a;
  }
  if (cmd == "fail") return HandleFail(command);
  if (cmd == "screens") {
    Fields f(command, cmd, {});
    if (!screens_report) throw CommandError("no screens are served here (they are served by 'serve')");
    Json a = Ok();
    a["screens"] = screens_report();
    return a;
  }
  if (cmd == "warning") {
    Fields f(command, cmd, {});
    Json a = Ok();
    audit_->Flush();  // a failure to record what came before is among the warnings
    auto w = audit_->Warning(instance);
    a["warning"] = w ? Json(*w) : Json(nullptr);
    return a;
  }
  if (cmd == "ack_warning") {
    Fields f(command, cmd, {});
    audit_->AcknowledgeWarning(instance);
    return Ok();
  }
  if (cmd == "user") {
    Fields f(command, cmd, {"name"});
    audit_->SetUser(instance, f.Text("name"));
    Json a = Ok();
    a["user"] = audit_->User(instance);
    return a;
  }
  if (cmd == "audit") {
    Fields f(command, cmd, {"machine", "variable", "user", "from", "to", "page", "per_page"});
    // The filter is handed on as texts, so whole numbers are turned into text: a page sent as 2 or
    // as "2" gives the same query, while 1.5, true and null are refused.
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : command.items()) {
      if (key == "cmd" || key == "instance") continue;
      if (value.is_string())
        fields[key] = value.get<std::string>();
      else if (value.is_number_integer())
        fields[key] = std::to_string(value.get<long long>());
      else
        throw CommandError("field '" + key + "' must be a string or a whole number");
    }
    try {
      Json a = Ok();
      a.update(audit::ToJson(audit_->Query(audit::FilterFrom(fields))));
      return a;
    } catch (const std::invalid_argument& e) {
      throw CommandError(e.what());
    }
  }
  if (cmd == "plant") {
    // The plant's namespace: {"online","error","refused":[texts]}; with "wait" (milliseconds) first until
    // everything known at the call is published ("published": false when the time ran out).
    Fields f(command, cmd, {"wait"});
    if (!plant_) throw CommandError("no [Plant] in the settings");
    Json a = Ok();
    PlantNews();
    // Waits on the calling thread for up to 600000 ms, which is ten minutes. No cycle, tick or
    // other command is served in the meantime.
    if (f.Has("wait"))
      a["published"] = plant_->Publisher().WaitPublished(std::chrono::milliseconds(f.Int("wait", 0, 600000)));
    a["online"] = plant_->Publisher().Online();
    a["error"] = plant_->Publisher().LastError();
    a["refused"] = plant_->Publisher().TakeRefusals();
    return a;
  }
  if (cmd == "permission") {
    Fields f(command, cmd, {"value"});
    file_names_->SetEntryPermission(static_cast<int16_t>(f.Int("value", INT16_MIN, INT16_MAX)));
    return Ok();
  }
  if (cmd == "log") {
    Fields f(command, cmd, {});
    size_t dropped = 0;
    Json a = Ok();
    a["events"] = events_.Take(&dropped);
    if (dropped) a["dropped"] = dropped;
    // A long queue taken: once its answer is written and gone, the next command or tick gives the memory
    // back to the system.
    release_memory_ = a["events"].size() >= kReleaseAfterEvents;
    return a;
  }
  if (cmd == "quit") {
    Fields f(command, cmd, {});
    if (quit) *quit = true;
    return Ok();
  }
  if (cmd == "cycle") {
    Fields f(command, cmd, {"count"});
    long count = f.Has("count") ? f.Int("count", 1, 100000) : 1;
    // The cycles run back to back without regard to the cycle time, and the answer comes after the
    // last of them.
    for (long i = 0; i < count; ++i) Cycle();
    return Ok();
  }
  if (cmd == "text") {
    Fields f(command, cmd, {"key"});
    Json a = Ok();
    a["text"] = texts_.Lookup(f.Text("key"));
    return a;
  }
  if (cmd == "language") {
    Fields f(command, cmd, {"value"});
    // Without a value the command only tells the current language and the choice.
    if (f.Has("value") && !texts_.Select(f.Text("value")))
      throw CommandError("language '" + f.Text("value") + "' has no texts file");
    Json a = Ok();
    a["language"] = texts_.Current();
    a["languages"] = texts_.Languages();
    return a;
  }
  if (cmd == "picture") {
    Fields f(command, cmd, {"name"});
    PictureFile picture;
    try {
      picture = LoadPicture(f.Text("name"));
    } catch (const std::runtime_error& e) {
      throw CommandError(e.what());
    }
    Json a = Ok();
    a["path"] = picture.path;
    a["format"] = picture.format;
    a["width"] = picture.width;
    a["height"] = picture.height;
    a["display"] = picture.display;
    return a;
  }
  if (cmd == "create") {
    Fields f(command, cmd, {});
    auto it = instances_.find(instance);
    // A terminated instance may be created again under its name; CreateInstance removes the old
    // one first. One that is still alive has to be terminated before.
    if (it != instances_.end() && !it->second.terminated)
      throw CommandError("control instance " + instance + " exists already");
    CreateInstance(instance, nullptr, "");
    return Ok();
  }

  // True for every command that starts with "recipe". An unknown one of these is refused at the
  // end of HandleRecipe, after the instance was found.
  if (cmd.rfind("recipe", 0) == 0) {
    Created(command, cmd);
    return HandleRecipe(instance, cmd, command);
  }

  static const std::set<std::string> kControlCommands = {
      "show",  "resize", "terminate", "call",      "tick",       "press",
      "focus", "key",    "mask",      "mask_done", "definition", "definition_lost_focus",
      "state"};
  // Checked before Created, so a misspelt command is reported as unknown even when no instance
  // exists.
  if (!kControlCommands.count(cmd)) throw CommandError("unknown command '" + cmd + "'");
  Instance& in = Created(command, cmd);
  Tolvaric& c = *in.control;
  InstanceHost& h = *in.host;

  if (cmd == "show") {
    Fields f(command, cmd, {});
    c.UserControl_Show();
    return Ok();
  }
  if (cmd == "resize") {
    Fields f(command, cmd, {"width", "height"});
    double w = f.Number("width"), h2 = f.Number("height");
    // The new size has to be in the properties before the event is raised, since the event carries
    // no size of its own.
    h.surface->props.Put("Width", w);
    h.surface->props.Put("Height", h2);
    c.UserControl_Resize();
    return Ok();
  }
  if (cmd == "terminate") {
    Fields f(command, cmd, {});
    c.UserControl_Terminate();
    // Set after the handler returned. From now on commands other than 'state' and 'create' are
    // refused for this instance, and its timer gets no more ticks.
    in.terminated = true;
    return Ok();
  }
  if (cmd == "call") return HandleCall(in, command);
  if (cmd == "tick") {
    Fields f(command, cmd, {});
    // A tick reaches the control only while its timer is enabled, and "delivered" says whether it
    // did. The schedule kept by DeliverTicks is not moved by it.
    bool enabled = h.timer->props.Raw("Enabled").RohBool();
    if (enabled) c.TimerZyklus_Timer();
    Json a = Ok();
    a["delivered"] = enabled;
    return a;
  }
  if (cmd == "press") return HandlePress(in, command);
  if (cmd == "focus") {
    Fields f(command, cmd, {"index"});
    c.Wert_GotFocus(static_cast<int16_t>(f.Int("index", 21, 52)));
    return Ok();
  }
  if (cmd == "key") {
    Fields f(command, cmd, {"index", "force"});
    bool delivered = KeyEvent(in, static_cast<int>(f.Int("index", 1, 11)), f.Flag("force"));
    Json a = Ok();
    a["delivered"] = delivered;
    return a;
  }
  if (cmd == "mask") {
    Fields f(command, cmd, {"value"});
    Variant value;
    try {
      value = FromJson(f.Need("value"));
    } catch (const std::invalid_argument& e) {
      throw CommandError(e.what());
    }
    std::string why;
    host::memory::Refusal reason;
    // The reason travels in the exception and appears in the answer beside the error text.
    if (!MaskEvent(instance, in, value, &why, &reason)) throw CommandError("entry refused: " + why, reason);
    return Ok();
  }
  if (cmd == "mask_done") {
    Fields f(command, cmd, {});
    Json a = Ok();
    a["delivered"] = MaskDoneEvent(in);
    return a;
  }
  if (cmd == "definition") {
    Fields f(command, cmd, {"min", "max", "pass"});
    std::string why;
    host::memory::Refusal reason;
    if (!DefinitionEvent(instance, in, f.Number("min"), f.Number("max"),
                         static_cast<int16_t>(f.Int("pass", INT16_MIN, INT16_MAX)), &why, &reason))
      throw CommandError("definition refused: " + why, reason);
    return Ok();
  }
  if (cmd == "definition_lost_focus") {
    Fields f(command, cmd, {});
    // The property is changed first, so that the handler finds the focus already gone.
    h.definition->props.Put("HasFocus", false);
    c.IniEingabe_LostFocus();
    return Ok();
  }
  // Only 'state' is left here. A name added to kControlCommands without a branch above would be
  // answered with the state as well.
  Fields f(command, cmd, {});
  return State(in);
}

// Sets or lifts an artificial failure. With "var" it applies to the shared process variable and
// needs no control; with "child" it applies to one property in the host of the addressed instance.
Json Runtime::HandleFail(const Json& command) {
  if (command.contains("var")) {
    Fields f(command, "fail", {"var", "on"});
    auto [r, w] = Direction(f.Text("on"));
    variables_->Fail(f.Text("var"), r, w);
    return Ok();
  }
  if (!command.contains("child")) throw CommandError("command 'fail' needs the field 'var' or 'child'");
  Fields f(command, "fail", {"child", "index", "property", "on"});
  std::optional<long> index;
  // The wide range only makes the number fit; ChildTarget applies the range that belongs to the
  // child.
  if (f.Has("index")) index = f.Int("index", INT16_MIN, INT16_MAX);
  std::string kind = f.Text("child");
  FailTarget t = ChildTarget(kind, index, f.Text("property"));
  auto [r, w] = Direction(f.Text("on"));
  Instance& in = Created(command, "fail");
  // "none" asks for neither side and removes the rule instead of adding one that matches nothing.
  if (!r && !w)
    in.host->log.Heal(t.object, t.property, t.key);
  else
    in.host->log.Fail(
        t.object, t.property, r, w,
        Fehler(fehlernummer::UngueltigerAufruf, StandardBeschreibung(fehlernummer::UngueltigerAufruf), kind),
        t.key);
  return Ok();
}

// Calls a method of the control by name. The arguments are checked before the method runs, so a
// refused call leaves the control untouched.
Json Runtime::HandleCall(Instance& in, const Json& command) {
  Fields f(command, "call", {"method", "args"});
  std::string method = f.Text("method");
  Json args = f.Has("args") ? f.Need("args") : Json::array();
  if (!args.is_array()) throw CommandError("field 'args' must be an array");
  Tolvaric& c = *in.control;
  auto no_args = [&] {
    if (!args.empty()) throw CommandError("method '" + method + "' takes no arguments");
  };
  // Numbers are accepted as truth values: 0 is false, and any other number, such as -1 or 0.5, is
  // true.
  auto flag = [&]() -> bool {
    if (args.size() != 1) throw CommandError("method '" + method + "' takes one Boolean argument");
    const Json& a = args[0];
    if (a.is_boolean()) return a.get<bool>();
    if (a.is_number()) return a.get<double>() != 0;
    throw CommandError("the argument of '" + method + "' must be true, false or a number");
  };
  if (method == "FußzeileFreigabe") {
    c.FußzeileFreigabe(flag());
  } else if (method == "IniLesen") {
    no_args();
    c.IniLesen();
  } else if (method == "IniSchreiben") {
    no_args();
    c.IniSchreiben();
  } else if (method == "EingabeDarstellen") {
    c.EingabeDarstellen(flag());
  } else if (method == "WerteLesen") {
    c.WerteLesen(flag());
  } else if (method == "WerteSchreiben") {
    no_args();
    c.WerteSchreiben();
  } else if (method == "SeiteWechseln") {
    no_args();
    c.SeiteWechseln();
  } else {
    throw CommandError(
        "unknown method '" + method +
        "' (FußzeileFreigabe, IniLesen, IniSchreiben, EingabeDarstellen, WerteLesen, WerteSchreiben, "
        "SeiteWechseln)");
  }
  return Ok();
}

// A recipe file named by a command: an absolute name, or one relative to the project folder.
std::string Runtime::RecipeFile(const std::string& name) const {
  // An absolute name is used as it stands and may point outside the project folder; a name such as
  // export/a.csv is joined to the folder.
  if (name.empty()) throw CommandError("no file name");
  std::filesystem::path p(name);
  return p.is_absolute() ? name : (std::filesystem::path(project_) / p).string();
}

// recipes, recipe_save, recipe_delete, recipe_compare, recipe_load, recipe_export, recipe_import: the
// recipes of the machine the instance shows. A refusal or a store failure is the command's error; nothing
// changed then.
Json Runtime::HandleRecipe(const std::string& instance, const std::string& cmd, const Json& command) {
  // Each branch checks its own fields before it touches the book. The exceptions of the book are
  // translated in one place, at the end.
  recipes::RecipeBook& book = *recipes_;
  try {
    if (cmd == "recipes") {
      Fields f(command, cmd, {"filter"});
      Json a = Ok();
      a["machine_type"] = book.MachineType(instance);
      a["recipes"] = recipes::RecipeListJson(book.List(instance, f.Has("filter") ? f.Text("filter") : ""));
      return a;
    }
    if (cmd == "recipe_save") {
      Fields f(command, cmd, {"name", "overwrite"});
      book.Save(instance, f.Text("name"), f.Flag("overwrite"));
      return Ok();
    }
    if (cmd == "recipe_delete") {
      Fields f(command, cmd, {"name"});
      book.Delete(instance, f.Text("name"));
      return Ok();
    }
    if (cmd == "recipe_compare") {
      Fields f(command, cmd, {"name"});
      Json a = Ok();
      a.update(recipes::RecipeComparisonJson(book.Compare(instance, f.Text("name"))));
      return a;
    }
    if (cmd == "recipe_load") {
      Fields f(command, cmd, {"name"});
      Json a = Ok();
      a.update(recipes::RecipeLoadJson(book.Load(instance, f.Text("name"))));
      return a;
    }
    if (cmd == "recipe_progress") {
      Fields f(command, cmd, {});
      Json a = Ok();
      auto progress = book.Progress(instance);
      a["load"] = progress ? recipes::RecipeLoadJson(*progress) : Json(nullptr);
      return a;
    }
    if (cmd == "recipe_export") {
      Fields f(command, cmd, {"file"});
      const std::string csv = book.Export(instance);
      Json a = Ok();
      // Without a file the CSV text itself is part of the answer and nothing is written to disk.
      if (!f.Has("file")) {
        a["csv"] = csv;
        return a;
      }
      const std::string path = RecipeFile(f.Text("file"));
      // Written beside and renamed: a failed export leaves an older file of that name whole.
      const std::string part = path + ".part";
      {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (out) out << csv;
        if (!out || !out.flush()) {
          std::filesystem::remove(part);
          throw CommandError("cannot write '" + path + "': " + std::strerror(errno));
        }
      }
      // The stream was closed by the end of the block above, so the rename moves a complete file.
      // The part file lies in the same folder, so the rename does not have to cross file systems.
      std::error_code ec;
      std::filesystem::rename(part, path, ec);
      if (ec) {
        std::filesystem::remove(part);
        throw CommandError("cannot write '" + path + "': " + ec.message());
      }
      a["file"] = path;
      return a;
    }
    if (cmd == "recipe_import") {
      Fields f(command, cmd, {"file", "csv", "encoding", "overwrite"});
      // The two answers are equal when both fields are given or neither is, and both cases are
      // refused.
      if (f.Has("file") == f.Has("csv")) throw CommandError("recipe_import takes either 'file' or 'csv'");
      tools::CsvEncoding encoding = tools::CsvEncoding::Utf8;
      if (f.Has("encoding")) {
        auto named = tools::EncodingNamed(f.Text("encoding"));
        if (!named)
          throw CommandError("unknown encoding '" + f.Text("encoding") + "' (utf-8 or windows-1252)");
        encoding = *named;
      }
      // The source is kept only for the error message, which names the file or the CSV text
      // together with the position or fault the CSV reader reports.
      std::string text, source = "the CSV text";
      if (f.Has("csv")) {
        text = f.Text("csv");
      } else {
        source = RecipeFile(f.Text("file"));
        std::ifstream in(source, std::ios::binary);
        if (!in) throw CommandError("cannot read '" + source + "': " + std::strerror(errno));
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      Json a = Ok();
      try {
        a["imported"] = book.Import(instance, text, encoding, f.Flag("overwrite"));
      } catch (const tools::CsvError& e) {
        throw CommandError(source + ", " + e.what() + "; nothing imported");
      }
      return a;
    }
  } catch (const recipes::RecipeExists& e) {
    // Returned rather than thrown, because a CommandError has no place for "exists". With this
    // field a caller can tell a name already taken from other refusals and send the command again
    // with "overwrite".
    Json a{{"ok", false}, {"error", e.what()}, {"exists", true}};
    return a;
  } catch (const recipes::RecipeError& e) {
    throw CommandError(e.what());
  } catch (const recipes::RecipeRefused& e) {
    throw CommandError(e.what());
  }
  // Reached by commands that begin with "recipe" but match no branch.
  throw CommandError("unknown command '" + cmd + "'");
}

// Checks child and index with the ranges that belong to each kind, then leaves it to PressEvent
// whether the press arrives. A child that can not be pressed is no error; the answer says
// "delivered": false.
Json Runtime::HandlePress(Instance& in, const Json& command) {
  Fields f(command, "press", {"child", "index", "force"});
  std::string kind = f.Text("child");
  bool force = f.Flag("force");
  using Child = ControlInstance::Child;
  bool delivered = false;
  if (kind == "Wert")
    delivered = PressEvent(in, Child::Wert, static_cast<int>(f.Int("index", 21, 52)), force);
  else if (kind == "Beschriftung")
    delivered = PressEvent(in, Child::Beschriftung, static_cast<int>(f.Int("index", 1, 32)), force);
  else if (kind == "Schalter")
    delivered = PressEvent(in, Child::Schalter, static_cast<int>(f.Int("index", 1, 16)), force);
  else
    throw CommandError("field 'child' of 'press' must be \"Wert\", \"Beschriftung\" or \"Schalter\"");
  Json a = Ok();
  a["delivered"] = delivered;
  return a;
}

// Shared by the 'press' command and the screens. It tests the index itself, because a screen's
// press comes here without the range check of the command. Without force a press arrives only
// where an operator could make it: boxes and switches have to be visible and enabled, labels
// visible. Returns whether the handler was called.
bool Runtime::PressEvent(Instance& in, ControlInstance::Child child, int index, bool force) {
  InstanceHost& h = *in.host;
  Tolvaric& c = *in.control;
  switch (child) {
    case ControlInstance::Child::Wert: {
      if (index < 21 || index > 52) return false;
      auto& p = h.boxes[index]->props;
      if (!force && !(p.Raw("Visible").RohBool() && p.Raw("Enabled").RohBool())) return false;
      c.Wert_MouseDown(static_cast<int16_t>(index));
      return true;
    }
    case ControlInstance::Child::Beschriftung:
      if (index < 1 || index > 32) return false;
      if (!force && !h.labels[index]->props.Raw("Visible").RohBool()) return false;
      c.Beschriftung_MouseDown(static_cast<int16_t>(index));
      return true;
    case ControlInstance::Child::Schalter: {
      if (index < 1 || index > 16) return false;
      auto& p = h.switches[index]->props;
      if (!force && !(p.Raw("Visible").RohBool() && p.Raw("Enabled").RohBool())) return false;
      c.Schalter_SchalterGedrückt(static_cast<int16_t>(index));
      return true;
    }
  }
  return false;
}

// As with a press, a disabled key swallows the click unless force is set. The range test also
// guards the footer lookup, so it has to stay in front.
bool Runtime::KeyEvent(Instance& in, int key, bool force) {
  if (key < 1 || key > 11) return false;
  if (!force && !in.host->footer->key(key).enabled) return false;
  in.control->Fußzeile_TasteClick(static_cast<int16_t>(key));
  return true;
}

// Shared by the 'mask' command and the screens. A refusal is put on the audit trail with the
// entered value. The text behind why is read for that, so why must point to a string.
bool Runtime::MaskEvent(const std::string& instance, Instance& in, const Variant& value, std::string* why,
                        host::memory::Refusal* reason) {
  // An accepted entry raises the mask's change event.
  if (in.host->mask->Enter(value, why, reason)) return true;
  audit_->Refused(instance, "value entry " + Dump(ToJson(value)), *why);
  return false;
}

bool Runtime::MaskDoneEvent(Instance& in) {
  // Read before Finish, which may change the property; the result says whether there was an open
  // mask to finish.
  bool open = in.host->mask->props.Raw("Active").RohBool();
  in.host->mask->Finish();  // raises the finished event while the mask is open
  return open;
}

// Works like MaskEvent for the definition input. A refusal is recorded without the values, and why
// must point to a string here too.
bool Runtime::DefinitionEvent(const std::string& instance, Instance& in, double min, double max, int16_t pass,
                              std::string* why, host::memory::Refusal* reason) {
  // A taken definition raises the finished event.
  if (in.host->definition->Take(min, max, pass, why, reason)) return true;
  audit_->Refused(instance, "definition entry", *why);
  return false;
}

// Resolves and loads a picture, and turns a Fehler of either step into a runtime_error whose text
// says which step failed. Dispatch passes that text on as the command's error.
Runtime::PictureFile Runtime::LoadPicture(const std::string& name) {
  PictureFile out;
  try {
    out.path = file_names_->Resolve(name);
  } catch (const Fehler& e) {
    throw std::runtime_error("picture name '" + name + "' is refused: " + e.Beschreibung);
  }
  host::Picture picture;
  try {
    picture = platform_->LoadPicture(out.path);
  } catch (const Fehler& e) {
    throw std::runtime_error("picture '" + out.path + "' can not be loaded: " + e.Beschreibung + " (" +
                             std::to_string(e.Nummer) + ")");
  }
  out.format = picture.format;
  out.width = picture.width;
  out.height = picture.height;
  // For a WMF the platform names a separate file to display; the other formats are displayed from
  // the file itself.
  out.display = picture.format == "wmf" ? platform_->DisplayFile(out.path) : out.path;
  return out;
}

// Wraps an event from a screen in the same steps that Handle puts around a command. The settling
// sits in a destructor, so it happens also when the event throws, and the event's result is
// computed before it runs.
template <class Event>
auto Runtime::HandleEvent(const std::string& instance, Event event) {
  ReleaseMemoryIfDue();
  LinkNews(false);
  struct Settle {
    Runtime& rt;
    ~Settle() {
      rt.AfterControlEvent();
      for (auto& [name, in] : rt.instances_) in.host->log.Clear();
    }
  } settle{*this};
  // Declared after settle and therefore destroyed before it. The settling runs outside the scope
  // of this object, just as in Handle, where Dispatch has returned by then.
  CurrentInstance current(*this, instance);
  return event();
}

// Gives an empty handle when no instance of that name has a control. A filled handle holds a bare
// pointer into the map together with the instance's alive mark, and the mark has to be checked
// before the pointer is used, because the instance may have been destroyed since.
Runtime::ControlInstance Runtime::Hosted(const std::string& name) {
  ControlInstance handle;
  auto it = instances_.find(name);
  if (it == instances_.end() || !it->second.control) return handle;
  handle.rt_ = this;
  handle.in_ = &it->second;
  handle.name_ = name;
  handle.alive_ = it->second.alive;
  return handle;
}

// Neither this nor Control checks the mark, so the caller has to make sure that the handle is
// alive.
InstanceHost& Runtime::ControlInstance::Host() const {
  return *in_->host;
}

const Tolvaric& Runtime::ControlInstance::Control() const {
  return *in_->control;
}

// Screens can not force a press: the last argument is false, so a hidden or disabled child does
// not react. An ended control gives false as well.
bool Runtime::ControlInstance::Press(Child child, int index) {
  if (!Alive() || in_->terminated) return false;
  return rt_->HandleEvent(name_, [&] { return rt_->PressEvent(*in_, child, index, false); });
}

bool Runtime::ControlInstance::Key(int key) {
  if (!Alive() || in_->terminated) return false;
  return rt_->HandleEvent(name_, [&] { return rt_->KeyEvent(*in_, key, false); });
}

bool Runtime::ControlInstance::EnterValue(const Variant& value, std::string* why,
                                          host::memory::Refusal* reason) {
  // Reported through why but not recorded on the audit trail, since the entry never reached the
  // mask.
  if (!Alive() || in_->terminated) {
    *why = "the control has ended";
    return false;
  }
  return rt_->HandleEvent(name_, [&] { return rt_->MaskEvent(name_, *in_, value, why, reason); });
}

bool Runtime::ControlInstance::FinishEntry() {
  if (!Alive() || in_->terminated) return false;
  return rt_->HandleEvent(name_, [&] { return rt_->MaskDoneEvent(*in_); });
}

// A bound that is not given keeps the value the definition input holds now. With Min 0 and Max 100
// in the input, a call with only max = 80 takes the definition 0 to 80.
bool Runtime::ControlInstance::TakeDefinition(std::optional<double> min, std::optional<double> max,
                                              int16_t pass, std::string* why, host::memory::Refusal* reason) {
  if (!Alive() || in_->terminated) {
    *why = "the control has ended";
    return false;
  }
  auto& p = in_->host->definition->props;
  double lo = min ? *min : p.Raw("Min").RohDouble();
  double hi = max ? *max : p.Raw("Max").RohDouble();
  return rt_->HandleEvent(name_,
                          [&] { return rt_->DefinitionEvent(name_, *in_, lo, hi, pass, why, reason); });
}

// Gives back the bounds and the pass value just as the input holds them, so the entry ends along
// the ordinary path of TakeDefinition without new values. It can be refused like any other
// definition.
bool Runtime::ControlInstance::CancelDefinition(std::string* why, host::memory::Refusal* reason) {
  if (!Alive() || in_->terminated) {
    *why = "the control has ended";
    return false;
  }
  auto pass = static_cast<int16_t>(in_->host->definition->props.Raw("Pass").RohGanz());
  return TakeDefinition(std::nullopt, std::nullopt, pass, why, reason);
}

void Runtime::ControlInstance::Show() {
  if (!Alive() || in_->terminated) return;
  rt_->HandleEvent(name_, [&] { in_->control->UserControl_Show(); });
}

// True while the operator has something unfinished: changed values, a confirmation in progress, an
// open mask or an open definition input.
bool Runtime::ControlInstance::Pending() const {
  if (!Alive()) return false;
  const Tolvaric& c = *in_->control;
  InstanceHost& h = *in_->host;
  return c.WerteGeaendert || c.OkEscAktiv || h.mask->props.Raw("Active").RohBool() ||
         h.definition->props.Raw("Active").RohBool();
}

// Returns a reference, so an ended control needs a string that outlives the call. The reference to
// a living control's name is valid only as long as that control.
const std::string& Runtime::ControlInstance::Machine() const {
  static const std::string kNone;
  return Alive() ? in_->control->MaschinenName : kNone;
}

int Runtime::ControlInstance::Page() const {
  return Alive() ? in_->control->Seite : 0;
}

bool Runtime::ControlInstance::IsSetpoint(int box) const {
  // The page marks an input box by its frame colour when it builds the page.
  constexpr int32_t kInputFrame = 0x808080;
  if (!Alive() || box < 21 || box > 52) return false;
  // Raw reads the stored colour directly. A box given another frame colour after the page was
  // built would no longer count as a setpoint here.
  return in_->host->boxes[box]->props.Raw("FrameColour").RohGanz() == kInputFrame;
}

bool Runtime::ControlInstance::KeyEnabled(int key) const {
  // The order of the tests counts: the handle and the range have to be checked before the footer
  // is asked.
  return Alive() && key >= 1 && key <= 11 && in_->host->footer->key(key).enabled;
}

// Builds the host, puts the audit trail between control and services, creates the control and
// connects the events of its mask and definition input. An existing instance of the same name is
// ended first. The instance enters the map only as the last step, so a failure on the way leaves
// none behind.
void Runtime::CreateInstance(const std::string& name, host::VariableService* variables,
                             const std::string& language) {
  DestroyInstance(name);
  CurrentInstance current(*this, name);
  Instance in;
  in.host = std::make_unique<InstanceHost>(
      SharedServices{*variables_, *file_names_, *platform_, *reports_, texts_, events_}, language);
  // Looks the control up at each call, because it does not exist yet when the trail's wrappers are
  // made. Calls the control makes while it is being constructed find no entry of this name and get
  // machine 0.
  auto machine = [this, name] {
    Tolvaric* c = Control(name);
    return c ? static_cast<int>(c->Maschine) : 0;
  };
  // The audit trail sees what the control does, through a screen's own variables when it has them.
  in.host->variables_through = audit_->VariablesOf(
      name, variables ? *variables : static_cast<host::VariableService&>(*variables_), machine);
  in.host->file_names_through = audit_->FileNamesOf(name, *file_names_, machine);
  in.control = std::make_unique<Tolvaric>(*in.host, ProzessZustand());
  // The callbacks keep this bare pointer. It stays valid when the instance is moved into the map,
  // since the move hands over the unique_ptr and not the control, and the host that owns the
  // callbacks lives longer than the control but raises no events after it.
  Tolvaric* c = in.control.get();
  in.host->mask->on_change = [c] { c->Eingabemaske_EingabeAenderung(); };
  in.host->mask->on_finished = [c] { c->Eingabemaske_Eingabefertig(); };
  in.host->definition->on_finished = [c] { c->IniEingabe_EingabeFertig(); };
  if (report_on_standard_error_)
    in.host->on_key_picture = [this](int key, const std::string& name) { CheckKeyPicture(key, name); };
  in.host->log.Clear();
  // The timer's two properties are looked up once and kept as pointers, because DeliverTicks reads
  // them on every pass of the loop. They point into the host on the heap, so moving the instance
  // does not disturb them.
  in.timer_enabled = &in.host->timer->props.Raw("Enabled");
  in.timer_interval = &in.host->timer->props.Raw("Interval");
  instances_.emplace(name, std::move(in));
}

// Lets the control run its terminate handler unless it did so already, then removes the control
// while its host is still there. An unknown name is ignored.
void Runtime::DestroyInstance(const std::string& name) {
  auto it = instances_.find(name);
  if (it == instances_.end()) return;
  CurrentInstance current(*this, name);
  if (it->second.control && !it->second.terminated) it->second.control->UserControl_Terminate();
  it->second.control.reset();
  instances_.erase(it);
}

// Null when no instance of that name has a control. A terminated instance still has its host and
// is found.
InstanceHost* Runtime::HostOf(const std::string& name) {
  auto it = instances_.find(name);
  return it == instances_.end() || !it->second.control ? nullptr : it->second.host.get();
}

Json Runtime::StateOf(const std::string& name) {
  auto it = instances_.find(name);
  if (it == instances_.end() || !it->second.control) return nullptr;
  return State(it->second);
}

// Delivers the ticks that are due and returns the time of the next one, or nothing when no timer
// runs, so the loop knows how long it may sleep. A timer is armed on the first pass that finds it
// enabled, and its first tick comes one full interval later. A paused instance keeps its old time;
// if that has passed when the pause ends, it gets a single tick.
std::optional<Runtime::Clock::time_point> Runtime::DeliverTicks(
    Clock::time_point now, const std::function<bool(const std::string&)>& paused) {
  ReleaseMemoryIfDue();
  std::optional<Clock::time_point> next;
  auto ticking = [&](const std::string& name, const Instance& in) {
    return in.control && !in.terminated && !(paused && paused(name)) && in.timer_enabled->RohBool();
  };
  bool any_due = false;
  // Finds out first whether a tick is really due. Only then may others join it early in the second
  // pass; without this test a timer close to its time would fire ahead of it on any wake-up.
  for (auto& [name, in] : instances_)
    if (in.timer_armed && now >= in.next_tick && ticking(name, in)) {
      any_due = true;
      break;
    }
  for (auto& [name, in] : instances_) {
    if (!in.control || in.terminated || (paused && paused(name))) continue;
    if (!in.timer_enabled->RohBool()) {
      // Forgets the schedule, so a timer switched on again starts with a full interval and not
      // with a time from before.
      in.timer_armed = false;
      continue;
    }
    // An interval of zero or less becomes 1 ms, which keeps the next tick ahead of now.
    auto interval = std::chrono::milliseconds(std::max<int32_t>(1, in.timer_interval->RohGanz()));
    // How early a tick may come to join another: a tenth of the interval, at most 20 ms. An
    // interval of 100 ms allows 10 ms, one of 500 ms allows 20 ms.
    auto share = std::min<Clock::duration>(interval / 10, std::chrono::milliseconds(20));
    if (!in.timer_armed) {
      in.timer_armed = true;
      in.next_tick = now + interval;
    } else if (now >= in.next_tick || (any_due && in.next_tick - now <= share)) {
      // A tick pulled forward counts its interval from now, so the timers stay together. With two
      // timers of 500 ms, due at 1000 and 1015, both are served at 1000 and both are next due at
      // 1500. A tick on time or late counts from its due time instead, so small delays do not add
      // up.
      bool early = now < in.next_tick;
      CurrentInstance current(*this, name);
      in.control->TimerZyklus_Timer();
      if (on_tick) on_tick(name);
      audit_->Settle();
      in.host->log.Clear();
      in.next_tick = early ? now + interval : in.next_tick + interval;
      if (in.next_tick <= now) in.next_tick = now + interval;  // fell behind: no burst of ticks
    }
    // Looks at the time after it was moved on, so the instance just served counts with its next
    // tick.
    if (in.timer_armed && (!next || in.next_tick < *next)) next = in.next_tick;
  }
  return next;
}

}  // namespace tolvaric::runtime
