#include "runtime/plc/ModbusLink.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "pages/VorgabeNamen.h"
#include "runtime/Settings.h"

namespace tolvaric::runtime {
namespace {

constexpr const char* kSource = "ModbusLink";

// Registers per request of an area: at most `limit`, ending at an element boundary.
int RequestRegisters(const RegisterArea& area, int limit) {
  const int width = area.Registers() / area.elements;
  return limit / width * width;
}

}  // namespace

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
  connector_ = std::make_shared<Connector>();
  Connector& c = *connector_;
  c.host = config_.host;
  c.service = std::to_string(config_.port);
  c.unit = config_.unit;
  c.connect_timeout_ms = config_.connect_timeout_ms;
  c.request_timeout_ms = config_.request_timeout_ms;
  c.retry_min_ms = config_.retry_min_ms;
  c.retry_max_ms = config_.retry_max_ms;
  c.probe = config_.flag;
}

ModbusLink::~ModbusLink() {
  bool attempting = false;
  {
    std::lock_guard<std::mutex> lock(connector_->mutex);
    connector_->stop = true;
    attempting = connector_->attempting;
    connector_->ready.reset();
  }
  connector_->changed.notify_all();
  if (connector_thread_.joinable()) {
    // A connect (or a name look-up) under way is not waited for; the connector sees `stop` when it ends.
    if (attempting)
      connector_thread_.detach();
    else
      connector_thread_.join();
  }
}

void ModbusLink::Connector::Failed(const std::string& error) {
  last_error = error;
  pause_ms = pause_ms == 0 ? retry_min_ms : std::min(retry_max_ms, pause_ms * 2);
  next_attempt = Clock::now() + std::chrono::milliseconds(pause_ms);
}

void ModbusLink::Connector::Run(std::shared_ptr<Connector> self) {
  Connector& c = *self;
  std::unique_lock<std::mutex> lock(c.mutex);
  for (;;) {
    if (c.stop) return;
    if (c.up) {
      c.changed.wait(lock);
      continue;
    }
    if (!c.last_error.empty() && Clock::now() < c.next_attempt) {
      c.changed.wait_until(lock, c.next_attempt);
      continue;
    }
    c.attempting = true;
    lock.unlock();
    // The client is this thread's alone until it is handed over below.
    std::string error;
    auto client = std::make_unique<ModbusClient>(c.unit);
    try {
      client->Connect(c.host, c.service, c.connect_timeout_ms);
      uint16_t flag = 0;
      try {
        client->ReadRegisters(c.probe.table == RegisterTable::Input, c.probe.address, 1, &flag,
                              c.request_timeout_ms);
      } catch (const ModbusFailure& f) {
        // A refusal is an answer: the PLC is there.
        if (f.kind != ModbusFailure::Kind::Exception) throw;
      }
    } catch (const ModbusFailure& f) {
      error = f.kind == ModbusFailure::Kind::Connect ? f.what() : std::string("connected, but ") + f.what();
      client.reset();
    }
    lock.lock();
    c.attempting = false;
    if (c.stop) return;
    if (client) {
      c.ready = std::move(client);
      c.up = true;
      c.pause_ms = 0;
      c.last_error.clear();
    } else {
      ++c.failures;
      c.Failed(error);
    }
    c.changed.notify_all();
  }
}

void ModbusLink::Define(ProcessVariables& variables) {
  for (const Variable& v : variables_) {
    Declared declared{VarTyp::Long};
    if (v.area == &config_.flag) declared = Declared{VarTyp::Integer};
    if (v.key.rfind("input", 0) == 0 || v.key.rfind("output", 0) == 0)
      declared = Declared{VarTyp::Array, element_type_, static_cast<size_t>(kBlockLength)};
    variables.Define(v.name, Variant(), declared, this);
  }
}

LinkStatus ModbusLink::Status() const {
  std::lock_guard<std::mutex> lock(connector_->mutex);
  const Connector& c = *connector_;
  if (c.up) return {LinkStatus::State::Connected, ""};
  if (!c.started) return {LinkStatus::State::Idle, ""};
  if (c.last_error.empty()) return {LinkStatus::State::Connecting, ""};
  return {LinkStatus::State::Retrying, c.last_error};
}

bool ModbusLink::Maps(const std::string& name) const {
  for (const Variable& v : variables_)
    if (v.name == name) return v.area->mapped;
  return false;
}

std::string ModbusLink::Where() const {
  return "machine " + designation_ + ", PLC " + config_.host + ":" + std::to_string(config_.port) + " unit " +
         std::to_string(config_.unit);
}

const ModbusLink::Variable& ModbusLink::Find(const std::string& name) const {
  for (const Variable& v : variables_)
    if (v.name == name) {
      if (!v.area->mapped)
        throw Fehler(
            fehlernummer::UngueltigerAufruf,
            "Variable '" + name + "' has no registers: [Modbus." + designation_ + "] maps no " + v.key,
            kSource);
      return v;
    }
  throw Fehler(fehlernummer::UngueltigerAufruf, "Variable '" + name + "' is not served by " + Where(),
               kSource);
}

