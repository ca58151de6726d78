#include "runtime/plc/ModbusLink.h"

#include <algorithm>
#include <system_error>

#include "pages/VorgabeNamen.h"
#include "runtime/Settings.h"

namespace tolvaric::runtime {
namespace {

constexpr const char* kLinkSource = "ModbusLink";
constexpr const char* kNoModbusLink = "No link to the PLC for '";
constexpr const char* kNoModbusValue = "No value from the PLC for '";

// Registers per request of an area: at most `limit`, ending at an element boundary.
int RequestRegisters(const RegisterArea& area, int limit) {
  const int width = area.Registers() / area.elements;
  return limit / width * width;
}

std::string Range(int first, int count) {
  return std::to_string(first) + ".." + std::to_string(first + count - 1);
}

bool IsPowerOfTwoCount(uint64_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

// What the link thread and the user-interface thread share, all of it guarded by `mutex` (the link's
// lock) but for the counters, which are atomic.
struct ModbusLink::Shared {
  // Set before the thread starts, read-only after.
  std::string host, service, where;
  int unit = 1, connect_timeout_ms = 0, request_timeout_ms = 0, retry_min_ms = 0, retry_max_ms = 0;
  int cycle_ms = 100;
  std::vector<std::string> names;   // by variable
  std::vector<RegisterArea> areas;  // by variable (unmapped ones included)
  size_t flag = 0;                  // the change flag's variable
  // Guarded by hook_mutex alone, which is never held with `mutex`: the destructor clears it, so that no
  // call reaches the runtime once the link is gone.
  std::mutex hook_mutex;
  std::function<void()> news_hook;

  std::mutex mutex;
  std::condition_variable wake;      // the link thread: a write came, or stop
  std::condition_variable answered;  // the user-interface thread: its write was done, a cycle ended
  bool stop = false;
  bool connecting = false;  // the thread is in a connect (and name look-up), which nothing bounds

  // Link state.
  bool started = false;
  bool up = false;               // the last exchange went through
  bool ever_failed = false;      // a connect or exchange failed since the start
  std::string last_error;        // of the last failure, "" while up
  uint64_t failed_attempts = 0;  // connects or exchanges failed in a row
  int pause_ms = 0;
  Clock::time_point next_attempt{};
  uint64_t settled = 0;  // first cycles through plus failures: what AwaitFirstCycle waits for

  // The image, by variable.
  struct Slot {
    std::vector<uint16_t> registers;
    bool known = false;
    std::string why;  // while unknown and the link is up: why ("" = not read yet)
    // After a cut write of the block: its registers as they were before that write, to be put back on
    // the PLC before anything else is read or written. Until then the block is unknown, its reads are
    // not sent and only this put-back is written to it; the change flag is not written at all.
    std::optional<std::vector<uint16_t>> put_back;
    bool put_back_failure_told = false;
  };
  std::vector<Slot> image;
  bool put_back_due = false;  // a put-back is tried on a new connection and at the start of each cycle

  // Writes of the user-interface thread, oldest first; each waits for `done`.
  struct Job {
    size_t variable = 0;
    std::vector<uint16_t> registers;
    bool done = false;
    std::optional<Fehler> failure;
    int cut_elements = -1;  // a cut write: the elements that reached the PLC
  };
  std::deque<Job*> queue;

  // News not yet taken.
  std::vector<std::string> reports;
  bool values_changed = false;
  bool news_pending = false;  // the hook was called and TakeNews has not run since

  std::atomic<uint64_t> requests{0}, cycles{0};

  // REQUIRES: `mutex` held. Returns whether the hook is to be called (outside the lock).
  bool Tell(std::string report) {
    if (!report.empty()) reports.push_back(std::move(report));
    if (news_pending) return false;
    news_pending = true;
    return true;
  }
  // REQUIRES: `mutex` held. A failure that closed the connection or kept it from being made.
  bool Failed(const std::string& error) {
    const bool was_up = up, new_reason = error != last_error;
    up = false;
    ever_failed = true;
    last_error = error;
    ++failed_attempts;
    ++settled;
    pause_ms = pause_ms == 0 ? retry_min_ms : std::min(retry_max_ms, pause_ms * 2);
    next_attempt = Clock::now() + std::chrono::milliseconds(pause_ms);
    for (Slot& s : image) {
      if (s.known) values_changed = true;
      s.known = false;
      s.why.clear();
    }
    answered.notify_all();
    std::string report;
    if (was_up || failed_attempts == 1)
      report = "PLC link of " + where + " is down: " + error + "; it connects again after a pause";
    else if (new_reason || IsPowerOfTwoCount(failed_attempts))
      report = "PLC link of " + where + " still down after " + std::to_string(failed_attempts) +
               " attempts: " + error;
    return Tell(std::move(report));
  }
  // REQUIRES: `mutex` held. An exchange went through.
  bool Answered() {
    if (up) return false;
    up = true;
    pause_ms = 0;
    std::string report;
    if (ever_failed)
      report = "PLC link of " + where + " is back after " + std::to_string(failed_attempts) +
               " failed attempt" + (failed_attempts == 1 ? "" : "s");
    failed_attempts = 0;
    last_error.clear();
    return Tell(std::move(report));
  }
  // REQUIRES: `mutex` held. The registers of `variable` as the PLC holds them now.
  bool Known(size_t variable, std::vector<uint16_t> registers) {
    Slot& s = image[variable];
    bool tell = false;
    if (!s.known && !s.why.empty())
      tell = Tell("PLC of " + where + ": '" + names[variable] + "' reads again");
    if (!s.known || s.registers != registers) values_changed = true;
    s.known = true;
    s.why.clear();
    s.registers = std::move(registers);
    return tell;
  }
  // REQUIRES: `mutex` held.
  bool Unknown(size_t variable, const std::string& why, bool tell_it) {
    Slot& s = image[variable];
    const bool told_before = !s.known && s.why == why;
    if (s.known) values_changed = true;
    s.known = false;
    s.why = why;
    if (!tell_it || told_before) return false;
    return Tell("PLC of " + where + ": '" + names[variable] + "' has no value: " + why);
  }

  static void Run(std::shared_ptr<Shared> self);
  // The link thread's parts; each is called with the lock held, releases it around the network.
  void Connect(std::unique_lock<std::mutex>& lock, ModbusClient& client);
  void ReadArea(std::unique_lock<std::mutex>& lock, ModbusClient& client, size_t variable);
  void Perform(std::unique_lock<std::mutex>& lock, ModbusClient& client, Job& job);
  // Writes back every block in doubt after a cut write, each reported as done or, once, as failed.
  void PutBack(std::unique_lock<std::mutex>& lock, ModbusClient& client);
  // REQUIRES: `mutex` held. Why `job` must not be sent while a cut write is not put back ("" = it may).
  std::string Refusal(const Job& job) const {
    const Slot& s = image[job.variable];
    if (s.put_back && *s.put_back != job.registers)
      return "a write of this block was cut and the values it held before are not put back yet; "
             "it takes no other value until they are";
    if (job.variable != flag) return "";
    for (size_t v = 0; v < image.size(); ++v)
      if (image[v].put_back)
        return "the change flag is not raised while block '" + names[v] +
               "' holds a cut write whose put-back did not go through yet";
    return "";
  }
  void Hook(std::unique_lock<std::mutex>& lock, bool call) {
    if (!call) return;
    lock.unlock();
    {
      std::lock_guard<std::mutex> hook_lock(hook_mutex);
      if (news_hook) news_hook();
    }
    lock.lock();
  }
  // REQUIRES: `mutex` held. Writes still queued when the connection is gone fail at once.
  void FailQueued(const std::string& why) {
    for (Job* job : queue) {
      job->done = true;
      job->failure = Fehler(fehlernummer::UngueltigerAufruf, why, "ModbusLink");
    }
    queue.clear();
    answered.notify_all();
  }
};

void ModbusLink::Shared::Connect(std::unique_lock<std::mutex>& lock, ModbusClient& client) {
  connecting = true;
  lock.unlock();
  std::string error;
  try {
    client.Connect(host, service, connect_timeout_ms);
  } catch (const ModbusFailure& f) {
    error = f.what();
  }
  lock.lock();
  connecting = false;
  if (!error.empty()) Hook(lock, Failed(error));
}

void ModbusLink::Shared::ReadArea(std::unique_lock<std::mutex>& lock, ModbusClient& client, size_t variable) {
  const RegisterArea a = areas[variable];
  lock.unlock();
  std::vector<uint16_t> registers(static_cast<size_t>(a.Registers()));
  const int step = RequestRegisters(a, ModbusClient::kMaxReadRegisters);
  std::optional<ModbusFailure> failure;
  std::string what;
  for (int done = 0; done < a.Registers() && !failure; done += step) {
    int count = std::min(step, a.Registers() - done);
    ++requests;
    try {
      client.ReadRegisters(a.table == RegisterTable::Input, a.address + done, count, registers.data() + done,
                           request_timeout_ms);
    } catch (const ModbusFailure& f) {
      failure = f;
      what = "the read of registers " + Range(a.address + done, count) + " (" + AreaText(a) + ") failed: ";
    }
  }
  lock.lock();
  if (!failure) {
    bool tell = Answered();
    tell = Known(variable, std::move(registers)) || tell;
    return Hook(lock, tell);
  }
  if (failure->kind == ModbusFailure::Kind::Exception) {
    bool tell = Answered();
    tell = Unknown(variable, what + failure->what(), true) || tell;
    return Hook(lock, tell);
  }
  Hook(lock, Failed(what + failure->what()));
}

void ModbusLink::Shared::Perform(std::unique_lock<std::mutex>& lock, ModbusClient& client, Job& job) {
  const RegisterArea a = areas[job.variable];
  const std::string name = names[job.variable];
  const std::vector<uint16_t> registers = job.registers;
  if (std::string refusal = Refusal(job); !refusal.empty()) {
    job.done = true;
    job.failure = Fehler(fehlernummer::UngueltigerAufruf,
                         "Modbus write of '" + name + "' (" + where + ") refused, nothing sent: " + refusal,
                         kLinkSource);
    answered.notify_all();
    return;
  }
  std::optional<std::vector<uint16_t>> before;
  if (image[job.variable].known) before = image[job.variable].registers;
  lock.unlock();
  const int step = RequestRegisters(a, ModbusClient::kMaxWriteRegisters);
  const int width = a.Registers() / a.elements;
  std::optional<ModbusFailure> failure;
  int done = 0;
  for (; done < a.Registers(); done += step) {
    int count = std::min(step, a.Registers() - done);
    ++requests;
    try {
      client.WriteRegisters(a.address + done, count, registers.data() + done, request_timeout_ms);
    } catch (const ModbusFailure& f) {
      failure = f;
      break;
    }
  }
  lock.lock();
  job.done = true;
  if (!failure) {
    bool tell = Answered();
    // The PLC holds what was written; the next cycle reads it anyway.
    Slot& s = image[job.variable];
    s.registers = registers;
    s.known = true;
    s.why.clear();
    s.put_back.reset();  // a write to a block in doubt is its put-back (Refusal)
    s.put_back_failure_told = false;
    answered.notify_all();
    return Hook(lock, tell);
  }
  std::string what = "Modbus write of '" + name + "' (" + AreaText(a) + ") failed";
  const bool in_doubt = failure->kind != ModbusFailure::Kind::Exception;
  if (in_doubt)
    what += " (without a whole answer the PLC may still have taken registers " +
            Range(a.address + done, std::min(step, a.Registers() - done)) + ")";
  if (done > 0) {
    job.cut_elements = done / width;
    what += " after registers " + Range(a.address, done) + " of " + Range(a.address, a.Registers()) +
            " were written; the PLC holds the first " + std::to_string(done / width) +
            " elements of the new value, and the variable is unknown until it is read again";
  }
  job.failure =
      Fehler(fehlernummer::UngueltigerAufruf, what + " (" + where + "): " + failure->what(), kLinkSource);
  bool tell = in_doubt ? Failed(failure->what()) : Answered();
  if (done > 0) {
    Slot& s = image[job.variable];
    // A put-back that is cut again keeps the values it was to put back.
    if (!s.put_back && before) s.put_back = std::move(before);
    std::string why = "a write was cut after registers " + Range(a.address, done);
    if (s.put_back) why += "; the link puts back the values the block held before it, then reads it";
    tell = Unknown(job.variable, why, false) || tell;
  }
  answered.notify_all();
  Hook(lock, tell);
}

void ModbusLink::Shared::PutBack(std::unique_lock<std::mutex>& lock, ModbusClient& client) {
  put_back_due = false;
  for (size_t v = 0; v < image.size() && client.IsOpen(); ++v) {
    if (!image[v].put_back) continue;
    Job job;
    job.variable = v;
    job.registers = *image[v].put_back;
    Perform(lock, client, job);
    Slot& s = image[v];
    bool call = false;
    if (!job.failure) {
      call = Tell("PLC of " + where + ": block '" + names[v] +
                  "' was put back as it was before a cut write; it is read again");
    } else if (s.put_back && client.IsOpen()) {
      s.why = "the values it held before a cut write are not put back yet";  // refused: tried next cycle
    }
    if (job.failure && s.put_back && !s.put_back_failure_told) {
      s.put_back_failure_told = true;
      call = Tell("PLC of " + where + ": block '" + names[v] +
                  "' could not be put back as it was before a cut write (" + job.failure->Beschreibung +
                  "); it reads as unknown and the change flag is not written until it is put back");
    }
    Hook(lock, call);
  }
}

void ModbusLink::Shared::Run(std::shared_ptr<Shared> self) {
  Shared& s = *self;
  ModbusClient client(s.unit);
  std::unique_lock<std::mutex> lock(s.mutex);
  size_t next_area = s.areas.size();  // the next area of the cycle under way; size(): none under way
  Clock::time_point next_cycle = Clock::now();
  while (!s.stop) {
    if (!client.IsOpen()) {
      next_area = s.areas.size();
      s.FailQueued("The PLC link of " + s.where + " is down: " + s.last_error);
      if (s.ever_failed && !s.up && Clock::now() < s.next_attempt) {
        s.wake.wait_until(lock, s.next_attempt, [&] { return s.stop; });
        continue;
      }
      s.Connect(lock, client);
      s.put_back_due = true;
      next_cycle = Clock::now();
      continue;
    }
    if (s.put_back_due) {
      s.PutBack(lock, client);
      continue;
    }
    if (!s.queue.empty()) {
      Job& job = *s.queue.front();
      s.queue.pop_front();
      s.Perform(lock, client, job);
      continue;
    }
    if (next_area < s.areas.size()) {
      const size_t v = next_area++;
      if (s.areas[v].mapped && !s.image[v].put_back) s.ReadArea(lock, client, v);
      if (next_area == s.areas.size() && client.IsOpen()) {
        if (s.cycles++ == 0) ++s.settled;
        s.answered.notify_all();
        bool call = false;
        if (s.values_changed) call = s.Tell("");
        s.Hook(lock, call);
      }
      continue;
    }
    auto now = Clock::now();
    if (now >= next_cycle) {
      next_area = 0;
      s.put_back_due = true;
      next_cycle += std::chrono::milliseconds(s.cycle_ms);
      if (next_cycle <= now) next_cycle = now + std::chrono::milliseconds(s.cycle_ms);
      continue;
    }
    s.wake.wait_until(lock, next_cycle, [&] { return s.stop || !s.queue.empty(); });
  }
  s.FailQueued("The PLC link of " + s.where + " stopped");
}

ModbusLink::ModbusLink(std::string designation, ModbusMachine config, VarTyp element_type)
    : designation_(std::move(designation)), config_(std::move(config)), element_type_(element_type) {
  const std::string& t = designation_;
  variables_ = {{SchalterwortName(t, 1), "schalter1", &config_.switch_words[0]},
                {SchalterwortName(t, 2), "schalter2", &config_.switch_words[1]},
                {SchalterwortName(t, 3), "schalter21", &config_.switch_words[2]},
                {SchalterwortName(t, 4), "schalter22", &config_.switch_words[3]},
                {EingabeblockName(t, 1), "input", &config_.inputs[0]},
                {EingabeblockName(t, 3), "input2", &config_.inputs[1]},
                {AusgabeblockName(t, 1), "output", &config_.outputs[0]},
                {AusgabeblockName(t, 3), "output2", &config_.outputs[1]},
                {AenderungsflagName(t), "aender", &config_.flag}};
  shared_ = std::make_shared<Shared>();
  Shared& s = *shared_;
  s.host = config_.host;
  s.service = std::to_string(config_.port);
  s.where = "machine " + designation_ + ", PLC " + config_.host + ":" + std::to_string(config_.port) +
            " unit " + std::to_string(config_.unit);
  s.unit = config_.unit;
  s.connect_timeout_ms = config_.connect_timeout_ms;
  s.request_timeout_ms = config_.request_timeout_ms;
  s.retry_min_ms = config_.retry_min_ms;
  s.retry_max_ms = config_.retry_max_ms;
  s.cycle_ms = config_.cycle_ms;
  for (const Variable& v : variables_) {
    if (v.area == &config_.flag) s.flag = s.names.size();
    s.names.push_back(v.name);
    s.areas.push_back(*v.area);
  }
  s.image.resize(variables_.size());
}

ModbusLink::~ModbusLink() {
  {
    std::lock_guard<std::mutex> hook_lock(shared_->hook_mutex);
    shared_->news_hook = nullptr;
  }
  bool connecting = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    connecting = shared_->connecting;
  }
  shared_->wake.notify_all();
  if (!thread_.joinable()) return;
  // A connect or name look-up under way is not waited for: the thread sees `stop` when it ends, and the
  // shared part lives as long as the thread. A request is: it ends within its timeout.
  if (connecting)
    thread_.detach();
  else
    thread_.join();
}

void ModbusLink::Define(ProcessVariables& variables) {
  for (const Variable& v : variables_) {
    Declared declared{VarTyp::Long};
    if (v.area == &config_.flag) declared = Declared{VarTyp::Integer};
    // A test for the beginning of the key, so "input2" and "output2" become blocks as well; what
    // is neither block nor flag stays a Long.
    if (v.key.rfind("input", 0) == 0 || v.key.rfind("output", 0) == 0)
      declared = Declared{VarTyp::Array, element_type_, static_cast<size_t>(kBlockLength)};
    variables.Define(v.name, Variant(), declared, this);
  }
}

void ModbusLink::Start(std::function<void()> news) {
  {
    std::lock_guard<std::mutex> hook_lock(shared_->hook_mutex);
    shared_->news_hook = std::move(news);
  }
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->started) return;
  try {
    thread_ = std::thread(Shared::Run, shared_);
  } catch (const std::system_error& e) {
    throw Fehler(fehlernummer::UngueltigerAufruf,
                 "The thread of the PLC link of " + shared_->where + " cannot be started: " + e.what(),
                 kLinkSource);
  }
  shared_->started = true;
}

bool ModbusLink::Maps(const std::string& name) const {
  for (const Variable& v : variables_)
    if (v.name == name) return v.area->mapped;
  return false;
}

bool ModbusLink::AwaitFirstCycle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->answered.wait_for(lock, limit, [&] { return shared_->settled > 0; });
  return shared_->cycles > 0 && shared_->up;
}

