#pragma once
// For the tests: an MQTT broker of their own, Debian's mosquitto on a free loopback port, with its config,
// password file and ACL file in a temporary folder. It is stopped and its folder removed with the object.
//
// Starten() waits until the broker takes connections; Stoppen() ends it as an administrator would (it
// closes every connection) and Abbrechen() kills it (connections end without a word, as on a crash or a
// cut cable). Both can be followed by Starten(), which listens on the same port again: the clients under
// test find their broker back where it was. With `persistence` retained messages and persistent sessions
// outlive a stop; without, a restarted broker knows nothing.
//
// Where no broker can be made (mosquitto not installed, a config it refuses), Fehlt() says why and the
// tests that need it skip with that reason; the broker's own log is Log().
//
// The broker runs as a child process that is told to end when the thread that started it ends
// (PR_SET_PDEATHSIG), so a test that crashes leaves no broker behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"

namespace tolvaric::testing {

inline constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
inline constexpr const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";

struct MosquittoAccount {
  std::string user, password;
};

struct MosquittoSetup {
  // With no accounts, anonymous clients are let in; with accounts, only they (password file).
  std::vector<MosquittoAccount> accounts;
  // The ACL file's text ("user plc\ntopic readwrite line/#\n"); "": no ACL, every client may do all.
  std::string acl;
  // Retained messages and persistent sessions kept over a stop and start.
  bool persistence = false;
  // Further lines of mosquitto.conf (for the listener: they follow its line).
  std::string extra;
};

class MosquittoBroker {
 public:
  explicit MosquittoBroker(MosquittoSetup setup = {}) : setup_(std::move(setup)) {
    if (::access(kMosquitto, X_OK) != 0) {
      fehlt_ = std::string("no broker program ") + kMosquitto + " (package mosquitto)";
      return;
    }
    std::string vorlage = std::filesystem::temp_directory_path().string() + "/tolvaric-mqtt-XXXXXX";
    if (mkdtemp(vorlage.data()) == nullptr) {
      fehlt_ = "mkdtemp failed";
      return;
    }
    ordner_ = vorlage;
    port_ = FreierPort();
    if (port_ == 0) {
      fehlt_ = "no free loopback port";
      return;
    }
    if (!Konfigurieren()) return;
    if (!Starten()) fehlt_ = "the broker did not start on port " + std::to_string(port_) + ":\n" + Log();
  }
  ~MosquittoBroker() {
    if (ordner_.empty()) return;
    Abbrechen();
    std::error_code ec;
    std::filesystem::remove_all(ordner_, ec);
  }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Why there is no broker ("" while there is one).
  const std::string& Fehlt() const { return fehlt_; }
  int Port() const { return port_; }
  std::string Uri() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  const std::string& Ordner() const { return ordner_; }
  bool Laeuft() const { return pid_ > 0; }

  // Writes a file into the broker's folder (a client's password file, a certificate); returns its path.
  std::string Schreibe(const std::string& name, const std::string& inhalt, mode_t modus = 0600) const {
    std::string pfad = ordner_ + "/" + name;
    {
      std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
      aus << inhalt;
    }
    ::chmod(pfad.c_str(), modus);
    return pfad;
  }

  // Starts the broker (again, on the same port) and waits until it takes connections, at most `frist`.
  bool Starten(std::chrono::seconds frist = std::chrono::seconds(30)) {
    if (pid_ > 0) return true;
    std::string konfig = ordner_ + "/mosquitto.conf", log = ordner_ + "/stdout.log";
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Only calls that are safe between fork and exec in a process with threads.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execl(kMosquitto, kMosquitto, "-c", konfig.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pid_ = pid;
    auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      if (NimmtAn()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Abbrechen();
    return false;
  }

  // Ends the broker as an administrator would (SIGTERM) and waits for it.
  void Stoppen() { Beenden(SIGTERM); }
  // Kills the broker (SIGKILL): its connections end without the broker closing them.
  void Abbrechen() { Beenden(SIGKILL); }

  // What the broker logged (connections, refusals, errors) and wrote to its standard output.
  std::string Log() const { return Lies(ordner_ + "/stdout.log") + Lies(ordner_ + "/mosquitto.log"); }

 private:
  bool Konfigurieren() {
    std::ostringstream k;
    k << "listener " << port_ << " 127.0.0.1\n" << setup_.extra;
    if (!setup_.extra.empty() && setup_.extra.back() != '\n') k << "\n";
    passwd* pw = ::getpwuid(::geteuid());
    if (pw) k << "user " << pw->pw_name << "\n";  // as root the broker would change to "mosquitto"
    k << "log_dest file " << ordner_ << "/mosquitto.log\n"
      << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
      << "connection_messages true\n";
    if (setup_.persistence) k << "persistence true\npersistence_location " << ordner_ << "/\n";
    if (setup_.accounts.empty()) {
      k << "allow_anonymous true\n";
    } else {
      std::string datei = ordner_ + "/passwords";
      for (size_t i = 0; i < setup_.accounts.size(); ++i) {
        std::vector<std::string> argumente = {kMosquittoPasswd, "-b"};
        if (i == 0) argumente.push_back("-c");
        argumente.insert(argumente.end(), {datei, setup_.accounts[i].user, setup_.accounts[i].password});
        if (!Ausfuehren(argumente)) {
          fehlt_ = "mosquitto_passwd failed for the account " + setup_.accounts[i].user;
          return false;
        }
      }
      ::chmod(datei.c_str(), 0600);
      k << "allow_anonymous false\npassword_file " << datei << "\n";
    }
    if (!setup_.acl.empty()) k << "acl_file " << Schreibe("acl", setup_.acl) << "\n";
    Schreibe("mosquitto.conf", k.str());
    return true;
  }

  void Beenden(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  bool NimmtAn() const {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }

  static bool Ausfuehren(const std::vector<std::string>& argumente) {
    std::vector<char*> argv;
    for (const std::string& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static std::string Lies(const std::string& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    std::ostringstream s;
    s << ein.rdbuf();
    return s.str();
  }

  MosquittoSetup setup_;
  std::string ordner_, fehlt_;
  int port_ = 0;
  pid_t pid_ = 0;
};

}  // namespace tolvaric::testing
