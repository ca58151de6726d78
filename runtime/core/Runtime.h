#pragma once
// The HMI runtime: one project folder loaded, its services, the simulated controller and the hosted
// control instances, driven by JSON commands (one object per line in, one per line out).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/Tolvaric.h"
#include "runtime/LineSplitter.h"
#include "runtime/ScreenTexts.h"
#include "runtime/Settings.h"
#include "runtime/audit/AuditForwarder.h"
#include "runtime/audit/AuditTrail.h"
#include "runtime/core/InstanceHost.h"
#include "runtime/plant/MqttSession.h"
#include "runtime/plant/PlantRoom.h"
#include "runtime/plc/Controller.h"
#include "runtime/plc/ModbusLink.h"
#include "runtime/plc/MqttLink.h"
#include "runtime/recipes/RecipeBook.h"

namespace tolvaric::runtime {

// The runtime cannot start: the message names the file and what is wrong with it.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RuntimeOptions {
  std::string project;
  std::string state;              // "" = the default state folder of the project
  bool settings_required = true;  // script mode: false (a project without Runtime.ini starts empty)
};

// $XDG_STATE_HOME/tolvaric/<name>-<hash> (or ~/.local/state/...): <name> is the project folder's name, the
// hash of its full path keeps two projects of the same name apart.
std::string DefaultStateFolder(const std::string& project);

class Runtime {
 private:
  struct Instance;

 public:
  using Clock = std::chrono::steady_clock;

  // A hosted control instance as a face (a screen) holds it: the typed events and reads that the
  // automation interface's commands and the screens share. Each event runs the handler with the instance
  // marked as running, then settles what it did (the audit trail, the controller's journal, the
  // children's call logs), as a command does. A handle outlives its instance safely: Alive() is false
  // once the instance is destroyed (its screen closed, or created anew through standard input).
  class ControlInstance {
   public:
    enum class Child { Wert, Beschriftung, Schalter };
    ControlInstance() = default;
    bool Alive() const { return rt_ && !alive_.expired(); }
    const std::string& Name() const { return name_; }
    InstanceHost& Host() const;
    const Tolvaric& Control() const;

    // false: the child or key is not visible and enabled, nothing was delivered.
    bool Press(Child child, int index);
    bool Key(int key);
    // An entry into the open input mask; false: refused (`why`, recorded in the audit trail).
    bool EnterValue(const Variant& value, std::string* why, host::memory::Refusal* reason = nullptr);
    // Finishes the input mask; false when none was open.
    bool FinishEntry();
    // Takes the open definition input's values (a missing limit keeps the one shown); false: refused.
    bool TakeDefinition(std::optional<double> min, std::optional<double> max, int16_t pass, std::string* why,
                        host::memory::Refusal* reason = nullptr);
    // Finishes the definition input with the definition as it was.
    bool CancelDefinition(std::string* why, host::memory::Refusal* reason = nullptr);
    void Show();

    // Values changed and not written to the machine, the OK and ESC keys armed, or an input open.
    bool Pending() const;
    const std::string& Machine() const;  // the designation of the machine it shows
    int Page() const;
    // A visible value box of the page that shows a setpoint (an input box), not an actual value.
    bool IsSetpoint(int box) const;
    bool KeyEnabled(int key) const;

   private:
    friend class Runtime;
    Runtime* rt_ = nullptr;
    Instance* in_ = nullptr;
    std::string name_;
    std::weak_ptr<int> alive_;
  };
  // The handle of the instance `name`; not Alive() when there is none.
  ControlInstance Hosted(const std::string& name);

  // A picture of the project through the file-name service, as the control would load it.
  struct PictureFile {
    std::string path, format, display;  // display: the file to show (a metafile's SVG)
    int width = 0, height = 0;
  };
  // Throws std::runtime_error with the reason when the name is refused or the picture cannot be loaded.
  PictureFile LoadPicture(const std::string& name);

  // Loads the project; throws StartError. Nothing is half-configured: every file is read before the
  // first variable exists.
  explicit Runtime(const RuntimeOptions& options);
  // Destroys the controls (their termination runs) and saves the controller.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // One command line; returns the answer line. *quit is set by "quit". A line longer than kLineMax, or
  // nested deeper than kJsonDepthMax, is refused without being parsed.
  std::string Handle(const std::string& line, bool* quit);
  // A line of the input stream: one that was too long gets its refusal.
  std::string Handle(const LineSplitter::Line& line, bool* quit);

