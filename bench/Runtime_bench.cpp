// The control hosted by the runtime, in process: the 500 ms refresh, a page switch over definition
// databases of several sizes, startup with show, and the heap one more control instance takes. Every
// figure runs over a copy of the sample project (four pages, machine EX1) with its state folder under
// $TMPDIR; the page switches replace the sample's definition database by generated rows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "pages/VorgabeNamen.h"
#include "presets/DatenbankSchema.h"
#include "runtime/core/Runtime.h"

namespace {

namespace fs = std::filesystem;
using tolvaric::runtime::Runtime;

std::string Temporaer(const char* was) {
  std::string vorlage =
      (fs::temp_directory_path() / (std::string("tolvaric-bench-") + was + "-XXXXXX")).string();
  if (mkdtemp(vorlage.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return vorlage;
}

void Sql(sqlite3* db, const std::string& sql) {
  char* meldung = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &meldung) != SQLITE_OK) {
    std::string text = meldung ? meldung : "?";
    sqlite3_free(meldung);
    throw std::runtime_error(text);
  }
}

// A copy of the sample project. With `eigene` > 0 its definition database holds `eigene` rows of EX1
// (first the keys of the four pages' switches and input slots, then further variables) and `fremde` rows
// of 50 other machine types, interleaved with them; `mit_index`: the index the presets tool creates.
class LaufzeitProjekt {
 public:
  LaufzeitProjekt(int eigene = 0, int fremde = 0, bool mit_index = true) {
    root = Temporaer("project");
    fs::copy(TOLVARIC_SAMPLE_PROJECT, root, fs::copy_options::recursive);
    state = Temporaer("state");
    if (eigene > 0) Definitionen(eigene, fremde, mit_index);
  }
  ~LaufzeitProjekt() {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(state, ec);
  }

  // An update of one definition row by another connection, as the presets tool or another runtime makes it.
  void AendereEineDefinition() {
    sqlite3* db = nullptr;
    sqlite3_open((root + "/Tolvaric/Tolvaric.mdb").c_str(), &db);
    Sql(db, "UPDATE PRESET_DEFS SET abs_min = abs_min - 1 WHERE rowid = 1");
    sqlite3_close(db);
  }

  std::string root, state;

