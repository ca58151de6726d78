/*
 * Records error reports as events, in memory and in a log of bounded size, and answers the
 * control's requests for message boxes and pictures. A report enters through a service instance,
 * which passes it to the ErrorReports object that created it; there it becomes an event first and
 * is then kept, logged and passed on. A metafile is converted by an external program into a cache
 * folder, under a name derived from the file's path, size and time. The converted file appears
 * under that name only when it is complete, so its existence is enough to skip the next
 * conversion.
 */
#include "runtime/core/Services.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/real/Pictures.h"
#include "runtime/StateFiles.h"
#include "support/Dateien.h"

extern char** environ;

namespace tolvaric::runtime {

// Below 9e15 a double holds every whole number exactly and the cast to int64_t cannot overflow, so
// 5.0 becomes 5 while 0.5 stays 0.5. Infinity and NaN have no form in JSON and become null.
Json NumberJson(double n) {
  if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 9e15) return static_cast<int64_t>(n);
  return std::isfinite(n) ? Json(n) : Json(nullptr);
}

// Keeps no reports itself and holds only a reference to its owner, so the ErrorReports object must
// outlive every instance it has handed out. Closing adds an event and changes nothing else, which
// is why a later report still gets through.
class ErrorReportInstance : public host::ErrorReportService {
 public:
  explicit ErrorReportInstance(ErrorReports& owner) : owner_(owner) {}
  void ErrMessage(double& number, std::string& description, std::string& source, std::string text,
                  bool first_report) override {
    owner_.Add(ReportRecord{UtcTimestamp(), number, description, source, std::move(text), first_report});
  }
  void CloseMe() override { owner_.events_.Add(Json{{"kind", "service"}, {"op", "close"}}); }

 private:
  ErrorReports& owner_;
};

std::shared_ptr<host::ErrorReportService> ErrorReports::Create() {
  events_.Add(Json{{"kind", "service"}, {"op", "create"}});
  return std::make_shared<ErrorReportInstance>(*this);
}

// The event is added before `told` is asked, so the automation log also gets the reports that go
// no further. A log that cannot be written does not stop the report: it is already in the list,
// and `on_report` is still called.
void ErrorReports::Add(ReportRecord r) {
  events_.Add(Json{{"kind", "report"},
                   {"number", NumberJson(r.number)},
                   {"description", r.description},
                   {"source", r.source},
                   {"text", r.text},
                   {"first", r.first}});
  if (told && told(r)) return;
  // The line is built before the record is moved into the list, because its strings can no longer
  // be relied on after the move.
  Json line{{"time", r.time},
            {"number", NumberJson(r.number)},
            {"description", r.description},
            {"source", r.source},
            {"text", r.text},
            {"first", r.first}};
  reports_.push_back(std::move(r));
  try {
    Log(Dump(line));
  } catch (const std::exception& e) {
    // The report stays in memory; say once that the log cannot take it.
    if (!log_broken_) std::cerr << "tolvaric-runtime: error log not written: " << e.what() << "\n";
    // The flag is not reset, so the failure is told once in the life of this object even if the
    // log works again in between.
    log_broken_ = true;
  }
  if (on_report) on_report(reports_.back());
}

// The last marker counts: "a###b###c" gives "c", and a text without a marker gives an empty
// string.
std::string ReportProcedure(const std::string& text) {
  size_t marker = text.rfind("###");
  return marker == std::string::npos ? std::string() : text.substr(marker + 3);
}

