#pragma once
// A connection to a PostgreSQL server (libpq), for the definitions and the audit trail of a plant.
//
// The settings go to libpq as keyword/value arrays, never as one connection text built from them, and
// every statement carries its values as parameters. The password comes from a file or the environment
// (PGPASSWORD, ~/.pgpass: libpq's own), never from the settings file. TLS: `sslmode` is passed as set,
// "prefer" by default (TLS when the server offers it); "verify-full" with `sslrootcert` checks the
// server's certificate and name (docs/scale-out.md).
//
// A connection that broke is closed; the next use connects anew. Each statement waits at most
// kWartezeitMs for a row another connection holds locked (lock_timeout), and a server that stops
// answering is given up after the connect timeout (tcp_user_timeout).
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Fehler.h"

namespace tolvaric {

struct PostgresZugang {
  std::string host = "localhost";  // a name, an address, or a folder of the server's unix socket
  std::string port = "5432";
  std::string datenbank;
  std::string benutzer;
  std::optional<std::string> passwort;  // nullopt: libpq looks for it (PGPASSWORD, passfile)
  std::string sslmode = "prefer";
  std::string sslrootcert;  // the CA certificate for sslmode verify-ca and verify-full
  int frist_s = 5;          // connect timeout, and how long a silent server is waited for
  // "postgresql://user@host:port/database", for reports (never with the password).
  std::string Name() const;
};

// Reads a connection URI ("postgresql://user@host:port/database?sslmode=..."); nullopt when `text` is no
// such URI. A password in it is taken as the password.
std::optional<PostgresZugang> PostgresUri(const std::string& text);

struct PgErgebnisLoeschen {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgErgebnis = std::unique_ptr<PGresult, PgErgebnisLoeschen>;

class PgVerbindung {
 public:
  explicit PgVerbindung(PostgresZugang zugang) : zugang_(std::move(zugang)) {}
  ~PgVerbindung();
  PgVerbindung(const PgVerbindung&) = delete;
  PgVerbindung& operator=(const PgVerbindung&) = delete;

  // Connects unless a good connection is open; a failure is Fehler 3151 naming the server.
  void Bereit();
  // One statement with its parameters (nullopt: SQL null), on a ready connection. A failure is thrown
  // as the Fehler of its kind (3151 connection lost, 3218 locked, 3033 no permission, 3146 otherwise);
  // a lost connection is closed first.
  PgErgebnis Ausfuehren(const char* sql, const std::vector<std::optional<std::string>>& parameter = {});
  // Statements without parameters, separated by ";" (a schema).
  PgErgebnis Skript(const char* sql);
  // Ends the connection (the next use connects anew).
  void Trennen();
  bool Offen() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }
  PGconn* conn() { return conn_; }
  const PostgresZugang& zugang() const { return zugang_; }

 private:
  PgErgebnis Pruefen(PgErgebnis r);
  PostgresZugang zugang_;
  PGconn* conn_ = nullptr;
};

}  // namespace tolvaric
