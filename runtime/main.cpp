// tolvaric-runtime: hosts the Tolvaric control over an HMI project folder.
//
//   tolvaric-runtime script --project DIR [--state DIR]   deterministic, driven by JSON lines on stdin
//   tolvaric-runtime serve  --project DIR [--listen ADDRESS:PORT] [--state DIR]
//                                    live: the screens in the browser (docs/screen.md), JSON lines on stdin,
//                                    timer and controller run
//   tolvaric-runtime user add NAME --level N --project DIR [--state DIR]   a user of the screens
//   tolvaric-runtime init DIR --machine T [...]            a project skeleton (runtime/project/Init.h)
//   tolvaric-runtime check --project DIR                   the project check (runtime/project/Check.h)
//   tolvaric-runtime modbus-check --project DIR --machine T   reads every mapped area of a PLC once
//   tolvaric-runtime audit --state DIR --csv               the audit trail as CSV (runtime/audit/CsvExport.h)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/LineSplitter.h"
#include "runtime/StateFiles.h"
#include "runtime/audit/CsvExport.h"
#include "runtime/core/Inbox.h"
#include "runtime/core/MainLoop.h"
#include "runtime/core/Runtime.h"
#include "runtime/plc/ModbusCheck.h"
#include "runtime/project/Check.h"
#include "runtime/project/Init.h"
#include "runtime/web/Screens.h"
#include "runtime/web/Users.h"
#include "runtime/web/WebServer.h"
#include "support/Umwandlung.h"

namespace {

using tolvaric::runtime::Inbox;
using tolvaric::runtime::InboxItem;
using tolvaric::runtime::LineSplitter;
using tolvaric::runtime::Runtime;
using tolvaric::runtime::RuntimeOptions;
using tolvaric::runtime::Visitor;
namespace web = tolvaric::runtime::web;

// A path as one word of a shell command line: as it is when it holds only plain characters, quoted otherwise.
std::string ShellWord(const std::string& s) {
  bool plain = !s.empty() && s.find_first_not_of(
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "0123456789/._-+:@%,") == std::string::npos;
  if (plain) return s;
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command lines; on standard error with exit 2 for a wrong one, on standard output with exit 0 when
// asked for (--help, -h, help).
int Usage(std::ostream& out = std::cerr, int code = 2) {
  out << "usage: tolvaric-runtime script --project DIR [--state DIR]\n"
         "       tolvaric-runtime serve --project DIR [--listen ADDRESS:PORT] [--state DIR]\n"
         "       tolvaric-runtime user add NAME --level N --project DIR [--state DIR]\n"
         "       tolvaric-runtime init DIR --machine T [--machine T2 ...] [--pages 2|4] [--width "
         "800|1024|1280] "
         "[--languages de,en]\n"
         "       tolvaric-runtime check --project DIR\n"
         "       tolvaric-runtime modbus-check --project DIR --machine T\n"
         "       tolvaric-runtime audit (--state DIR | --project DIR) --csv\n"
         "       tolvaric-runtime --help\n";
  return code;
}

// Flushed per answer, because a program that drives this one through a pipe waits for the answer
// before it sends its next command.
void Answer(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
}

// Reads the descriptor directly, so commands are handled as soon as their bytes arrive. One block
// may hold several lines or only part of one; the splitter carries the rest over to the next
// block.
int RunScript(Runtime& rt) {
  LineSplitter splitter;
  char buffer[65536];
  bool quit = false;
  while (!quit) {
    ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A last line without a line break is still a command and gets its answer.
      if (auto last = splitter.Finish()) Answer(rt.Handle(*last, &quit));
      break;
    }
    for (const LineSplitter::Line& line : splitter.Feed(std::string_view(buffer, static_cast<size_t>(got)))) {
      Answer(rt.Handle(line, &quit));
      // Lines after the quitting command in the same block are dropped unanswered.
      if (quit) break;
    }
  }
  return 0;
}

InboxItem LineItem(LineSplitter::Line line) {
  InboxItem item = InboxItem::Make(InboxItem::Kind::Line, 0, std::move(line.text));
  item.too_long = line.too_long;
  return item;
}

// Standard input and the signals: SIGINT and SIGTERM end the run; SIGHUP reads the users file again, or,
// with `hangup` empty (standard input a terminal, whose closing sends it), ends the run too.
void ReadInput(Inbox& inbox, int signal_fd, int wake_fd, const std::function<void()>& hangup) {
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
      if (::read(signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      if (info.ssi_signo == SIGHUP && hangup) {
        inbox.Push(InboxItem::Work(hangup));
        continue;
      }
      std::cerr << "tolvaric-runtime: " << strsignal(static_cast<int>(info.ssi_signo)) << ", stopping\n";
      inbox.Push(InboxItem::Make(InboxItem::Kind::End));
      return;
    }
    if (input_open && fds[2].revents) {
      ssize_t got = ::read(0, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // The screens go on serving without standard input (as under a service manager).
        if (auto last = splitter.Finish()) inbox.Push(LineItem(std::move(*last)));
        input_open = false;
        continue;
      }
      for (LineSplitter::Line& line : splitter.Feed(std::string_view(buffer, static_cast<size_t>(got))))
        inbox.Push(LineItem(std::move(line)));
    }
  }
}

// "ADDR:PORT", "[v6]:PORT" or "ADDR" (the default port).
bool ParseListen(const std::string& text, std::string* address, unsigned short* port) {
  // A port is split off only where it is unambiguous: "host:8480" has one colon, while "::1" has
  // several and is taken whole as an address.
  std::string host = text, port_text;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:8480" the bracket closes at index 4, so three characters from index 1 give "::1"
    // and the text from index 6 gives "8480".
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port_text = text.substr(close + 2);
    }
  } else if (size_t colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  // Refuses ":8480" and "[]", which name no address.
  if (host.empty()) return false;
  *address = host;
  // Without port digits, as in "host" or "host:", the caller's port keeps its value.
  if (!port_text.empty()) {
    // At most five digits keeps std::stoul far from overflow; 65536 to 99999 still get this far
    // and fail the range test.
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long p = std::stoul(port_text);
    if (p > 65535) return false;
    *port = static_cast<unsigned short>(p);
  }
  return true;
}