ModbusLink::News ModbusLink::TakeNews() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  News n;
  n.reports = std::move(shared_->reports);
  shared_->reports.clear();
  n.values = shared_->values_changed;
  shared_->values_changed = false;
  shared_->news_pending = false;
  return n;
}

uint64_t ModbusLink::Requests() const {
  return shared_->requests;
}

uint64_t ModbusLink::Cycles() const {
  return shared_->cycles;
}

LinkStatus ModbusLink::Status() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const Shared& s = *shared_;
  if (s.up) return {LinkStatus::State::Connected, ""};
  if (!s.started) return {LinkStatus::State::Idle, ""};
  if (!s.ever_failed) return {LinkStatus::State::Connecting, ""};
  return {LinkStatus::State::Retrying, s.last_error};
}

bool ModbusLink::ToldByNews(const std::string& description) const {
  if (description.rfind(kNoModbusLink, 0) != 0 && description.rfind(kNoModbusValue, 0) != 0) return false;
  return description.find("(" + shared_->where + ")") != std::string::npos;
}

const ModbusLink::Variable& ModbusLink::Find(const std::string& name) const {
  for (const Variable& v : variables_)
    if (v.name == name) {
      if (!v.area->mapped)
        throw Fehler(
            fehlernummer::UngueltigerAufruf,
            "Variable '" + name + "' has no registers: [Modbus." + designation_ + "] maps no " + v.key,
            kLinkSource);
      return v;
    }
  throw Fehler(fehlernummer::UngueltigerAufruf, "Variable '" + name + "' is not served by " + shared_->where,
               kLinkSource);
}

