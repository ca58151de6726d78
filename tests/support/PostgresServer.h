#pragma once
// For the tests: a PostgreSQL server of their own, made by initdb in a temporary folder and listening on a
// free loopback port (and on a unix socket in that folder). It is stopped and removed with the object.
//
// initdb refuses to run as root: then the folder is given to the user "nobody" and the server's
// programs run as that user (runuser). Where no server can be made, Fehlt() says why and the tests
// that need it skip with that reason.
//
// Prepared transactions are enabled: a test holds a lock in one where the lock must outlive its
// connection (a stopping server ends its connections one by one, in no fixed order).
//
// A test process that dies without its destructors (a crash, ctest's kill at its timeout) would leave
// the server running and its folder behind. A guard therefore watches the process from outside: a shell
// of its own session (so that killing the test's process tree spares it), reading a pipe whose only
// writer is this object. When the pipe closes, whether the object ended or the process died, the guard
// ends a server still running in the folder (SIGQUIT to the pid of postmaster.pid) and removes the
// folder; after a normal end it finds the folder gone and does nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "presets/Postgres.h"
#include "tests/support/FreePort.h"

namespace tolvaric::testing {

inline constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";

// TLS: with Tls::An the server takes TLS connections (and plain ones), with a certificate for the name
// "localhost" only (not for 127.0.0.1), signed by a CA made for it (CaDatei); a second CA that signed
// nothing of this server is FremdeCaDatei. Both are made by openssl in the server's folder.
enum class Tls { Aus, An };

class PostgresServer {
 public:
  explicit PostgresServer(Tls tls = Tls::Aus) : tls_(tls == Tls::An) {
    if (!std::filesystem::exists(std::string(kPostgresBin) + "/initdb")) {
      fehlt_ = std::string("no PostgreSQL server programs in ") + kPostgresBin + " (package postgresql)";
      return;
    }
    std::string vorlage = std::filesystem::temp_directory_path().string() + "/tolvaric-pg-XXXXXX";
    if (mkdtemp(vorlage.data()) == nullptr) {
      fehlt_ = "mkdtemp failed";
      return;
    }
    ordner_ = vorlage;
    Bewachen();
    if (geteuid() == 0) {
      passwd* pw = getpwnam("nobody");
      if (!pw || chown(ordner_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        fehlt_ = "running as root, and the folder cannot be given to the user nobody";
        return;
      }
      als_ = "runuser -u nobody -- ";
    }
    port_ = FreierPort();
    if (tls_ && !Zertifikate()) {
      fehlt_ = "openssl could not make the certificates (" + ordner_ + "/openssl.log)";
      return;
    }
    // A copy of the data folder initdb made once for the test programs of this folder; initdb itself where
    // there is none (it costs some 0.4 s of CPU a server, a copy a tenth of it).
    const std::string vorlage_daten = Vorlage();
    if (vorlage_daten.empty() || std::system(("cp -a " + vorlage_daten + " " + Daten()).c_str()) != 0) {
      std::error_code ec;
      std::filesystem::remove_all(Daten(), ec);
      if (!Initdb(ordner_)) {
        fehlt_ = "initdb failed (" + ordner_ + "/initdb.log)";
        return;
      }
    }
    if (!Starten()) {
      fehlt_ = "the server did not start (" + ordner_ + "/server.log)";
      return;
    }
    PgVerbindung v(Zugang("postgres"));
    try {
      v.Bereit();
      v.Ausfuehren("CREATE DATABASE plant");
    } catch (const Fehler& f) {
      fehlt_ = "cannot make the database: " + f.Beschreibung;
    }
  }
  ~PostgresServer() {
    if (!ordner_.empty()) {
      Stoppen();
      std::error_code ec;
      std::filesystem::remove_all(ordner_, ec);
    }
    if (waechter_ >= 0) ::close(waechter_);
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // With Tls::An: the CA that signed the server's certificate, and one that did not.
  std::string CaDatei() const { return ordner_ + "/tls/ca.crt"; }
  std::string FremdeCaDatei() const { return ordner_ + "/tls/other-ca.crt"; }
  // The server's folder (its data in data/).
  const std::string& Ordner() const { return ordner_; }
  // Why there is no server ("" while there is one).
  const std::string& Fehlt() const { return fehlt_; }

  PostgresZugang Zugang(const std::string& datenbank = "plant") const {
    PostgresZugang z;
    z.host = "127.0.0.1";
    z.port = std::to_string(port_);
    z.datenbank = datenbank;
    z.benutzer = "tolvaric";
    z.frist_s = 10;
    return z;
  }

  // Starts the server (again, on the same port) and waits until it takes connections.
  bool Starten() {
    if (!Befehl(std::string(kPostgresBin) + "/pg_ctl -D " + Daten() + " -l " + ordner_ +
                "/server.log -w -t 60 -o \"-p " + std::to_string(port_) + " -k " + ordner_ +
                " -c listen_addresses=127.0.0.1 -c fsync=off -c max_prepared_transactions=4" +
                (tls_ ? " -c ssl=on -c ssl_cert_file=" + ordner_ +
                            "/tls/server.crt -c ssl_key_file=" + ordner_ + "/tls/server.key"
                      : "") +
                "\" start "
                ">/dev/null 2>&1"))
      return false;
    laeuft_ = true;
    return true;
  }
  // Stops the server at once: open connections are ended, open transactions rolled back.
  void Stoppen() {
    if (!laeuft_) return;
    Befehl(std::string(kPostgresBin) + "/pg_ctl -D " + Daten() + " -m fast -w -t 60 stop >/dev/null 2>&1");
    laeuft_ = false;
  }

 private:
  std::string Daten() const { return ordner_ + "/data"; }
  // initdb into folder/data, as the server's user.
  static constexpr const char* kInitdb = "/initdb -U tolvaric --auth=trust --no-sync -E UTF8 --locale=C";
  bool Initdb(const std::string& folder) {
    return Befehl(std::string(kPostgresBin) + kInitdb + " -D " + folder + "/data >" + folder +
                  "/initdb.log 2>&1");
  }
  // The data folder of a fresh initdb beside the test program (pg-template-<hash of the programs and
  // options> in its folder), made by the first server that needs it: in a folder of its own, renamed into
  // place whole, so that a server starting at the same time in another test process either finds it
  // complete or makes its own. "" where it cannot be made.
  std::string Vorlage() {
    std::error_code ec;
    const std::filesystem::path programm = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    const std::string art = std::string(kPostgresBin) + kInitdb;
    const std::string ziel =
        (programm.parent_path() / ("pg-template-" + std::to_string(std::hash<std::string>{}(art)))).string();
    if (std::filesystem::exists(ziel + "/PG_VERSION", ec)) return ziel;
    std::string neu = ziel + "-XXXXXX";
    if (mkdtemp(neu.data()) == nullptr) return "";
    bool gemacht = true;
    if (geteuid() == 0) {
      passwd* pw = getpwnam("nobody");
      gemacht = pw && chown(neu.c_str(), pw->pw_uid, pw->pw_gid) == 0;
    }
    gemacht = gemacht && Initdb(neu);
    if (gemacht) std::filesystem::rename(neu + "/data", ziel, ec);  // fails where another one came first
    std::filesystem::remove_all(neu, ec);
    return std::filesystem::exists(ziel + "/PG_VERSION", ec) ? ziel : "";
  }
  // The CAs and the server's key and certificate in tls/, made as the server's user (the server refuses a
  // key file that others may read).
  bool Zertifikate() {
    const std::string t = ordner_ + "/tls";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    return Befehl("sh -c 'umask 077 && mkdir " + t + " && cd " + t + " && " + "openssl req -x509" + ec +
                  " -keyout ca.key -out ca.crt -days 2 -subj /CN=tolvaric-test-ca && " + "openssl req -x509" +
                  ec + " -keyout other-ca.key -out other-ca.crt -days 2 -subj /CN=tolvaric-other-ca && " +
                  "openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=localhost && " +
                  "printf \"subjectAltName=DNS:localhost\\n\" >san.ext && " +
                  "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 " +
                  "-extfile san.ext -out server.crt && chmod 644 ca.crt other-ca.crt' >" + ordner_ +
                  "/openssl.log 2>&1");
  }
  // Starts the guard (above). Between fork and exec only async-signal-safe calls: the test process may
  // have threads.
  void Bewachen() {
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) return;
    static const char* const kSkript =
        "cat >/dev/null; p=\"$1/data/postmaster.pid\"; "
        "if [ -f \"$p\" ]; then pid=$(head -n 1 \"$p\"); "
        "if [ -n \"$pid\" ] && kill -QUIT \"$pid\" 2>/dev/null; then "
        "i=0; while kill -0 \"$pid\" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; fi; fi; "
        "rm -rf \"$1\"";
    const char* argumente[] = {"/bin/sh", "-c", kSkript, "tolvaric-pg-guard", ordner_.c_str(), nullptr};
    const char* umgebung[] = {"PATH=/usr/bin:/bin", nullptr};
    pid_t kind = ::fork();
    if (kind == 0) {
      ::setsid();
      if (::fork() != 0) ::_exit(0);
      int nichts = ::open("/dev/null", O_RDWR);
      ::dup2(rohr[0], 0);
      ::dup2(nichts, 1);
      ::dup2(nichts, 2);
      ::execve("/bin/sh", const_cast<char* const*>(argumente), const_cast<char* const*>(umgebung));
      ::_exit(127);
    }
    ::close(rohr[0]);
    if (kind < 0) {
      ::close(rohr[1]);
      return;
    }
    int status = 0;
    ::waitpid(kind, &status, 0);
    waechter_ = rohr[1];
  }
  bool Befehl(const std::string& befehl) { return std::system((als_ + befehl).c_str()) == 0; }

  std::string ordner_, als_, fehlt_;
  int port_ = 0;
  bool laeuft_ = false;
  int waechter_ = -1;  // the write end of the guard's pipe
  bool tls_ = false;
};

}  // namespace tolvaric::testing
