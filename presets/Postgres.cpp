/*
 * Opens and watches over one libpq connection and turns connection URIs into its settings. Bereit
 * has to run before a statement: it connects when no good connection is open, while Ausfuehren and
 * Skript only check for one and throw without it. Both pass their result through Pruefen, which
 * hands a successful one back and otherwise throws a numbered Fehler, closing the connection first
 * when the link or the server is gone. Error texts name the server through PostgresZugang::Name,
 * which leaves the password out.
 */
#include "presets/Postgres.h"

#include <cstring>

#include "presets/DefinitionsRegeln.h"

namespace tolvaric {
namespace {

using definitionen::DbFehler;

// libpq's message on one line (a report is one line in the error log): its lines joined by a blank.
std::string Bereinigt(const char* text) {
  // Null counts as an empty message. Trailing newlines go first, since the loop below would
  // otherwise turn them into trailing blanks.
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

Fehler Verbindungsfehler(const PostgresZugang& z, const std::string& meldung) {
  return DbFehler(3151, "ODBC--connection to '" + z.Name() + "' failed. (" + meldung + ")");
}

// %XX decoding of one part of a URI; nullopt for a broken escape.
std::optional<std::string> Entschluesselt(const std::string& s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the string: in "a%4" the escape sits at i = 1, and 1 + 2 reaches
    // the size 3, so it is refused. A complete "%2F" gives 2 * 16 + 15 = 47, the slash.
    if (i + 2 >= s.size()) return std::nullopt;
    int a = hex(s[i + 1]), b = hex(s[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return out;
}

}  // namespace

std::string PostgresZugang::Name() const {
  // A host with a slash is a socket folder; the brackets keep its slashes apart from the one
  // before the database.
  std::string h = host.find('/') != std::string::npos ? "[" + host + "]" : host;
  return "postgresql://" + (benutzer.empty() ? "" : benutzer + "@") + h + ":" + port + "/" + datenbank;
}

// Cuts from the outside in: query, path, login, port. Host, login and database are decoded only
// after their cut, so an escaped separator stays part of the value.
// "db1:5433/werk?sslmode=require" loses "sslmode=require" first, then "werk", then "5433", and
// leaves the host "db1". The query is applied last and so overrides what came before it.
std::optional<PostgresZugang> PostgresUri(const std::string& text) {
  std::string rest;
  for (const char* schema : {"postgresql://", "postgres://"})
    if (text.rfind(schema, 0) == 0) rest = text.substr(std::strlen(schema));
  if (rest.empty()) return std::nullopt;
  PostgresZugang z;
  std::string abfrage;
  if (auto q = rest.find('?'); q != std::string::npos) {
    abfrage = rest.substr(q + 1);
    rest.resize(q);
  }
  std::string pfad;
  if (auto s = rest.find('/'); s != std::string::npos) {
    pfad = rest.substr(s + 1);
    rest.resize(s);
  }
  // The last @ ends the login, so an unescaped @ inside a password stays with the password.
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string wer = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (auto c = wer.find(':'); c != std::string::npos) {
      auto pw = Entschluesselt(wer.substr(c + 1));
      if (!pw) return std::nullopt;
      z.passwort = *pw;
      wer.resize(c);
    }
    auto b = Entschluesselt(wer);
    if (!b) return std::nullopt;
    z.benutzer = *b;
  }
  if (auto c = rest.rfind(':'); c != std::string::npos && rest.find(']') == std::string::npos) {
    z.port = rest.substr(c + 1);
    rest.resize(c);
  }
  // An empty host keeps the default "localhost"; "%2Ftmp" becomes the folder "/tmp".
  if (!rest.empty()) {
    auto h = Entschluesselt(rest);
    if (!h) return std::nullopt;
    z.host = *h;
  }
  // The database must stand in the path, as no key of the query can supply it.
  auto db = Entschluesselt(pfad);
  if (!db || db->empty()) return std::nullopt;
  z.datenbank = *db;
  size_t pos = 0;
  while (pos < abfrage.size()) {
    size_t amp = abfrage.find('&', pos);
    std::string teil = abfrage.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    pos = amp == std::string::npos ? abfrage.size() : amp + 1;
    auto eq = teil.find('=');
    if (eq == std::string::npos) return std::nullopt;
    auto wert = Entschluesselt(teil.substr(eq + 1));
    if (!wert) return std::nullopt;
    std::string schluessel = teil.substr(0, eq);
    // An unknown key refuses the whole URI, so a misspelt setting does not pass unnoticed.
    if (schluessel == "sslmode")
      z.sslmode = *wert;
    else if (schluessel == "sslrootcert")
      z.sslrootcert = *wert;
    else if (schluessel == "host")
      z.host = *wert;
    else if (schluessel == "port")
      z.port = *wert;
    else if (schluessel == "user")
      z.benutzer = *wert;
    else
      return std::nullopt;
  }
  // Checked after the query, because its "port" may have replaced the one from the host part.
  for (char c : z.port)
    if (c < '0' || c > '9') return std::nullopt;
  return z;
}

PgVerbindung::~PgVerbindung() {
  Trennen();
}

void PgVerbindung::Trennen() {
  // The null pointer set afterwards lets the destructor follow an explicit Trennen without freeing
  // the connection twice.
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

void PgVerbindung::Bereit() {
  if (Offen()) return;
  // A broken connection still holds a PGconn, which would leak when conn_ is overwritten below.
  Trennen();
  const std::string frist = std::to_string(zugang_.frist_s);
  // libpq takes this one in milliseconds but connect_timeout in seconds: a frist_s of 5 gives
  // "5000" here, "5" there, and a statement_timeout of 30000 ms.
  const std::string tcp_frist = std::to_string(zugang_.frist_s * 1000);
  // Every statement waits for a locked row as long as an SQLite file waits for its lock.
  const std::string optionen =
      "-c lock_timeout=5000 -c statement_timeout=" + std::to_string(zugang_.frist_s * 6000);
  std::vector<const char*> schluessel, werte;
  // The values stay where they are until the connection is made: only their addresses are handed over.
  auto setze = [&](const char* k, const std::string& v) {
    // An empty setting is left out, so libpq falls back to its own default for it.
    if (v.empty()) return;
    schluessel.push_back(k);
    werte.push_back(v.c_str());
  };
  setze("host", zugang_.host);
  setze("port", zugang_.port);
  setze("dbname", zugang_.datenbank);
  setze("user", zugang_.benutzer);
  if (zugang_.passwort) setze("password", *zugang_.passwort);
  setze("sslmode", zugang_.sslmode);
  setze("sslrootcert", zugang_.sslrootcert);
  setze("connect_timeout", frist);
  setze("tcp_user_timeout", tcp_frist);
  setze("keepalives_idle", frist);
  static const std::string anwendung = "tolvaric", kodierung = "UTF8";
  setze("application_name", anwendung);
  setze("client_encoding", kodierung);
  setze("options", optionen);
  // libpq finds the end of both arrays by the null entry.
  schluessel.push_back(nullptr);
  werte.push_back(nullptr);
  // The last argument 0 makes libpq take dbname as a plain name; it would otherwise expand one
  // that looks like a connection string.
  conn_ = PQconnectdbParams(schluessel.data(), werte.data(), 0);
  if (conn_ == nullptr) throw Verbindungsfehler(zugang_, "out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before Trennen frees it.
    std::string meldung = Bereinigt(PQerrorMessage(conn_));
    Trennen();
    throw Verbindungsfehler(zugang_, meldung);
  }
}

PgErgebnis PgVerbindung::Ausfuehren(const char* sql,
                                    const std::vector<std::optional<std::string>>& parameter) {
  if (!Offen()) throw Verbindungsfehler(zugang_, "no connection");
  std::vector<const char*> werte;
  werte.reserve(parameter.size());
  // A null pointer is how PQexecParams receives an SQL null; the other pointers refer into
  // `parameter`, which outlives the call.
  for (const auto& p : parameter) werte.push_back(p ? p->c_str() : nullptr);
  return Pruefen(PgErgebnis(
      PQexecParams(conn_, sql, static_cast<int>(werte.size()), nullptr, werte.data(), nullptr, nullptr, 0)));
}

// Goes through PQexec because PQexecParams accepts only a single statement; the result is that of
// the last statement run.
PgErgebnis PgVerbindung::Skript(const char* sql) {
  if (!Offen()) throw Verbindungsfehler(zugang_, "no connection");
  return Pruefen(PgErgebnis(PQexec(conn_, sql)));
}

PgErgebnis PgVerbindung::Pruefen(PgErgebnis r) {
  ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
  std::string meldung = Bereinigt(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_));
  // A result can carry no text of its own, in which case the connection's message is used.
  if (meldung.empty()) meldung = Bereinigt(PQerrorMessage(conn_));
  const char* zustand = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
  std::string sqlstate = zustand ? zustand : "";
  // Class 08 is a connection exception and 57P a server shutting down or not accepting work. A
  // statement stopped by its timeout is 57014, does not match, and leaves the connection open.
  if (PQstatus(conn_) != CONNECTION_OK || sqlstate.rfind("08", 0) == 0 || sqlstate.rfind("57P", 0) == 0) {
    Trennen();
    throw Verbindungsfehler(zugang_, meldung);
  }
  // Lock not available, deadlock and serialization failure: another transaction stood in the way,
  // so all three are reported as locked.
  if (sqlstate == "55P03" || sqlstate == "40P01" || sqlstate == "40001")
    throw DbFehler(3218, "Could not update; currently locked. (" + meldung + ")");
  if (sqlstate == "42501")
    throw DbFehler(3033, "You do not have the necessary permissions to use this object on '" +
                             zugang_.Name() + "'. (" + meldung + ")");
  if (sqlstate == "42P01")
    throw DbFehler(3078,
                   "Could not find the input table or query in '" + zugang_.Name() + "'. (" + meldung + ")");
  throw DbFehler(3146, "ODBC--call failed on '" + zugang_.Name() + "'. (" + meldung + ")");
}

}  // namespace tolvaric