std::string ReportLine(const ReportRecord& r) {
  std::string procedure = ReportProcedure(r.text);
  std::string line = r.time + " " + (procedure.empty() ? std::string("(no procedure)") : procedure) + " " +
                     Dump(NumberJson(r.number)) + " " + r.description;
  // A description may contain line breaks; they become spaces so that one report stays one line.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

void ErrorReports::Log(const std::string& line) {
  struct stat st {};
  // The 1 stands for the line end. With a bound of 1000 and a log of 900 bytes, a line of 99 still
  // fits and one of 100 moves the log aside first. An empty or absent log is not moved, so a line
  // longer than the bound is still written, alone in its file.
  if (::stat(log_path_.c_str(), &st) == 0 && st.st_size > 0 &&
      st.st_size + static_cast<int64_t>(line.size()) + 1 > max_bytes_) {
    auto old = [&](int n) { return log_path_ + "." + std::to_string(n); };
    std::remove(old(keep_files_).c_str());
    // Goes from the highest number down so that no file overwrites one that has yet to move: with
    // three files, .2 becomes .3 and then .1 becomes .2. Gaps are normal while few old files
    // exist, so these results are not checked.
    for (int n = keep_files_ - 1; n >= 1; --n) std::rename(old(n).c_str(), old(n + 1).c_str());
    if (std::rename(log_path_.c_str(), old(1).c_str()) != 0)
      throw std::runtime_error("cannot move '" + log_path_ + "' aside: " + std::strerror(errno));
  }
  AppendLine(log_path_, line);
}

void ErrorReports::Note(const std::string& text) {
  Json line{{"time", UtcTimestamp()},       {"number", 0}, {"description", text},
            {"source", "tolvaric-runtime"}, {"text", ""},  {"first", false}};
  try {
    Log(Dump(line));
  } catch (const std::exception& e) {
    std::cerr << "tolvaric-runtime: error log not written: " << e.what() << "\n";
  }
}

RuntimePlatform::RuntimePlatform(Events& events, std::string picture_cache)
    : events_(events), cache_(std::move(picture_cache)) {}

void RuntimePlatform::MessageBoxOk(const std::string& text) {
  events_.Add(Json{{"kind", "message"}, {"text", text}});
  messages.push_back(text);
  if (on_message) on_message(text);
}

// Size and time are part of the name, so a changed picture gets a new display file and the old one
// is not used for it. The error code versions of the calls keep this from throwing when the file
// cannot be read.
std::string RuntimePlatform::DisplayFile(const std::string& path) const {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  auto time = std::filesystem::last_write_time(path, ec);
  // "svg+ns": display files made before the conversion added the SVG namespace are not taken again.
  size_t h = std::hash<std::string>{}(path + "\n" + std::to_string(size) + "\n" +
                                      std::to_string(time.time_since_epoch().count()) + "\nsvg+ns");
  char name[32];
  std::snprintf(name, sizeof name, "%016zx.svg", h);
  return cache_ + "/" + name;
}

host::Picture RuntimePlatform::LoadPicture(const std::string& path) {
  host::Picture p = host::real::LoadPictureFile(path);
  // Only metafiles need a display file; other formats are returned as they were loaded.
  if (p.format != "wmf") return p;
  std::string svg = DisplayFile(path);
  std::error_code ec;
  if (std::filesystem::exists(svg, ec)) return p;
  try {
    MakeFolders(cache_);
    ConvertMetafile(path, svg);
  } catch (const std::exception&) {
    // Each reason for a failed conversion ends in the same error, so the control sees an invalid
    // picture and not an exception of the runtime.
    throw Fehler(481, "Invalid picture", "Platform");
  }
  return p;
}

bool RuntimePlatform::IsNormalFile(const std::string& path) {
  return host::real::IsNormalFile(path);
}

std::string RuntimePlatform::OwnComponentFile() {
  return EigeneKomponentenDatei();
}

namespace {

// wmf2svg writes its <svg> element without the SVG namespace; a browser then takes the file for plain XML
// and shows no picture. The display file gets the namespace on its root element.
void AddSvgNamespace(const std::string& file) {
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("the converted picture cannot be read");
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  size_t open = text.find("<svg");
  size_t close = open == std::string::npos ? std::string::npos : text.find('>', open);
  if (close == std::string::npos) throw std::runtime_error("the converted picture has no <svg> element");
  const std::string ns = "xmlns=\"http://www.w3.org/2000/svg\"";
  // Only the root element's own tag is searched, so a namespace further down does not count. A
  // file that already has it is left untouched.
  if (text.substr(open, close - open).find(ns) != std::string::npos) return;
  // The offset 4 is the length of the opening bracket and "svg", so the namespace becomes the
  // first attribute and the others follow it unchanged.
  text.insert(open + 4, " " + ns);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Stream output is buffered, so a failed write, such as on a full disk, may show only at the
  // flush.
  if (!out.flush()) throw std::runtime_error("the converted picture cannot be written");
}

}  // namespace

void ConvertMetafile(const std::string& wmf, const std::string& svg, int timeout_ms) {
  // The process id keeps two runtimes that convert the same picture from writing into one file.
  // The temporary file lies beside its target, so the final rename stays within one folder.
  std::string temp = svg + ".tmp-" + std::to_string(::getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The converter must never write into the runtime's own standard output (the protocol stream).
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"wmf2svg", "-o", temp, wmf};
  // The pointers refer to the strings in `args`, which must stay alive and unchanged until the
  // start. The list must end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "wmf2svg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("wmf2svg cannot be started");
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Polls without blocking so that the deadline can be checked between attempts. An interrupted
    // call is simply tried again.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("wmf2svg lost");
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::unlink(temp.c_str());
      throw std::runtime_error("wmf2svg took too long");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::error_code ec;
  // An exit code of 0 is not enough; the output must also exist and not be empty. When file_size
  // fails it returns a huge number and not 0, so the error code has to be checked after it.
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::file_size(temp, ec) > 0 && !ec;
  if (!ok) {
    ::unlink(temp.c_str());
    throw std::runtime_error("wmf2svg could not convert '" + wmf + "'");
  }
  try {
    AddSvgNamespace(temp);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Comes last, so the cache name never refers to a half-written picture or one without its
  // namespace.
  if (::rename(temp.c_str(), svg.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw std::runtime_error("the converted picture cannot be stored");
  }
}

}  // namespace tolvaric::runtime
