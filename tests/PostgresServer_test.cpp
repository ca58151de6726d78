// The tests' own PostgreSQL server leaves neither a running server nor its folder behind, whether the
// test process ends normally or dies without running a destructor.
#include "tests/support/PostgresServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/TempOrdner.h"

namespace tolvaric::testing {
namespace {

namespace fs = std::filesystem;

bool Laeuft(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

pid_t PidVon(const std::string& ordner) {
  std::ifstream in(ordner + "/data/postmaster.pid");
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// Waits until neither the server nor its folder is there any more.
::testing::AssertionResult Verschwunden(const std::string& ordner, pid_t pid) {
  auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < bis) {
    if (!Laeuft(pid) && !fs::exists(ordner)) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ::testing::AssertionFailure()
         << "server " << pid << (Laeuft(pid) ? " still runs" : " ended") << ", folder " << ordner
         << (fs::exists(ordner) ? " still there" : " removed");
}

TEST(PostgresServerTest, EndsItsServerAndRemovesItsFolderOnEveryEndOfTheTestProcess) {
  {
    PostgresServer probe;
    if (!probe.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << probe.Fehlt();
  }
  struct Ende {
    const char* name;
    int signal;  // 0: the object is destroyed, then the process exits
  };
  for (const Ende& ende : {Ende{"normal end", 0}, Ende{"killed", SIGKILL}, Ende{"aborted", SIGABRT}}) {
    SCOPED_TRACE(ende.name);
    TempOrdner notiz;
    const std::string datei = notiz.str() + "/server";
    // A process of its own makes the server and ends; the test waits for it by its pid alone (the server
    // would keep a pipe to it open).
    pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      {
        PostgresServer server;
        std::ofstream(datei) << server.Ordner() << "\n" << PidVon(server.Ordner()) << "\n";
        if (ende.signal != 0) ::kill(::getpid(), ende.signal);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(kind, &status, 0), kind);
    if (ende.signal == 0)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ende.signal) << status;
    std::ifstream in(datei);
    std::string ordner;
    long pid = 0;
    ASSERT_TRUE(std::getline(in, ordner) && (in >> pid)) << "the child wrote no server";
    ASSERT_GT(pid, 0);
    ASSERT_NE(ordner.find("tolvaric-pg-"), std::string::npos) << ordner;
    EXPECT_TRUE(Verschwunden(ordner, static_cast<pid_t>(pid)));
  }
}

}  // namespace
}  // namespace tolvaric::testing
