#include "runtime/audit/AuditForwarder.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tolvaric::runtime::audit {
namespace {

constexpr int kStapel = 500;  // entries per server transaction

constexpr const char* kEintraegeSenden =
    "INSERT INTO audit_entries (store, panel, local_id, time, kind, \"user\", instance, machine, "
    "designation, "
    "variable, element, bit, before, after, step, what, why) SELECT $1, $2, u.* FROM unnest($3::bigint[], "
    "$4::text[], $5::text[], $6::text[], $7::text[], $8::integer[], $9::text[], $10::text[], $11::integer[], "
    "$12::integer[], $13::text[], $14::text[], $15::bigint[], $16::text[], $17::text[]) AS u";
constexpr const char* kErgebnisseSenden =
    "INSERT INTO audit_outcomes (store, panel, step, time, designation, instance, \"user\", outcome, why) "
    "SELECT $1, $2, u.* FROM unnest($3::bigint[], $4::text[], $5::text[], $6::text[], $7::text[], "
    "$8::text[], "
    "$9::text[]) AS u ON CONFLICT (store, step) DO NOTHING";

// An array parameter in PostgreSQL's text form, each element quoted.
class Feld {
 public:
  void Neu(const unsigned char* wert, int laenge) {
    text_ += text_.empty() ? "{" : ",";
    if (wert == nullptr) {
      text_ += "NULL";
      return;
    }
    text_ += '"';
    for (int i = 0; i < laenge; ++i) {
      char c = static_cast<char>(wert[i]);
      if (c == '"' || c == '\\') text_ += '\\';
      text_ += c;
    }
    text_ += '"';
  }
  std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

class Abfrage {
 public:
  Abfrage(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("local audit store: ") + sqlite3_errmsg(db));
  }
  ~Abfrage() { sqlite3_finalize(s_); }
  bool Zeile() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("local audit store: ") + sqlite3_errstr(rc));
  }
  sqlite3_stmt* s() { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// The condition of the outcomes the server may lack (numbers made here, no text from outside).
std::string FehlendeErgebnisse(const std::optional<int64_t>& bis, const std::vector<int64_t>& luecken) {
  if (!bis) return "1";
  std::string w = "step > " + std::to_string(*bis);
  if (luecken.empty()) return w;
  w += " OR step IN (";
  for (size_t i = 0; i < luecken.size(); ++i) w += (i ? "," : "") + std::to_string(luecken[i]);
  return w + ")";
}

}  // namespace

// The thread's read-only connection to the local store and what was sent of it.
struct AuditForwarder::Lokal {
  sqlite3* db = nullptr;
  std::optional<int64_t> gesendet;  // highest local id the server holds; nullopt: ask it
  // The outcomes sent: every one up to this step (nullopt: none yet, send them all), but for the steps
  // in `luecken`, which were still undecided then (a step left open by an abrupt end stays there).
  std::optional<int64_t> ergebnisse_bis;
  std::vector<int64_t> luecken;  // ascending
  ~Lokal() {
    if (db) sqlite3_close(db);
  }
};

AuditForwarder::AuditForwarder(std::string local_path, std::string panel, PostgresZugang server,
                               std::chrono::milliseconds retry)
    : local_path_(std::move(local_path)),
      panel_(std::move(panel)),
      server_(std::move(server)),
      retry_(retry) {
  thread_ = std::thread([this] { Run(); });
}

AuditForwarder::~AuditForwarder() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void AuditForwarder::Wake() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

bool AuditForwarder::WaitForwarded(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(mutex_);
  const uint64_t nach = passes_started_;
  woken_ = true;
  wake_.notify_all();
  return progress_.wait_for(l, timeout, [&] { return passes_ > nach; });
}

std::string AuditForwarder::LastError() {
  std::lock_guard<std::mutex> l(mutex_);
  return last_error_;
}

std::string AuditForwarder::StoreName() {
  std::lock_guard<std::mutex> l(mutex_);
  return store_name_;
}

