// The audit trail of 8 runtimes at once on one PostgreSQL server (a server of the benchmark's own on
// loopback): each runtime appends to its local store (one transaction per entry, as an operator's writes
// come) while its forwarder copies the entries to the server. Counters: local appends per second of all 8,
// and entries per second that reached the server, from the first append until the server holds them all.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "presets/PostgresDefinitionen.h"
#include "runtime/audit/AuditForwarder.h"
#include "runtime/audit/AuditStore.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace tolvaric;
using namespace tolvaric::runtime::audit;

void BM_Audit8Runtimes(benchmark::State& state) {
  constexpr int kRuntimes = 8;
  const int je = static_cast<int>(state.range(0));
  testing::PostgresServer server;
  if (!server.Fehlt().empty()) {
    state.SkipWithError(server.Fehlt().c_str());
    return;
  }
  PgVerbindung sql(server.Zugang());
  PostgresSchemaAnlegen(sql);
  std::string wurzel = (std::filesystem::temp_directory_path() / "tolvaric-audit-bench-XXXXXX").string();
  if (mkdtemp(wurzel.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  double anhaengen_s = 0, ankunft_s = 0;
  long long runde = 0;
  for (auto _ : state) {
    ++runde;
    std::vector<std::string> pfade;
    for (int r = 0; r < kRuntimes; ++r) {
      std::string ordner = wurzel + "/" + std::to_string(runde) + "-" + std::to_string(r);
      std::filesystem::create_directories(ordner);
      pfade.push_back(AuditStore::PathIn(ordner));
      AuditStore(pfade.back(), AuditStore::Mode::Append);
    }
    std::vector<std::unique_ptr<AuditForwarder>> weiter;
    for (int r = 0; r < kRuntimes; ++r)
      weiter.push_back(std::make_unique<AuditForwarder>(
          pfade[r], "panel-" + std::to_string(runde) + "-" + std::to_string(r), server.Zugang()));
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> schreiber;
    for (int r = 0; r < kRuntimes; ++r)
      schreiber.emplace_back([&, r] {
        AuditStore store(pfade[r], AuditStore::Mode::Append);
        for (int i = 0; i < je; ++i) {
          AuditEntry e;
          e.time = "2027-01-04T10:00:00.000Z";
          e.kind = "write";
          e.user = "operator";
          e.instance = "screen-1";
          e.designation = "M1";
          e.variable = "Ch1.M1_T_kx<.mM1_kx_input1>";
          e.element = i % 64;
          e.before = "0";
          e.after = std::to_string(i);
          store.Append({e});
        }
      });
    for (auto& t : schreiber) t.join();
    auto angehaengt = std::chrono::steady_clock::now();
    for (auto& w : weiter)
      if (!w->WaitForwarded(std::chrono::seconds(120))) state.SkipWithError(w->LastError().c_str());
    auto angekommen = std::chrono::steady_clock::now();
    PgErgebnis r = sql.Ausfuehren("SELECT count(*) FROM audit_entries");
    if (std::stoll(PQgetvalue(r.get(), 0, 0)) != static_cast<long long>(kRuntimes) * je * runde)
      state.SkipWithError(
          ("not every entry reached the server: " + std::string(PQgetvalue(r.get(), 0, 0))).c_str());
    anhaengen_s += std::chrono::duration<double>(angehaengt - start).count();
    ankunft_s += std::chrono::duration<double>(angekommen - start).count();
  }
  const double n = static_cast<double>(kRuntimes) * je * static_cast<double>(state.iterations());
  state.counters["local_appends_per_s"] = n / anhaengen_s;
  state.counters["on_server_per_s"] = n / ankunft_s;
  std::filesystem::remove_all(wurzel);
}
BENCHMARK(BM_Audit8Runtimes)->Arg(250)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
