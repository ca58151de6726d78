// Loading and saving 1000 preset definitions, and for comparison the same save made row by row with
// every update committed on its own (no enclosing transaction). Files live under $TMPDIR.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/memory/MemoryHost.h"
#include "presets/Datenbank.h"

namespace {

using tolvaric::Kontext;
using tolvaric::ModulZustand;

const std::string kName = "Tolvaric\\Tolvaric.mdb";

// A project folder with a definition database of 1000 rows of M1 and 1000 of M2.
class Projekt {
 public:
  Projekt() {
    std::string vorlage = (std::filesystem::temp_directory_path() / "tolvaric-bench-XXXXXX").string();
    if (mkdtemp(vorlage.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = vorlage;
    std::filesystem::create_directories(root + "/Tolvaric");
    sqlite3* db = nullptr;
    sqlite3_open((root + "/Tolvaric/Tolvaric.mdb").c_str(), &db);
    sqlite3_exec(
        db,
        "CREATE TABLE PRESET_DEFS (machine_type TEXT, var_name TEXT, offset_or_bitno INTEGER, Pass INTEGER, "
        "abs_min REAL, abs_max REAL, Min REAL, Max REAL);"
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
        "INSERT INTO PRESET_DEFS SELECT CASE WHEN i % 2 = 0 THEN 'M1' ELSE 'M2' END, "
        "'Ch1.M1_T_kx<.mM1_kx_input' || (i / 128) || '>', (i / 2) % 64, 1, -1000, 1000, 0, 100 FROM n;"
        "COMMIT;",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    host.platform.real_files = true;
    host.file_names.root = root;
  }
  ~Projekt() { std::filesystem::remove_all(root); }
  std::string DbPfad() const { return root + "/Tolvaric/Tolvaric.mdb"; }

  std::string root;
  tolvaric::host::memory::MemoryHost host;
  ModulZustand modul;
  Kontext kontext{modul, host};
};

bool Fehlerfrei(benchmark::State& state, Projekt& p) {
  if (p.host.reports.empty()) return true;
  state.SkipWithError(p.host.reports.front().description.c_str());
  return false;
}

// Each load reads the rows (the records of the last load are dropped first, as after a change of the file).
void BM_Laden1000(benchmark::State& state) {
  Projekt p;
  for (auto _ : state) {
    p.modul.INI_Daten_Quelle.reset();
    benchmark::DoNotOptimize(tolvaric::INI_Datenbank_Einlesen(p.kontext, kName, "M1", "alle"));
  }
  if (p.modul.INI_Daten_Anzahl != 1000) state.SkipWithError("not 1000 definitions loaded");
  Fehlerfrei(state, p);
}
BENCHMARK(BM_Laden1000)->Unit(benchmark::kMillisecond);

// The same load of an unchanged file: the records of the last load are handed over again.
void BM_Laden1000Unveraendert(benchmark::State& state) {
  Projekt p;
  for (auto _ : state)
    benchmark::DoNotOptimize(tolvaric::INI_Datenbank_Einlesen(p.kontext, kName, "M1", "alle"));
  if (p.modul.INI_Daten_Anzahl != 1000) state.SkipWithError("not 1000 definitions loaded");
  Fehlerfrei(state, p);
}
BENCHMARK(BM_Laden1000Unveraendert)->Unit(benchmark::kMicrosecond);

void BM_Speichern1000InEinerTransaktion(benchmark::State& state) {
  Projekt p;
  tolvaric::INI_Datenbank_Einlesen(p.kontext, kName, "M1", "alle");
  double min = 0;
  for (auto _ : state) {
    min += 1;
    for (auto& r : p.modul.INI_Daten) r.Min = min;
    tolvaric::INI_Datenbank_Schreiben(p.kontext, kName, "alle");
  }
  Fehlerfrei(state, p);
}
BENCHMARK(BM_Speichern1000InEinerTransaktion)->Unit(benchmark::kMillisecond);

// The same 1000 updates, each committed by itself: what a save without the transaction costs.
void BM_Speichern1000ZeilenweiseOhneTransaktion(benchmark::State& state) {
  Projekt p;
  tolvaric::INI_Datenbank_Einlesen(p.kontext, kName, "M1", "alle");
  sqlite3* db = nullptr;
  sqlite3_open_v2(p.DbPfad().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(
      db,
      "UPDATE PRESET_DEFS SET abs_max = ?1, abs_min = ?2, offset_or_bitno = ?3, Max = ?4, Min = ?5, "
      "Pass = ?6 WHERE rowid = ?7",
      -1, &s, nullptr);
  double min = 0;
  for (auto _ : state) {
    min += 1;
    for (int i = 0; i < p.modul.INI_Daten_Anzahl; ++i) {
      const tolvaric::Vorgabe& r = p.modul.INI_Daten[static_cast<size_t>(i)];
      sqlite3_reset(s);
      sqlite3_bind_double(s, 1, r.abs_max);
      sqlite3_bind_double(s, 2, r.abs_min);
      sqlite3_bind_int(s, 3, r.offset_or_bitno);
      sqlite3_bind_double(s, 4, r.Max);
      sqlite3_bind_double(s, 5, min);
      sqlite3_bind_int(s, 6, r.Pass);
      sqlite3_bind_int64(s, 7, r.bookmark->rowid);
      if (sqlite3_step(s) != SQLITE_DONE) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_Speichern1000ZeilenweiseOhneTransaktion)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