 private:
  void Definitionen(int eigene, int fremde, bool mit_index) {
    std::string pfad = root + "/Tolvaric/Tolvaric.mdb";
    fs::remove(pfad);
    sqlite3* db = nullptr;
    sqlite3_open(pfad.c_str(), &db);
    Sql(db, tolvaric::kPresetDefsSchema);
    if (mit_index) Sql(db, tolvaric::kDefinitionIndex);
    Sql(db, "BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO PRESET_DEFS VALUES (?1, ?2, ?3, 2, -1000, 1000, 0, 500)", -1, &s,
                       nullptr);
    auto zeile = [&](const std::string& typ, const std::string& name, int nummer) {
      sqlite3_reset(s);
      sqlite3_bind_text(s, 1, typ.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 3, nummer);
      sqlite3_step(s);
    };
    int fremd = 0;
    auto fremde_bis = [&](long anteil) {
      for (; fremd < anteil; ++fremd) {
        std::string typ = "T" + std::to_string(fremd % 50);
        zeile(typ, tolvaric::DefinitionEingabeName(typ, 1 + fremd % 4), fremd % 64);
      }
    };
    int n = 0;
    for (int seite = 1; seite <= 4 && n < eigene; ++seite) {
      for (int bit = 0; bit < 16 && n < eigene; ++bit, ++n) {
        zeile("EX1", tolvaric::DefinitionSchalterName("EX1", seite), bit);
        fremde_bis(static_cast<long>(fremde) * (n + 1) / eigene);
      }
      for (int slot = 1; slot <= 32 && n < eigene; ++slot, ++n) {
        zeile("EX1", tolvaric::DefinitionEingabeName("EX1", seite), tolvaric::BlockElement(seite, slot));
        fremde_bis(static_cast<long>(fremde) * (n + 1) / eigene);
      }
    }
    for (; n < eigene; ++n) {
      zeile("EX1", "Ch1.EX1_T_kx<.mEX1_kx_weitere" + std::to_string(n / 64) + ">", n % 64);
      fremde_bis(static_cast<long>(fremde) * (n + 1) / eigene);
    }
    sqlite3_finalize(s);
    Sql(db, "COMMIT");
    sqlite3_close(db);
  }
};

std::unique_ptr<Runtime> Starte(const LaufzeitProjekt& p) {
  tolvaric::runtime::RuntimeOptions o;
  o.project = p.root;
  o.state = p.state;
  return std::make_unique<Runtime>(o);
}

void Befehl(Runtime& rt, const std::string& zeile) {
  std::string antwort = rt.Handle(zeile, nullptr);
  if (antwort.find("\"ok\":true") == std::string::npos) throw std::runtime_error(zeile + " -> " + antwort);
}

// Reports made by the control fail the figure: a benchmark over a failing path measures the wrong thing.
bool Fehlerfrei(benchmark::State& state, Runtime& rt) {
  if (rt.Control("1")->Modul().FehlerZaehler == 0) return true;
  state.SkipWithError("the control made error reports");
  return false;
}

// One 500 ms refresh of the shown page (WerteLesen with NurLesen True), delivered as the live mode
// delivers it; the events it makes are never taken, as in `serve` without a `log` client.
void BM_Takt(benchmark::State& state) {
  LaufzeitProjekt p;
  auto rt = Starte(p);
  Befehl(*rt, R"({"cmd":"create"})");
  Befehl(*rt, R"({"cmd":"show"})");
  auto jetzt = Runtime::Clock::now();
  rt->DeliverTicks(jetzt);  // arms the timer
  for (auto _ : state) {
    jetzt += std::chrono::milliseconds(500);
    benchmark::DoNotOptimize(rt->DeliverTicks(jetzt));
  }
  Fehlerfrei(state, *rt);
}
BENCHMARK(BM_Takt);
BENCHMARK(BM_Takt)->Iterations(1000);  // fixed count for instruction counts under callgrind

// SeiteWechseln between pages 1 and 2, as the operator's page keys 6 and 5 call it: arguments are the
// rows of the shown machine type, the rows of other machine types, whether the database has the
// machine_type index, and whether another program changes the database before each switch (so that the
// switch reads the rows; otherwise it hands the records of the last load over again).
void BM_Seitenwechsel(benchmark::State& state) {
  LaufzeitProjekt p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
  auto rt = Starte(p);
  Befehl(*rt, R"({"cmd":"create"})");
  Befehl(*rt, R"({"cmd":"show"})");
  tolvaric::Tolvaric& c = *rt->Control("1");
  if (c.Modul().INI_Daten_Anzahl != std::min<int64_t>(state.range(0), 1000)) {
    state.SkipWithError("the definitions were not loaded");
    return;
  }
  const bool geaendert = state.range(3) != 0;
  for (auto _ : state) {
    if (geaendert) {
      state.PauseTiming();
      p.AendereEineDefinition();
      state.ResumeTiming();
    }
    Befehl(*rt, c.Seite == 1 ? R"({"cmd":"key","index":6})" : R"({"cmd":"key","index":5})");
  }
  Fehlerfrei(state, *rt);
}
BENCHMARK(BM_Seitenwechsel)
    ->ArgNames({"own", "other", "index", "changed"})
    ->Args({10, 0, 1, 0})
    ->Args({1000, 0, 1, 0})
    ->Args({1000, 10000, 1, 0})
    ->Args({1000, 10000, 0, 0})
    ->Args({10, 0, 1, 1})
    ->Args({1000, 0, 1, 1})
    ->Args({1000, 10000, 1, 1})
    ->Args({1000, 10000, 0, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Seitenwechsel)  // fixed count for instruction counts under callgrind
    ->ArgNames({"own", "other", "index", "changed"})
    ->Args({10, 0, 1, 0})
    ->Args({1000, 0, 1, 0})
    ->Args({1000, 0, 1, 1})
    ->Args({1000, 10000, 1, 0})
    ->Args({1000, 10000, 1, 1})
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

// Start of the runtime over the project, one control created and shown, and the end of the runtime.
void BM_StartUndAnzeige(benchmark::State& state) {
  LaufzeitProjekt p;
  for (auto _ : state) {
    auto rt = Starte(p);
    Befehl(*rt, R"({"cmd":"create"})");
    Befehl(*rt, R"({"cmd":"show"})");
    rt.reset();
  }
}
BENCHMARK(BM_StartUndAnzeige)->Unit(benchmark::kMillisecond);

// Heap taken by one more shown control instance (counter bytes_per_instance; the time is that of
// creating and showing 20 instances).
void BM_SpeicherJeInstanz(benchmark::State& state) {
  LaufzeitProjekt p;
  constexpr int kInstanzen = 20;
  double je_instanz = 0;
  for (auto _ : state) {
    auto rt = Starte(p);
    Befehl(*rt, R"({"cmd":"create"})");
    Befehl(*rt, R"({"cmd":"show"})");
    size_t vorher = mallinfo2().uordblks;
    for (int i = 2; i < 2 + kInstanzen; ++i) {
      std::string name = std::to_string(i);
      Befehl(*rt, R"({"cmd":"create","instance":")" + name + "\"}");
      Befehl(*rt, R"({"cmd":"show","instance":")" + name + "\"}");
    }
    je_instanz = static_cast<double>(mallinfo2().uordblks - vorher) / kInstanzen;
  }
  state.counters["bytes_per_instance"] = je_instanz;
}
BENCHMARK(BM_SpeicherJeInstanz)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
