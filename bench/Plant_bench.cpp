// The plant's namespace on a broker of the benchmark's own (mosquitto on loopback):
// - PlantAuditToBroker: a local audit store of N entries published to the broker (QoS 1, each waiting for
//   its acknowledgement and followed by the cursor's rename), from the publisher's start until all are
//   acknowledged. Counter: entries per second.
// - PlantOk/up, PlantOk/away: an operator's entry and OK on the sample project's screen with [Plant]
//   configured, the broker up or stopped. The OK must not wait for the broker: both take the same time.
#include <benchmark/benchmark.h>
#include <sys/stat.h>  // MosquittoBroker.h uses chmod

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "runtime/audit/AuditStore.h"
#include "runtime/core/Runtime.h"
#include "runtime/plant/MqttSession.h"
#include "runtime/plant/PlantPublisher.h"
#include "tests/support/MosquittoBroker.h"

namespace {

using namespace tolvaric;
using namespace tolvaric::runtime;
namespace fs = std::filesystem;

std::string TempFolder(const char* name) {
  std::string f = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return mkdtemp(f.data()) ? f : "";
}

void BM_PlantAuditToBroker(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  testing::MosquittoBroker broker;
  if (!broker.Fehlt().empty()) {
    state.SkipWithError(broker.Fehlt().c_str());
    return;
  }
  const std::string folder = TempFolder("tolvaric-plant-bench");
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string store_path = folder + "/audit-" + std::to_string(++round) + ".db";
    {
      audit::AuditStore store(store_path, audit::AuditStore::Mode::Append);
      std::vector<audit::AuditEntry> entries;
      for (int i = 0; i < n; ++i) {
        audit::AuditEntry e;
        e.time = "2027-01-04T10:00:00." + std::to_string(100 + round) + "Z";
        e.kind = "write";
        e.user = "operator";
        e.instance = "1";
        e.designation = "EX1";
        e.variable = "Ch1.EX1_T_kx<.mEX1_kx_input>";
        e.element = i % 64;
        e.before = "185";
        e.after = "190";
        entries.push_back(e);
      }
      store.Append(entries);
    }
    plant::PlantSettings s;
    s.line = 1;
    plant::ReadPlantEntry(s, "broker", broker.Uri());
    plant::ReadPlantEntry(s, "form", "json");
    plant::ReadPlantEntry(s, "prefix", "plant/bench");
    plant::CheckPlantSettings(s);
    auto session = plant::MqttSession(s, "");
    plant::PlantPublisher::Options o;
    o.audit_store = store_path;
    o.cursor_path = store_path + ".cursor";
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    {
      plant::PlantPublisher p(plant::MakeNamespace(s.names), *session, o);
      if (!p.WaitPublished(std::chrono::minutes(5))) state.SkipWithError(p.LastError().c_str());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(n) * round / seconds);
  fs::remove_all(folder);
}
BENCHMARK(BM_PlantAuditToBroker)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PlantOk(benchmark::State& state) {
  const bool away = state.range(0) != 0;
  testing::MosquittoBroker broker;
  if (!broker.Fehlt().empty()) {
    state.SkipWithError(broker.Fehlt().c_str());
    return;
  }
  const std::string folder = TempFolder("tolvaric-plant-ok-bench");
  fs::copy(TOLVARIC_SAMPLE_PROJECT, folder + "/line", fs::copy_options::recursive);
  {
    std::ofstream ini(folder + "/line/Runtime.ini", std::ios::app);
    ini << "\n[Plant]\nBroker=" << broker.Uri() << "\nGroup=hall1\nNode=line3\nPrefix=plant/line3\n";
  }
  {
    RuntimeOptions options;
    options.project = folder + "/line";
    options.state = folder + "/state";
    Runtime rt(options);
    rt.CreateInstance("screen", nullptr, "");
    Runtime::ControlInstance c = rt.Hosted("screen");
    c.Show();
    rt.Plant()->Publisher().WaitPublished(std::chrono::seconds(30));
    if (away) broker.Stoppen();
    int i = 0;
    for (auto _ : state) {
      c.Press(Runtime::ControlInstance::Child::Wert, 21);
      std::string why;
      c.EnterValue(Variant(std::to_string(100 + (++i % 100))), &why);
      c.FinishEntry();
      c.Key(10);
      rt.Cycle();
    }
    state.counters["online"] = rt.Plant()->Publisher().Online() ? 1 : 0;
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_PlantOk)->ArgName("away")->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
