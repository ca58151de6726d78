/*
 * Turns the audit store into CSV and runs the command that asks for it. RunAuditCommand checks the
 * arguments, opens the store and passes it to WriteCsv, which sends every entry's fields through
 * CsvField. Records go out while the store is being read, so an error midway can leave a partial
 * export along with exit code 1.
 */
#include "runtime/audit/CsvExport.h"

#include <iostream>

#include "runtime/core/Runtime.h"

namespace tolvaric::runtime::audit {
namespace {

const char* const kHeader[] = {"id",          "time",     "kind",    "user", "instance", "machine",
                               "designation", "variable", "element", "bit",  "before",   "after",
                               "step",        "status",   "what",    "why"};

template <class T>
std::string OptionalCell(const std::optional<T>& n) {
  // An absent number becomes an empty cell, which keeps it distinct from 0.
  return n ? std::to_string(*n) : std::string();
}

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // The extra quote goes before the original one, so a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void WriteCsv(AuditStore& store, std::ostream& out) {
  auto record = [&out](std::initializer_list<std::string> fields) {
    bool first = true;
    for (const std::string& f : fields) {
      if (!first) out << ',';
      out << CsvField(f);
      first = false;
    }
    out << "\r\n";
  };
  bool first = true;
  for (const char* h : kHeader) {
    if (!first) out << ',';
    out << h;
    first = false;
  }
  out << "\r\n";
  store.ForEach([&](const AuditEntry& e) {
    // The order must match kHeader, column for column.
    record({std::to_string(e.id), e.time, e.kind, e.user, e.instance, OptionalCell(e.machine), e.designation,
            e.variable, OptionalCell(e.element), OptionalCell(e.bit), e.before, e.after, OptionalCell(e.step),
            e.status, e.what, e.why});
  });
}

int RunAuditCommand(int argc, char** argv) {
  std::string state, project;
  bool csv = false, wrong = false;
  // Arguments start at 2, after the program name and the subcommand; an option without its value
  // falls through to wrong.
  for (int i = 2; i < argc && !wrong; ++i) {
    std::string a = argv[i];
    if ((a == "--state" || a == "--project") && i + 1 < argc)
      (a == "--state" ? state : project) = argv[++i];
    else if (a == "--csv")
      csv = true;
    else
      wrong = true;
  }
  // Equal emptiness means both folders or neither were given.
  if (wrong || !csv || state.empty() == project.empty()) {
    std::cerr << "usage: tolvaric-runtime audit (--state DIR | --project DIR) --csv\n";
    return 2;
  }
  if (state.empty()) state = DefaultStateFolder(project);
  try {
    AuditStore store(AuditStore::PathIn(state), AuditStore::Mode::Read);
    WriteCsv(store, std::cout);
    // Buffered output may fail only when flushed, so the stream is tested afterwards.
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "tolvaric-runtime: the export could not be written\n";
      return 1;
    }
  } catch (const AuditError& e) {
    std::cerr << "tolvaric-runtime: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tolvaric::runtime::audit