// The screen's HTML, CSS and JavaScript: beside an installed binary in <prefix>/share/tolvaric/web
// (TOLVARIC_ASSETS_FROM_BINARY, relative to the binary's folder); the source tree's copy only for the
// binary that sits where the build put it, so an installed or copied binary never serves the checkout.
std::string WebAssets() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  std::filesystem::path folder = exe.parent_path();
  if (std::filesystem::equivalent(folder, TOLVARIC_BUILD_FOLDER, ec)) return TOLVARIC_WEB_ASSETS;
  return (folder / TOLVARIC_ASSETS_FROM_BINARY).lexically_normal().string();
}

bool IsLoopback(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  if (address == "localhost") return true;
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The first readable candidate wins, so the order is the preference; an empty result means that
// none was found.
std::string ChartLibrary() {
  for (const char* f :
       {"/usr/share/javascript/chart.js/chart.umd.js", "/usr/share/javascript/chart.js/chart.min.js",
        "/usr/share/javascript/chart.js/chart.js"})
    if (::access(f, R_OK) == 0) return f;
  return "";
}

// An empty name stays empty instead of turning into the project folder itself, so an unset file
// can still be told from a set one.
std::string FromProject(const Runtime& rt, const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  return rt.ProjectFolder() + "/" + name;
}

struct ServeOptions {
  std::string listen;
};

int RunServe(Runtime& rt, const ServeOptions& serve) {
  web::ServerOptions options;
  if (!serve.listen.empty() && !ParseListen(serve.listen, &options.address, &options.port)) {
    std::cerr << "tolvaric-runtime: --listen needs ADDRESS:PORT (e.g. 127.0.0.1:8480), not '" << serve.listen
              << "'\n";
    return 2;
  }
  options.assets = WebAssets();
  if (options.assets.empty() || ::access((options.assets + "/index.html").c_str(), R_OK) != 0) {
    std::cerr << "tolvaric-runtime: the screen's files are missing (looked for " << options.assets
              << "/index.html)\n";
    return 2;
  }
  options.chart_js = ChartLibrary();
  options.certificate = FromProject(rt, rt.Config().screen.certificate);
  options.private_key = FromProject(rt, rt.Config().screen.private_key);
  options.max_screens = rt.Config().screen.max_screens;
  options.users_file = rt.StateFolder() + "/users";
  options.default_level = rt.Config().screen.level_without_login;
  options.texts = rt.Language();
  if (!rt.Language().Current().empty()) options.language = rt.Language().Current();

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int signal_fd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  int wake[2];
  if (signal_fd < 0 || ::pipe(wake) != 0) {
    std::cerr << "tolvaric-runtime: cannot set up the input thread\n";
    return 1;
  }

  Inbox inbox;
  tolvaric::runtime::MainLoop loop(rt, inbox, Answer);
  std::unique_ptr<web::Screens> screens;
  std::unique_ptr<web::WebServer> server;
  web::ServerCallbacks callbacks;
  callbacks.picture = [&](const std::vector<std::string>& segments, bool gzip) {
    return screens->Picture(segments, gzip);
  };
  callbacks.api = [&](const std::string& target, uint64_t screen) { return screens->Api(target, screen); };
  callbacks.visitor_changed = [&](uint64_t screen, const Visitor& visitor) {
    inbox.Push(
        InboxItem::Work([&screens, screen, visitor] { screens->VisitorChanged(screen, visitor); }, screen));
  };
  callbacks.login_refused = [&](uint64_t screen, const std::string& user) {
    inbox.Push(InboxItem::Work([&screens, screen, user] { screens->LoginRefused(screen, user); }));
  };
  try {
    server = std::make_unique<web::WebServer>(options, inbox, callbacks);
  } catch (const std::exception& e) {
    std::cerr << "tolvaric-runtime: " << e.what() << "\n";
    return 2;
  }
  screens = std::make_unique<web::Screens>(
      rt, loop,
      web::Screens::Link{[&](uint64_t id, std::string text) { server->Send(id, std::move(text)); },
                         [&](uint64_t id) { server->Close(id); }});
  rt.on_tick = [&](const std::string& instance) { screens->Touch(instance); };
  rt.screens_report = [&] { return screens->Report(); };
  // A PLC link's news wake the loop at once: a changed register reaches the screens without waiting for
  // the control's own refresh.
  rt.SetLinkWake([&inbox, &rt] { inbox.Push(InboxItem::Work([&rt] { rt.LinkNews(true); })); });
  rt.Platform().on_message = [&](const std::string& text) {
    if (!screens->ShowMessage(text)) std::cerr << "tolvaric-runtime: message: " << text << "\n";
  };

  bool quit = false;
  for (const char* start : {R"({"cmd":"create"})", R"({"cmd":"show"})"}) {
    std::string answer = rt.Handle(start, &quit);
    if (answer.find("\"ok\":true") == std::string::npos) std::cerr << "tolvaric-runtime: " << answer << "\n";
  }
  std::string machines;
  for (const std::string& m : rt.Config().machines) machines += (machines.empty() ? "" : ",") + m;
  tolvaric::Tolvaric* control = rt.Control("1");
  server->Start();
  std::cerr << "tolvaric-runtime: serving project " << rt.ProjectFolder() << ", machines "
            << (machines.empty() ? "(none)" : machines) << ", page " << int(control->Seite) << " of "
            << control->SeitenAnzahl << ", state " << rt.StateFolder()
            << "; JSON commands on stdin, quit to stop" << std::endl;
  std::cerr << "tolvaric-runtime: screen at " << server->BaseUrl() << "/" << std::endl;
  // The one-time link is a level-5 login for whoever reads it: only a loopback screen, reachable from this
  // machine alone, offers one. A screen on the network gets its first user from `user add`.
  if (!web::UsersFile(options.users_file).Exists()) {
    if (IsLoopback(options.address))
      std::cerr << "tolvaric-runtime: no users yet; log in once (level 5) with " << server->OneTimeLink()
                << " and add users with: tolvaric-runtime user add NAME --level N --project "
                << ShellWord(rt.ProjectFolder()) << " --state " << ShellWord(rt.StateFolder()) << std::endl;
    else
      std::cerr
          << "tolvaric-runtime: no users yet, and no one-time link on a screen beyond loopback; add the "
             "first user with: tolvaric-runtime user add NAME --level 5 --project "
          << ShellWord(rt.ProjectFolder()) << " --state " << ShellWord(rt.StateFolder()) << std::endl;
  }

  // The users file is read at each login anyway; reading it on SIGHUP (systemctl reload) reports a mistake
  // in it at once and brings the sessions of removed or changed users in line with it.
  std::function<void()> reload_users;
  if (!::isatty(0))
    reload_users = [&] {
      try {
        std::vector<web::User> users = web::UsersFile(options.users_file).Load();
        std::cerr << "tolvaric-runtime: users file read again: " << users.size()
                  << (users.size() == 1 ? " user" : " users") << std::endl;
        server->UsersChanged(std::move(users));
      } catch (const web::UsersError& e) {
        std::cerr << "tolvaric-runtime: users file: " << e.what() << "; the sessions stay as they are"
                  << std::endl;
      }
    };
  std::thread reader(ReadInput, std::ref(inbox), signal_fd, wake[0], std::cref(reload_users));
  loop.SetFace(screens.get());
  loop.Run();
  loop.SetFace(nullptr);
  server->Stop();
  rt.SetLinkWake(nullptr);
  rt.on_tick = nullptr;
  rt.screens_report = nullptr;
  screens.reset();
  rt.Platform().on_message = nullptr;
  char byte = 1;
  if (::write(wake[1], &byte, 1) < 0) std::cerr << "tolvaric-runtime: cannot stop the input thread\n";
  reader.join();
  ::close(wake[0]);
  ::close(wake[1]);
  ::close(signal_fd);
  return 0;
}

// A password from the terminal without echo, or one line of standard input when it is no terminal.
bool ReadPassword(const char* prompt, std::string* out) {
  // Decides about prompt and echo alike: piped input gets no prompt and has no terminal settings
  // to change.
  bool terminal = ::isatty(0);
  termios old{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    ::tcgetattr(0, &old);
    // Clears only the echo flag, so line editing keeps working. The saved settings are put back
    // even when no line could be read.
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
  }
  bool got = static_cast<bool>(std::getline(std::cin, *out));
  if (terminal) {
    ::tcsetattr(0, TCSANOW, &old);
    std::cerr << "\n";
  }
  // A piped line that ends in CRLF would otherwise leave the CR as part of the password.
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return got;
}

// Adds a user or updates an existing one in the users file of the state folder, the same file that
// RunServe hands to the server. It needs no Runtime, so the project itself is not loaded. With
// both folders given, --state decides.
int UserCommand(int argc, char** argv) {
  // tolvaric-runtime user add NAME --level N --project DIR [--state DIR]
  if (argc < 4 || std::string(argv[2]) != "add") return Usage();
  std::string name = argv[3], project, state;
  // Marks a missing --level, since 0 is a valid level.
  int level = -1;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    // Every option here takes a value, so one at the very end is refused before its name is looked
    // at.
    if (i + 1 >= argc) return Usage();
    if (a == "--level") {
      std::string v = argv[++i];
      if (v.size() != 1 || v[0] < '0' || v[0] > '5') {
        std::cerr << "tolvaric-runtime: --level must be 0 to 5\n";
        return 2;
      }
      level = v[0] - '0';
    } else if (a == "--project") {
      project = argv[++i];
    } else if (a == "--state") {
      state = argv[++i];
    } else {
      return Usage();
    }
  }
  if (level < 0 || (project.empty() && state.empty())) return Usage();
  if (state.empty()) state = tolvaric::runtime::DefaultStateFolder(project);
  std::string password, again;
  if (!ReadPassword("password: ", &password)) {
    std::cerr << "tolvaric-runtime: no password given\n";
    return 2;
  }
  // The repetition guards against a typing error that the hidden input would conceal; piped input
  // has to supply the password once.
  if (::isatty(0) && (!ReadPassword("again: ", &again) || again != password)) {
    std::cerr << "tolvaric-runtime: the passwords differ\n";
    return 2;
  }
  try {
    // The state folder may not exist yet when users are added before the first start.
    tolvaric::runtime::MakeFolders(state);
    bool added = web::UsersFile(state + "/users").Add(name, level, password);
    std::cerr << "tolvaric-runtime: user '" << name << "' " << (added ? "added" : "updated") << " with level "
              << level << " in " << state << "/users\n";
  } catch (const std::exception& e) {
    std::cerr << "tolvaric-runtime: " << e.what() << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h" || (i == 1 && a == "help")) return Usage(std::cout, 0);
  }
  std::string mode = argv[1];
  if (mode == "user") return UserCommand(argc, argv);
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
  ServeOptions serve;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--project" || a == "--state") && i + 1 < argc) {
      (a == "--project" ? options.project : options.state) = argv[++i];
    } else if (a == "--listen" && i + 1 < argc && mode == "serve") {
      serve.listen = argv[++i];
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
  rt->ReportOnStandardError();
  return RunServe(*rt, serve);
}