void ModbusLink::Disconnect(const std::string& error) {
  client_.reset();
  {
    std::lock_guard<std::mutex> lock(connector_->mutex);
    connector_->up = false;
    connector_->Failed(error);
  }
  connector_->changed.notify_all();
}

void ModbusLink::StartConnector() {
  if (connector_->started) return;
  try {
    connector_thread_ = std::thread(Connector::Run, connector_);
  } catch (const std::system_error& e) {
    throw Fehler(fehlernummer::UngueltigerAufruf,
                 "The connector of the Modbus link of " + Where() + " cannot be started: " + e.what(),
                 kSource);
  }
  connector_->started = true;
}

void ModbusLink::Acquire(const std::string& name) {
  if (client_) return;
  std::string state;
  {
    std::lock_guard<std::mutex> lock(connector_->mutex);
    Connector& c = *connector_;
    if (c.ready) {
      client_ = std::move(c.ready);
      return;
    }
    StartConnector();
    if (c.last_error.empty()) {
      state = "not connected yet, connecting";
    } else if (c.attempting) {
      state = "retrying after " + c.last_error + "; connecting again";
    } else {
      auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(c.next_attempt - Clock::now()).count();
      state = "retrying after " + c.last_error + "; next attempt in " +
              std::to_string(std::max<long long>(wait, 0)) + " ms";
    }
  }
  throw Fehler(fehlernummer::UngueltigerAufruf,
               "No link to the PLC for '" + name + "' (" + Where() + "): " + state, kSource);
}

bool ModbusLink::AwaitConnection() {
  std::unique_lock<std::mutex> lock(connector_->mutex);
  Connector& c = *connector_;
  if (c.up) return true;
  StartConnector();
  uint64_t failures = c.failures;
  c.changed.wait(lock, [&] { return c.up || c.failures != failures; });
  return c.up;
}

void ModbusLink::RequestFailed(const std::string& what, const ModbusFailure& failure) {
  // A stream in doubt was closed by the client: a late answer must not be taken for the answer of the
  // next request.
  if (failure.kind != ModbusFailure::Kind::Exception) Disconnect(failure.what());
  throw Fehler(fehlernummer::UngueltigerAufruf, what + " (" + Where() + "): " + failure.what(), kSource);
}

Variant ModbusLink::Read(const std::string& name) {
  const Variable& v = Find(name);
  const RegisterArea& a = *v.area;
  Acquire(name);
  std::vector<uint16_t> registers(static_cast<size_t>(a.Registers()));
  const int step = RequestRegisters(a, ModbusClient::kMaxReadRegisters);
  for (int done = 0; done < a.Registers(); done += step) {
    int count = std::min(step, a.Registers() - done);
    ++requests_;
    try {
      client_->ReadRegisters(a.table == RegisterTable::Input, a.address + done, count,
                             registers.data() + done, config_.request_timeout_ms);
    } catch (const ModbusFailure& f) {
      RequestFailed("Modbus read of '" + name + "' (" + AreaText(a) + ", registers " +
                        std::to_string(a.address + done) + ".." +
                        std::to_string(a.address + done + count - 1) + ") failed",
                    f);
    }
  }
  Variant value;
  try {
    value = DecodeArea(a, registers, element_type_);
  } catch (const Fehler& f) {
    throw Fehler(f.Nummer, "Modbus read of '" + name + "' (" + Where() + "): " + f.Beschreibung, kSource);
  }
  return value;
}

void ModbusLink::Write(const std::string& name, const Variant& value) {
  const Variable& v = Find(name);
  const RegisterArea& a = *v.area;
  std::vector<uint16_t> registers;
  try {
    registers = EncodeArea(a, value);
  } catch (const Fehler& f) {
    throw Fehler(f.Nummer,
                 "Modbus write of '" + name + "' (" + Where() + "), nothing sent: " + f.Beschreibung,
                 kSource);
  }
  Acquire(name);
  const int step = RequestRegisters(a, ModbusClient::kMaxWriteRegisters);
  const int width = a.Registers() / a.elements;
  for (int done = 0; done < a.Registers(); done += step) {
    int count = std::min(step, a.Registers() - done);
    ++requests_;
    try {
      client_->WriteRegisters(a.address + done, count, registers.data() + done, config_.request_timeout_ms);
      continue;
    } catch (const ModbusFailure& f) {
      std::string what = "Modbus write of '" + name + "' (" + AreaText(a) + ") failed";
      if (f.kind == ModbusFailure::Kind::InDoubt)
        what += " (without a whole answer the PLC may still have taken registers " +
                std::to_string(a.address + done) + ".." + std::to_string(a.address + done + count - 1) + ")";
      if (done == 0) RequestFailed(what, f);
      what += " after registers " + std::to_string(a.address) + ".." + std::to_string(a.address + done - 1) +
              " of " + std::to_string(a.address) + ".." + std::to_string(a.address + a.Registers() - 1) +
              " were written; the PLC holds the first " + std::to_string(done / width) +
              " elements of the new value, and the variable is unknown until it is read again";
      try {
        RequestFailed(what, f);
      } catch (Fehler& e) {
        throw CutWrite(std::move(e), done / width, a.address, a.address + done - 1);
      }
    }
  }
}

}  // namespace tolvaric::runtime
