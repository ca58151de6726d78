#pragma once
// The link to the PLC of one machine over Modbus TCP (ModbusClient.h), mapped by its [Modbus.<T>] section.
//
// Threads: the link has a thread of its own, the link thread, which alone holds the connection. It
// connects (the name look-up by the system's resolver, the connect bounded by ConnectTimeout), then reads
// every mapped area once per cycle (Cycle, 100 ms by default) into the link's register image, whatever
// the number of screens, and performs the control's writes. The user-interface thread never waits for
// the network: Read takes the value from the image, and Write hands its registers to the link thread and
// waits for the answer, which comes within the request timeout of each of its requests and of the one
// request in flight before it. The two threads meet only in the link's lock (Shared::mutex: the image,
// the link state, the write queue and the news) and its two condition variables.
//
// The image: an area's registers are known from a read or a write that went through until a failure:
// a request in doubt (ModbusClient.h) closes the connection and makes every area unknown, an exception
// answer of the PLC to an area's read makes that area unknown, a block write cut between its requests
// makes its area unknown. A read of an unknown area fails ("No link to the PLC for ..." while the link is
// down, "No value from the PLC for ..." otherwise) and empties the process variable: a value not read
// since a failure is never shown as the PLC's. The next read that goes through makes it known again.
//
// Requests: a variable is read with the fewest read requests and written with the fewest write-multiple
// requests, lowest address first, each request ending at an element boundary: at most 125 registers a
// read and 123 a write, 124 and 122 for 32-bit elements, so that no value is ever split over two requests
// and a write cut between requests leaves no element half new. A value that does not fit the registers is
// refused before anything is sent. Writes go before the next read of the cycle, in the order they came.
//
// Link state: "connecting" until the first exchange went through, "connected" while the last exchange
// went through (an answer, also a refusal, was taken), "retrying" with the last failure after one; a
// failed connect or exchange is followed by a pause (RetryMin, doubled after every further failure up to
// RetryMax) before the next connect. Writes fail at once while the link is not connected. Each change of
// state is told once (News): the link going down with its reason, the retries still failing at the 2nd,
// 4th, 8th ... attempt or with a new reason, and the link coming back; an area refused by the PLC, and
// read again, likewise.
//
// Cut writes: a block write cut between its requests leaves the PLC with part of the new value. The link
// keeps the block's registers as they were before that write (when they were known) and puts them back
// before it reads that block or sends any other write: at once when the control's own put-back comes,
// else on the next connection, first of all, and at the start of every cycle while the PLC refuses it.
// Until a put-back went through the block is unknown (its reads fail and are not sent), a write of it
// with other values and every write of the change flag are refused with a report, so that no later OK
// hands the PLC's mixed values over. The put-back is told as news: done, or once that it failed. The
// doubt lives in the link alone: a runtime that stops before the put-back went through forgets it, and
// the next start reads the block as the PLC holds it (the cut write's report and audit record stay).
// A block whose registers were not known before the cut write (never read on the connection) has
// nothing to put back: it is unknown until read again.
//
// Failures are Fehler 5 naming the machine, the variable, the PLC and the reason. A block write that
// failed after its first request throws CutWrite (MachineLink.h) with the registers written.
// A value that does not convert (a float that is NaN in an integer block) is a failed read (6).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/Variables.h"
#include "runtime/plc/MachineLink.h"
#include "runtime/plc/ModbusClient.h"
#include "runtime/plc/ModbusMap.h"

namespace tolvaric::runtime {

class ModbusLink : public LiveLink {
 public:
  using Clock = std::chrono::steady_clock;

  // No connection is made here. `element_type` is the block element type of the control's variables.
  ModbusLink(std::string designation, ModbusMachine config, VarTyp element_type);
  // Stops the link thread. A connect or name look-up under way is not waited for: the thread drops its
  // result when it ends.
  ~ModbusLink() override;
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // Defines the machine's preset variables, served by this link; they hold no value (Empty) until read.
  void Define(ProcessVariables& variables) override;

  // Starts the link thread. `news` is called on the link thread, outside the link's lock, when there is
  // news and the last news were taken (TakeNews); it must only pass a note to the user-interface thread.
  void Start(std::function<void()> news = nullptr) override;
  // Waits until the first cycle on a connection is through or a connect attempt or exchange has failed,
  // at most `limit`; true when the image holds the first cycle. For the start and the check tool.
  bool AwaitFirstCycle(std::chrono::milliseconds limit) override;

  // What happened since the last call.
  News TakeNews() override;

  const std::string& Designation() const override { return designation_; }
  Variant Read(const std::string& name) override;
  bool ReadInto(const std::string& name, Variant& value) override;
  void Write(const std::string& name, const Variant& value) override;
  LinkStatus Status() const override;
  bool Maps(const std::string& name) const override;

  // Whether a report's description is a failed read or write of this link's variables that the link's
  // own news already tell (the link is down, an area is unknown): it need not be logged again.
  bool ToldByNews(const std::string& description) const override;
  std::vector<std::pair<std::string, uint64_t>> Counters() const override {
    return {{"cycles", Cycles()}, {"requests", Requests()}};
  }

  // The machine's variables in the control's order with their areas (unmapped ones included).
  struct Variable {
    std::string name, key;
    const RegisterArea* area;
  };
  const std::vector<Variable>& Variables() const { return variables_; }
  const ModbusMachine& Config() const { return config_; }
  // Requests sent since the start (a connect is none), and the cycles completed.
  uint64_t Requests() const;
  uint64_t Cycles() const;

 private:
  struct Shared;
  const Variable& Find(const std::string& name) const;
  size_t IndexOf(const Variable& v) const { return static_cast<size_t>(&v - variables_.data()); }

  std::string designation_;
  ModbusMachine config_;
  VarTyp element_type_;
  std::vector<Variable> variables_;
  std::shared_ptr<Shared> shared_;  // outlives the link while a detached thread ends
  std::thread thread_;
};

}  // namespace tolvaric::runtime