  // Live mode: the timers of the instances and the controller's cycle, run on the caller's thread.
  void Cycle();
  // Delivers the ticks due at `now`; returns the time of the next one (nullopt: no timer enabled).
  // `on_tick` learns of each instance that got a tick. An instance for which `paused` holds gets none
  // now (its handler waits); its tick due comes when it is no longer paused.
  // When a tick is due, a timer whose own tick would come within a tenth of its interval (20 ms at most)
  // ticks with it, and its next tick counts from now: the timers of many screens fall into step and
  // share a wake of the loop, instead of each screen's timer waking it on its own. A lone timer keeps
  // its exact pace.
  std::optional<Clock::time_point> DeliverTicks(Clock::time_point now,
                                                const std::function<bool(const std::string&)>& paused = {});
  // `on_tick` also learns of an instance whose control changed without an event of its own screen: a
  // link's refresh, a plant's proposal taken as entries.
  std::function<void(const std::string& instance)> on_tick;
  // Live mode: the open screens as the `screens` command lists them (unset: no screens are served).
  std::function<Json()> screens_report;

  // PLC links: `wake` is called on a link's thread when the link has news (its state changed, or values
  // in its image); it must only pass a note to the user-interface thread, which then calls LinkNews(true).
  void SetLinkWake(std::function<void()> wake);
  // On the user-interface thread: logs what the links tell, decides write steps whose flag the PLC reset,
  // and with `refresh` gives the shown page of every instance of a machine whose values changed a refresh.
  void LinkNews(bool refresh);

  const std::string& ProjectFolder() const { return project_; }
  const std::string& StateFolder() const { return state_; }
  const Settings& Config() const { return settings_; }
  bool HasSettings() const { return has_settings_; }
  ProcessVariables& Variables() { return *variables_; }
  RuntimePlatform& Platform() { return *platform_; }
  ErrorReports& Reports() { return *reports_; }
  Tolvaric* Control(const std::string& instance);
  // The link serving the preset variables of a machine; nullptr for a designation no link serves.
  MachineLink* Link(const std::string& designation);
  // What a screen shows of a machine's link: {"state":"simulated"|"idle"|"connected"|"retrying",
  // "error":text|null}; null for a designation no link serves.
  Json LinkState(const std::string& designation);

  // The audit trail (runtime/audit/AuditTrail.h). The user it records for an instance: `name` after a
  // login on that instance's screen, "" after a logout (then the configured local operator).
  void SetInstanceUser(const std::string& instance, const std::string& name);
  std::string InstanceUser(const std::string& instance) const;
  // An action of the instance's operator that was refused, with the reason given to the operator.
  void RecordRefused(const std::string& instance, const std::string& what, const std::string& why);
  // The instance's warning (a write step the controller did not confirm, a failure to record) until it is
  // acknowledged; nullopt when there is none.
  std::optional<std::string> Warning(const std::string& instance) const;
  std::vector<Phrase> WarningPhrases(const std::string& instance) const;  // the same, as screen texts
  void AcknowledgeWarning(const std::string& instance);
  uint64_t WarningsChanged() const;  // moves with every change of any instance's warnings
  audit::AuditTrail& Audit() { return *audit_; }
  // The recipes of the project's machines (runtime/recipes/RecipeBook.h).
  recipes::RecipeBook& Recipes() { return *recipes_; }
  // The plant's namespace on a broker ([Plant]); nullptr without one.
  plant::PlantRoom* Plant() { return plant_.get(); }
  // The names of the hosted control instances, in name order.
  std::vector<std::string> InstanceNames() const;
  // To be called after every event a face other than Handle hands to a control (on the UI thread), before
  // the face tells anyone the event is done: records what a definition save of that event changed, decides
  // the write steps that are due, and makes the controller's journal records of the event durable.
  void AfterControlEvent();

  // Live mode: every report of a control is also printed on standard error as one line, and a picture
  // sent to a footer key that cannot be loaded is reported there and in the error log (once per name).
  void ReportOnStandardError();

  // Creates the control instance `name` (a terminated or living one of that name is destroyed first) and
  // runs its startup. `variables` (outliving the instance; nullptr: the process variables) are the
  // variables the control reads and writes, `language` ("" = the current one) the language of its texts.
  void CreateInstance(const std::string& name, host::VariableService* variables, const std::string& language);
  // Terminates (unless terminated) and removes an instance; nothing when there is none.
  void DestroyInstance(const std::string& name);
  InstanceHost* HostOf(const std::string& name);  // nullptr when there is no such instance
  Json StateOf(const std::string& name);          // the "state" answer; null when there is no instance
  // The instance whose handler runs now (a command's, a tick's), "" between handlers: message boxes go to
  // its screen.
  const std::string& RunningInstance() const { return running_; }
  Texts& Language() { return texts_; }
  Events& EventLog() { return events_; }
  Controller& Machines() { return *controller_; }

