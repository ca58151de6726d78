// tolvaric-runtime: hosts the Tolvaric control over an HMI project folder.
//
//   tolvaric-runtime script --project DIR [--state DIR]   deterministic, driven by JSON lines on stdin
//   tolvaric-runtime serve  --project DIR [--state DIR]   live: one control shown, timer and controller run
//   tolvaric-runtime init DIR --machine T [...]            a project skeleton (runtime/project/Init.h)
//   tolvaric-runtime check --project DIR                   the project check (runtime/project/Check.h)
//   tolvaric-runtime modbus-check --project DIR --machine T   reads every mapped area of a PLC once
//   tolvaric-runtime audit --state DIR --csv               the audit trail as CSV (runtime/audit/CsvExport.h)
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/LineSplitter.h"
#include "runtime/Runtime.h"
#include "runtime/audit/CsvExport.h"
#include "runtime/plc/ModbusCheck.h"
#include "runtime/project/Check.h"
#include "runtime/project/Init.h"

namespace {

using tolvaric::runtime::LineSplitter;
using tolvaric::runtime::Runtime;
using tolvaric::runtime::RuntimeOptions;

int Usage() {
  std::cerr << "usage: tolvaric-runtime script|serve --project DIR [--state DIR]\n"
               "       tolvaric-runtime init DIR --machine T [--machine T2 ...] [--pages 2|4] [--width "
               "800|1024|1280] "
               "[--languages de,en]\n"
               "       tolvaric-runtime check --project DIR\n"
               "       tolvaric-runtime modbus-check --project DIR --machine T\n"
               "       tolvaric-runtime audit (--state DIR | --project DIR) --csv\n";
  return 2;
}

void Answer(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
}

int RunScript(Runtime& rt) {
  LineSplitter splitter;
  char buffer[65536];
  bool quit = false;
  while (!quit) {
    ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (auto last = splitter.Finish()) Answer(rt.Handle(*last, &quit));
      break;
    }
    for (const LineSplitter::Line& line : splitter.Feed(std::string_view(buffer, static_cast<size_t>(got)))) {
      Answer(rt.Handle(line, &quit));
      if (quit) break;
    }
  }
  return 0;
}

// Input of the live mode: command lines from stdin and the end of the run (end of input, SIGINT, SIGTERM),
// gathered by one reader thread and handed to the user-interface thread in order.
class Inbox {
 public:
  struct Item {
    bool end = false;
    LineSplitter::Line line;
  };
  void Push(Item item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
  }
  // Waits until an item arrives or `until` passes.
  std::optional<Item> Pop(Runtime::Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_until(lock, until, [&] { return !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> items_;
};

void ReadInput(Inbox& inbox, int signal_fd, int wake_fd) {
  LineSplitter splitter;
  char buffer[65536];
  bool input_open = true;
  for (;;) {
    pollfd fds[3] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {0, POLLIN, 0}};
    int n = ::poll(fds, input_open ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;
    if (fds[0].revents) {
      signalfd_siginfo info;
      if (::read(signal_fd, &info, sizeof info) > 0)
        std::cerr << "tolvaric-runtime: " << strsignal(static_cast<int>(info.ssi_signo)) << ", stopping\n";
      inbox.Push({true, {}});
      return;
    }
    if (input_open && fds[2].revents) {
      ssize_t got = ::read(0, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (auto last = splitter.Finish()) inbox.Push({false, std::move(*last)});
        inbox.Push({true, {}});
        input_open = false;
        continue;
      }
      for (LineSplitter::Line& line : splitter.Feed(std::string_view(buffer, static_cast<size_t>(got))))
        inbox.Push({false, std::move(line)});
    }
  }
}

int RunServe(Runtime& rt) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int signal_fd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  int wake[2];
  if (signal_fd < 0 || ::pipe(wake) != 0) {
    std::cerr << "tolvaric-runtime: cannot set up the input thread\n";
    return 1;
  }
  bool quit = false;
  for (const char* start : {R"({"cmd":"create"})", R"({"cmd":"show"})"}) {
    std::string answer = rt.Handle(start, &quit);
    if (answer.find("\"ok\":true") == std::string::npos) std::cerr << "tolvaric-runtime: " << answer << "\n";
  }
  std::string machines;
  for (const std::string& m : rt.Config().machines) machines += (machines.empty() ? "" : ",") + m;
  tolvaric::Tolvaric* control = rt.Control("1");
  std::cerr << "tolvaric-runtime: serving project " << rt.ProjectFolder() << ", machines "
            << (machines.empty() ? "(none)" : machines) << ", page " << int(control->Seite) << " of "
            << control->SeitenAnzahl << ", state " << rt.StateFolder()
            << "; JSON commands on stdin, quit to stop" << std::endl;

  Inbox inbox;
  std::thread reader(ReadInput, std::ref(inbox), signal_fd, wake[0]);
  auto cycle = std::chrono::duration_cast<Runtime::Clock::duration>(
      std::chrono::duration<double>(tolvaric::runtime::Controller::kCycleSeconds));
  auto next_cycle = Runtime::Clock::now() + cycle;
  auto next_tick = rt.DeliverTicks(Runtime::Clock::now());
  while (!quit) {
    auto until = next_cycle;
    if (next_tick && *next_tick < until) until = *next_tick;
    if (auto item = inbox.Pop(until)) {
      if (item->end) break;
      Answer(rt.Handle(item->line, &quit));
    }
    auto now = Runtime::Clock::now();
    if (now >= next_cycle) {
      rt.Cycle();
      next_cycle += cycle;
      if (next_cycle <= now) next_cycle = now + cycle;
    }
    next_tick = rt.DeliverTicks(now);
  }
  char byte = 1;
  if (::write(wake[1], &byte, 1) < 0) std::cerr << "tolvaric-runtime: cannot stop the input thread\n";
  reader.join();
  ::close(wake[0]);
  ::close(wake[1]);
  ::close(signal_fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string mode = argv[1];
  if (mode == "audit") return tolvaric::runtime::audit::RunAuditCommand(argc, argv);
  if (mode == "init" || mode == "check") {
    std::vector<std::string> args(argv + 2, argv + argc);
    namespace project = tolvaric::runtime::project;
    return mode == "init" ? project::RunInit(args, std::cout, std::cerr)
                          : project::RunCheck(args, std::cout, std::cerr);
  }
  if (mode == "modbus-check") return tolvaric::runtime::RunModbusCheck(argc - 2, argv + 2);
  if (mode != "script" && mode != "serve") return Usage();
  RuntimeOptions options;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--project" || a == "--state") && i + 1 < argc) {
      (a == "--project" ? options.project : options.state) = argv[++i];
    } else {
      return Usage();
    }
  }
  if (options.project.empty()) return Usage();
  options.settings_required = mode == "serve";
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Runtime> rt;
  try {
    rt = std::make_unique<Runtime>(options);
  } catch (const std::exception& e) {
    // StartError names the file; anything else the start met is no less a project that cannot be loaded.
    std::cerr << "tolvaric-runtime: " << e.what() << "\n";
    return 2;
  }
  if (mode == "script") return RunScript(*rt);
  rt->Platform().on_message = [](const std::string& text) {
    std::cerr << "tolvaric-runtime: message: " << text << "\n";
  };
  rt->ReportOnStandardError();
  return RunServe(*rt);
}