bool ModbusLink::ReadInto(const std::string& name, Variant& value) {
  Variant now;
  try {
    now = Read(name);
  } catch (const Fehler&) {
    value = Variant();  // no old value stands for the PLC's
    throw;
  }
  if (now == value) return false;
  value = std::move(now);
  return true;
}

Variant ModbusLink::Read(const std::string& name) {
  const Variable& v = Find(name);
  const RegisterArea& a = *v.area;
  std::vector<uint16_t> registers;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    const Shared& s = *shared_;
    const Shared::Slot& slot = s.image[IndexOf(v)];
    if (!slot.known) {
      std::string text;
      if (!s.started || (!s.up && !s.ever_failed))
        text = kNoModbusLink + name + "' (" + s.where + "): not connected yet, connecting";
      else if (!s.up)
        text = kNoModbusLink + name + "' (" + s.where + "): retrying after " + s.last_error;
      else
        text = kNoModbusValue + name + "' (" + s.where + "): " +
               (slot.why.empty() ? std::string("not read yet, the link's cycle is under way") : slot.why);
      throw Fehler(fehlernummer::UngueltigerAufruf, text, kLinkSource);
    }
    registers = slot.registers;
  }
  try {
    return DecodeArea(a, registers, element_type_);
  } catch (const Fehler& f) {
    throw Fehler(f.Nummer, "Modbus read of '" + name + "' (" + shared_->where + "): " + f.Beschreibung,
                 kLinkSource);
  }
}

