// The definitions on a PostgreSQL server (a server of the benchmark's own on loopback, as the tests
// start one): a page switch's load of unchanged definitions, a load after a change, and a save of 1000.
#include <benchmark/benchmark.h>

#include <string>

#include "host/memory/MemoryHost.h"
#include "presets/Datenbank.h"
#include "presets/DatenbankSchema.h"
#include "presets/PostgresDefinitionen.h"
#include "support/Modul.h"
#include "tests/support/PostgresServer.h"

namespace {

using tolvaric::Kontext;
using tolvaric::ModulZustand;

const std::string kPgName = "Tolvaric\\Tolvaric.mdb";

// A server holding 1000 rows of M1 and 1000 of M2, the table of the SQLite benchmarks.
class Anlage {
 public:
  Anlage() : sql(server.Zugang()) {
    if (!server.Fehlt().empty()) return;
    tolvaric::PostgresSchemaAnlegen(sql);
    sql.Ausfuehren(
        "INSERT INTO preset_defs (machine_type, var_name, offset_or_bitno, pass, abs_min, abs_max, min, max) "
        "SELECT CASE WHEN i % 2 = 0 THEN 'M1' ELSE 'M2' END, 'Ch1.M1_T_kx<.mM1_kx_input' || (i / 128) || "
        "'>', "
        "(i / 2) % 64, 1, -1000, 1000, 0, 100 FROM generate_series(0, 1999) i");
    modul.INI_Daten_Speicher = tolvaric::PostgresDefinitionen(server.Zugang());
  }
  bool Bereit(benchmark::State& state) {
    if (!server.Fehlt().empty()) state.SkipWithError(server.Fehlt().c_str());
    return server.Fehlt().empty();
  }
  bool Fehlerfrei(benchmark::State& state) {
    if (modul.INI_Daten_Anzahl != 1000) state.SkipWithError("not 1000 definitions loaded");
    if (!host.reports.empty()) state.SkipWithError(host.reports.front().description.c_str());
    return host.reports.empty();
  }

  tolvaric::testing::PostgresServer server;
  tolvaric::PgVerbindung sql;
  tolvaric::host::memory::MemoryHost host;
  ModulZustand modul;
  Kontext kontext{modul, host};
};

// A page switch with the definitions unchanged since the last load: one query of the version row.
void BM_PgLaden1000Unveraendert(benchmark::State& state) {
  Anlage a;
  if (!a.Bereit(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(tolvaric::INI_Datenbank_Einlesen(a.kontext, kPgName, "M1", "alle"));
  a.Fehlerfrei(state);
}
BENCHMARK(BM_PgLaden1000Unveraendert)->Unit(benchmark::kMicrosecond);

// A page switch after another panel's save: every row of the machine type read again (the change itself,
// made by another connection, is not timed).
void BM_PgLaden1000NachAenderung(benchmark::State& state) {
  Anlage a;
  if (!a.Bereit(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    a.sql.Ausfuehren("UPDATE preset_defs SET max = max WHERE id = 1");
    state.ResumeTiming();
    benchmark::DoNotOptimize(tolvaric::INI_Datenbank_Einlesen(a.kontext, kPgName, "M1", "alle"));
  }
  a.Fehlerfrei(state);
}
BENCHMARK(BM_PgLaden1000NachAenderung)->Unit(benchmark::kMillisecond);

// A save of 1000 changed definitions, the locked rows checked, in one transaction.
void BM_PgSpeichern1000(benchmark::State& state) {
  Anlage a;
  if (!a.Bereit(state)) return;
  tolvaric::INI_Datenbank_Einlesen(a.kontext, kPgName, "M1", "alle");
  double min = 0;
  for (auto _ : state) {
    min += 1;
    for (auto& r : a.modul.INI_Daten) r.Min = min;
    tolvaric::INI_Datenbank_Schreiben(a.kontext, kPgName, "alle");
  }
  a.Fehlerfrei(state);
}
BENCHMARK(BM_PgSpeichern1000)->Unit(benchmark::kMillisecond);

// A save of one changed definition (definition editing saves after each edit).
void BM_PgSpeichernEineAenderung(benchmark::State& state) {
  Anlage a;
  if (!a.Bereit(state)) return;
  tolvaric::INI_Datenbank_Einlesen(a.kontext, kPgName, "M1", "alle");
  double min = 0;
  for (auto _ : state) {
    a.modul.INI_Daten[5].Min = ++min;
    tolvaric::INI_Datenbank_Schreiben(a.kontext, kPgName, "alle");
  }
  a.Fehlerfrei(state);
}
BENCHMARK(BM_PgSpeichernEineAenderung)->Unit(benchmark::kMillisecond);

}  // namespace
