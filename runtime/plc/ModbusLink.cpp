#include "runtime/plc/ModbusLink.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>

#include "pages/VorgabeNamen.h"
#include "runtime/Settings.h"

namespace tolvaric::runtime {
namespace {

constexpr const char* kSource = "ModbusLink";

void SetTimeout(modbus_t* context, int ms) {
  modbus_set_response_timeout(context, static_cast<uint32_t>(ms / 1000),
                              static_cast<uint32_t>(ms % 1000) * 1000);
}

bool IsExceptionAnswer(int error) {
  return error >= EMBXILFUN && error <= EMBXGTAR;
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
  context_ = modbus_new_tcp_pi(config_.host.c_str(), std::to_string(config_.port).c_str());
  if (context_) {
    modbus_set_slave(context_, config_.unit);
    // Without a byte timeout the request timeout bounds the whole answer, not only its first byte.
    modbus_set_byte_timeout(context_, 0, 0);
    SetTimeout(context_, config_.request_timeout_ms);
  }
}

ModbusLink::~ModbusLink() {
  if (!context_) return;
  if (connected_) modbus_close(context_);
  modbus_free(context_);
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
  if (connected_) return {LinkStatus::State::Connected, ""};
  if (!tried_) return {LinkStatus::State::Idle, ""};
  return {LinkStatus::State::Retrying, last_error_};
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
  if (connected_) modbus_close(context_);
  connected_ = false;
  tried_ = true;
  last_error_ = error;
  pause_ms_ = pause_ms_ == 0 ? config_.retry_min_ms : std::min(config_.retry_max_ms, pause_ms_ * 2);
  next_attempt_ = Clock::now() + std::chrono::milliseconds(pause_ms_);
}

void ModbusLink::Connect(const std::string& name) {
  if (connected_) return;
  if (!context_)
    throw Fehler(fehlernummer::UngueltigerAufruf, "Modbus link of " + Where() + " could not be set up",
                 kSource);
  auto now = Clock::now();
  if (tried_ && now < next_attempt_) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt_ - now).count();
    throw Fehler(fehlernummer::UngueltigerAufruf,
                 "No link to the PLC for '" + name + "' (" + Where() + "): " + last_error_ +
                     "; next attempt in " + std::to_string(wait) + " ms",
                 kSource);
  }
  SetTimeout(context_, config_.connect_timeout_ms);
  int rc = modbus_connect(context_);
  int error = errno;
  SetTimeout(context_, config_.request_timeout_ms);
  if (rc == -1) {
    std::string reason = std::string("connect failed: ") + modbus_strerror(error);
    modbus_close(context_);  // nothing to close when no socket was left open
    Disconnect(reason);
    throw Fehler(fehlernummer::UngueltigerAufruf,
                 "No link to the PLC for '" + name + "' (" + Where() + "): " + reason, kSource);
  }
  connected_ = true;
  tried_ = true;
  pause_ms_ = 0;
  last_error_.clear();
}

void ModbusLink::RequestFailed(const std::string& what, int error) {
  std::string reason = modbus_strerror(error);
  if (IsExceptionAnswer(error)) {
    reason = "the PLC refused the request: " + reason;
  } else {
    // A timeout or a broken answer leaves the stream in doubt: a late answer must not be taken for the
    // answer of the next request.
    Disconnect(reason);
  }
  throw Fehler(fehlernummer::UngueltigerAufruf, what + " (" + Where() + "): " + reason, kSource);
}

Variant ModbusLink::Read(const std::string& name) {
  const Variable& v = Find(name);
  const RegisterArea& a = *v.area;
  Connect(name);
  std::vector<uint16_t> registers(static_cast<size_t>(a.Registers()));
  for (int done = 0; done < a.Registers(); done += MODBUS_MAX_READ_REGISTERS) {
    int count = std::min(MODBUS_MAX_READ_REGISTERS, a.Registers() - done);
    ++requests_;
    int rc = a.table == RegisterTable::Holding
                 ? modbus_read_registers(context_, a.address + done, count, registers.data() + done)
                 : modbus_read_input_registers(context_, a.address + done, count, registers.data() + done);
    int error = errno;
    if (rc != count)
      RequestFailed("Modbus read of '" + name + "' (" + AreaText(a) + ", registers " +
                        std::to_string(a.address + done) + ".." +
                        std::to_string(a.address + done + count - 1) + ") failed",
                    error);
  }
  try {
    return DecodeArea(a, registers, element_type_);
  } catch (const Fehler& f) {
    throw Fehler(f.Nummer, "Modbus read of '" + name + "' (" + Where() + "): " + f.Beschreibung, kSource);
  }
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
  Connect(name);
  for (int done = 0; done < a.Registers(); done += MODBUS_MAX_WRITE_REGISTERS) {
    int count = std::min(MODBUS_MAX_WRITE_REGISTERS, a.Registers() - done);
    ++requests_;
    if (modbus_write_registers(context_, a.address + done, count, registers.data() + done) == count) continue;
    int error = errno;
    std::string what = "Modbus write of '" + name + "' (" + AreaText(a) + ") failed";
    if (done > 0)
      what += " after registers " + std::to_string(a.address) + ".." + std::to_string(a.address + done - 1) +
              " of " + std::to_string(a.address) + ".." + std::to_string(a.address + a.Registers() - 1) +
              " were written; the PLC may hold part of the block";
    if (error == ETIMEDOUT) what += " (without an answer the PLC may still have taken this request)";
    RequestFailed(what, error);
  }
}

}  // namespace tolvaric::runtime