 private:
  // Marks the instance whose handler runs for the duration of a scope.
  class CurrentInstance {
   public:
    CurrentInstance(Runtime& rt, const std::string& name) : rt_(rt), previous_(rt.running_) {
      rt.running_ = name;
    }
    ~CurrentInstance() { rt_.running_ = previous_; }

   private:
    Runtime& rt_;
    std::string previous_;
  };

  struct Instance {
    std::unique_ptr<InstanceHost> host;
    std::unique_ptr<Tolvaric> control;
    bool terminated = false;
    bool timer_armed = false;
    Clock::time_point next_tick;
    // The timer's two properties, read on every step of the loop for every instance: their slots stay
    // put for the host's life, so they are looked up once.
    const Variant* timer_enabled = nullptr;
    const Variant* timer_interval = nullptr;
    std::shared_ptr<int> alive = std::make_shared<int>(0);  // its handles' token: gone with the instance
  };
  // The events shared by the commands and the typed handles (the caller settles afterwards).
  bool PressEvent(Instance& in, ControlInstance::Child child, int index, bool force);
  bool KeyEvent(Instance& in, int key, bool force);
  bool MaskEvent(const std::string& instance, Instance& in, const Variant& value, std::string* why,
                 host::memory::Refusal* reason = nullptr);
  bool MaskDoneEvent(Instance& in);
  bool DefinitionEvent(const std::string& instance, Instance& in, double min, double max, int16_t pass,
                       std::string* why, host::memory::Refusal* reason = nullptr);
  // Runs one event of a handle as a command runs: marked as running, settled afterwards.
  template <class Event>
  auto HandleEvent(const std::string& instance, Event event);
  Json Dispatch(const Json& command, bool* quit);
  Instance& Created(const Json& command, const std::string& cmd);
  Json HandleFail(const Json& command);
  Json HandleCall(Instance& in, const Json& command);
  Json HandlePress(Instance& in, const Json& command);
  Json HandleRecipe(const std::string& instance, const std::string& cmd, const Json& command);
  std::string RecipeFile(const std::string& name) const;
  Json State(Instance& in);
  void Note(const std::string& text);  // the runtime's own problems: standard error and the error log
  void CheckKeyPicture(int key, const std::string& name);

  // A `log` answer of at least this many events gives the freed heap back to the system afterwards (at
  // the next command or tick, when the answer's text is gone as well).
  static constexpr size_t kReleaseAfterEvents = 10000;
  void ReleaseMemoryIfDue();

  // Held while the runtime lives, released also when its start fails.
  struct LockFile {
    int fd = -1;
    LockFile() = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();
  };

  std::string project_, state_;
  LockFile lock_;
  bool release_memory_ = false;
  Settings settings_;
  bool has_settings_ = false;
  Events events_;
  std::unique_ptr<host::real::ProjectFileNames> file_names_;
  Texts texts_;
  std::unique_ptr<ProcessVariables> variables_;
  std::unique_ptr<ErrorReports> reports_;
  std::unique_ptr<RuntimePlatform> platform_;
  std::unique_ptr<Controller> controller_;
  std::vector<std::unique_ptr<LiveLink>> plcs_;  // the machines of [Modbus.<T>] and [MQTT.<T>] sections
  // What the links call from their threads; its own lock guards the call, set and cleared here.
  struct LinkWake {
    std::mutex mutex;
    std::function<void()> call;
  };
  std::shared_ptr<LinkWake> link_wake_;
  void RefreshMachine(const std::string& designation);
  std::unique_ptr<audit::AuditTrail> audit_;  // outlives the instances, whose services it wraps
  std::unique_ptr<recipes::RecipeBook> recipes_;
  // With [Database]: copies the local audit store to the plant's server (AuditForwarder.h).
  std::unique_ptr<audit::AuditForwarder> audit_forwarder_;
  std::map<std::string, Instance> instances_;
  // With [Plant]: the machines, their pending entries and the audit trail on the plant's broker. Ended
  // first, before the instances it looks at.
  std::unique_ptr<plant::PlantRoom> plant_;
  void PlantNews();
  bool report_on_standard_error_ = false;
  std::set<std::string> key_pictures_reported_;
  std::string running_;
};

}  // namespace tolvaric::runtime