void AuditForwarder::Run() {
  Lokal lokal;
  std::unique_lock<std::mutex> l(mutex_);
  while (!stopping_) {
    const uint64_t nummer = ++passes_started_;
    woken_ = false;
    l.unlock();
    std::string fehler;
    bool fertig = false;
    try {
      fertig = Pass(lokal);
    } catch (const Fehler& f) {
      fehler = f.Beschreibung;
    } catch (const std::exception& e) {
      fehler = e.what();
    }
    if (!fehler.empty()) {
      // Whatever broke, the next pass starts from what the server says it holds.
      lokal.gesendet.reset();
      lokal.ergebnisse_bis.reset();
      lokal.luecken.clear();
      if (lokal.db) sqlite3_exec(lokal.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    l.lock();
    last_error_ = fehler;
    if (fertig && fehler.empty()) {
      passes_ = nummer;
      progress_.notify_all();
    }
    wake_.wait_for(l, fehler.empty() ? std::chrono::milliseconds(500) : retry_,
                   [&] { return stopping_ || woken_; });
  }
  // What was recorded since the last pass, up to the trail's end, is sent before the thread ends; not
  // when the last pass found the server away (the next start sends it, and an ending runtime does not
  // wait for a connection that just failed).
  if (!last_error_.empty()) return;
  l.unlock();
  try {
    Pass(lokal);
  } catch (const std::exception&) {
  }
}

bool AuditForwarder::Pass(Lokal& lokal) {
  if (!lokal.db) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(local_path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("local audit store '" + local_path_ + "' cannot be opened");
    }
    sqlite3_busy_timeout(db, 5000);
    lokal.db = db;
  }
  // One read of the local store: what is sent and what is still undecided come from the same state.
  if (sqlite3_exec(lokal.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("local audit store: ") + sqlite3_errmsg(lokal.db));
  struct Ende {
    sqlite3* db;
    ~Ende() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  } ende{lokal.db};

  std::string name = StoreName();
  if (name.empty()) {
    Abfrage erste(lokal.db, "SELECT time FROM entries ORDER BY id LIMIT 1");
    if (!erste.Zeile()) return true;  // nothing recorded yet
    name = panel_ + "@" + reinterpret_cast<const char*>(sqlite3_column_text(erste.s(), 0));
    std::lock_guard<std::mutex> l(mutex_);
    store_name_ = name;
  }
  int64_t hoechste = 0;
  {
    Abfrage a(lokal.db, "SELECT coalesce(max(id), 0) FROM entries");
    if (a.Zeile()) hoechste = sqlite3_column_int64(a.s(), 0);
  }
  const std::string fehlende = FehlendeErgebnisse(lokal.ergebnisse_bis, lokal.luecken);
  bool neue_ergebnisse = false;
  {
    Abfrage a(lokal.db, ("SELECT 1 FROM outcomes WHERE " + fehlende + " LIMIT 1").c_str());
    neue_ergebnisse = a.Zeile();
  }
  if (lokal.gesendet && hoechste <= *lokal.gesendet && !neue_ergebnisse) return true;

  server_.Bereit();
  if (!lokal.gesendet) {
    PgErgebnis r =
        server_.Ausfuehren("SELECT coalesce(max(local_id), 0) FROM audit_entries WHERE store = $1", {name});
    lokal.gesendet = std::stoll(PQgetvalue(r.get(), 0, 0));
  }
  while (*lokal.gesendet < hoechste) {
    Abfrage a(lokal.db,
              "SELECT id, time, kind, user, instance, machine, designation, variable, element, bit, before, "
              "after, step, what, why FROM entries WHERE id > ?1 AND id <= ?2 ORDER BY id LIMIT ?3");
    sqlite3_bind_int64(a.s(), 1, *lokal.gesendet);
    sqlite3_bind_int64(a.s(), 2, hoechste);
    sqlite3_bind_int(a.s(), 3, kStapel);
    std::vector<Feld> felder(15);
    int64_t letzte = *lokal.gesendet;
    while (a.Zeile()) {
      letzte = sqlite3_column_int64(a.s(), 0);
      for (int c = 0; c < 15; ++c)
        felder[static_cast<size_t>(c)].Neu(sqlite3_column_text(a.s(), c), sqlite3_column_bytes(a.s(), c));
    }
    if (letzte == *lokal.gesendet) break;
    std::vector<std::optional<std::string>> parameter = {name, panel_};
    for (const Feld& f : felder) parameter.push_back(f.Text());
    server_.Ausfuehren(kEintraegeSenden, parameter);  // one statement: all of the batch or none
    lokal.gesendet = letzte;
  }
  if (neue_ergebnisse) {
    Abfrage a(lokal.db, ("SELECT step, time, designation, instance, user, outcome, why FROM outcomes WHERE " +
                         fehlende + " ORDER BY step")
                            .c_str());
    std::vector<Feld> felder(7);
    std::vector<int64_t> schritte;  // ascending
    while (a.Zeile()) {
      schritte.push_back(sqlite3_column_int64(a.s(), 0));
      for (int c = 0; c < 7; ++c)
        felder[static_cast<size_t>(c)].Neu(sqlite3_column_text(a.s(), c), sqlite3_column_bytes(a.s(), c));
    }
    std::vector<std::optional<std::string>> parameter = {name, panel_};
    for (const Feld& f : felder) parameter.push_back(f.Text());
    server_.Ausfuehren(kErgebnisseSenden, parameter);
    // What is still undecided below the highest step sent: the old gaps without an outcome now, and the
    // step numbers above the old bound (at first: from the lowest step recorded) that got none. Step
    // numbers are given one after the other, so a number without an outcome is a step still open.
    int64_t unten = lokal.ergebnisse_bis.value_or(0);
    if (!lokal.ergebnisse_bis) {
      Abfrage erste(lokal.db,
                    "SELECT min(s) FROM (SELECT min(step) AS s FROM entries UNION ALL SELECT min(step) FROM "
                    "outcomes)");
      if (erste.Zeile() && sqlite3_column_type(erste.s(), 0) != SQLITE_NULL)
        unten = sqlite3_column_int64(erste.s(), 0) - 1;
    }
    const int64_t oben = std::max(unten, schritte.empty() ? unten : schritte.back());
    auto entschieden = [&](int64_t schritt) {
      return std::binary_search(schritte.begin(), schritte.end(), schritt);
    };
    std::vector<int64_t> luecken;
    for (int64_t schritt : lokal.luecken)
      if (!entschieden(schritt)) luecken.push_back(schritt);
    for (int64_t schritt = unten + 1; schritt <= oben; ++schritt)
      if (!entschieden(schritt)) luecken.push_back(schritt);
    lokal.luecken = std::move(luecken);
    lokal.ergebnisse_bis = oben;
  }
  return true;
}

}  // namespace tolvaric::runtime::audit