void ModbusLink::Write(const std::string& name, const Variant& value) {
  const Variable& v = Find(name);
  Shared::Job job;
  job.variable = IndexOf(v);
  try {
    job.registers = EncodeArea(*v.area, value);
  } catch (const Fehler& f) {
    throw Fehler(f.Nummer,
                 "Modbus write of '" + name + "' (" + shared_->where + "), nothing sent: " + f.Beschreibung,
                 kLinkSource);
  }
  std::unique_lock<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  if (!s.up) {
    std::string state =
        !s.started || !s.ever_failed ? "not connected yet, connecting" : "retrying after " + s.last_error;
    throw Fehler(fehlernummer::UngueltigerAufruf, kNoModbusLink + name + "' (" + s.where + "): " + state,
                 kLinkSource);
  }
  s.queue.push_back(&job);
  s.wake.notify_all();
  // The link thread answers every job: within the timeouts of its requests and of the one in flight.
  s.answered.wait(lock, [&] { return job.done; });
  if (!job.failure) return;
  if (job.cut_elements > 0) {
    const RegisterArea& a = *v.area;
    const int width = a.Registers() / a.elements;
    throw CutWrite(std::move(*job.failure), job.cut_elements, a.address,
                   a.address + job.cut_elements * width - 1);
  }
  throw std::move(*job.failure);
}

}  // namespace tolvaric::runtime
