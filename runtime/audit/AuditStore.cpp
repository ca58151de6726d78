/*
 * Keeps audit entries and step outcomes in an SQLite file and reads them back as filtered pages or
 * as one full pass. The constructor opens the file, creates the schema in an empty one and refuses
 * a file with another schema version, so the other methods can rely on the tables. Entries and
 * outcomes are written separately and meet only when read: a join on the step number gives a write
 * its status. SQLite failures surface as AuditError, malformed filters as std::invalid_argument.
 */
#include "runtime/audit/AuditStore.h"

#include <sqlite3.h>

#include <cctype>
#include <filesystem>

namespace tolvaric::runtime::audit {
namespace {

// Must equal the user_version that kSchema sets in its last statement; otherwise a newly created
// file would be refused the next time it is opened.
constexpr int kSchemaVersion = 1;
constexpr int kBusyMs = 5000;

// AUTOINCREMENT keeps an id from being given twice, so id order is the order of appending. The
// step is the primary key of outcomes, which makes a second outcome for the same step fail. The
// index on entries(step) lets NextStep find the highest step without reading the whole table.
constexpr const char* kSchema = R"sql(
CREATE TABLE entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time TEXT NOT NULL,
  kind TEXT NOT NULL,
  user TEXT NOT NULL,
  instance TEXT NOT NULL,
  machine INTEGER,
  designation TEXT NOT NULL,
  variable TEXT NOT NULL,
  element INTEGER,
  bit INTEGER,
  before TEXT NOT NULL,
  after TEXT NOT NULL,
  step INTEGER,
  what TEXT NOT NULL,
  why TEXT NOT NULL
);
CREATE INDEX entries_step ON entries(step);
CREATE TABLE outcomes (
  step INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  designation TEXT NOT NULL,
  instance TEXT NOT NULL,
  user TEXT NOT NULL,
  outcome TEXT NOT NULL,
  why TEXT NOT NULL
);
CREATE TRIGGER entries_never_changed BEFORE UPDATE ON entries
  BEGIN SELECT RAISE(ABORT, 'audit entries are never changed'); END;
CREATE TRIGGER entries_never_deleted BEFORE DELETE ON entries
  BEGIN SELECT RAISE(ABORT, 'audit entries are never deleted'); END;
CREATE TRIGGER outcomes_never_changed BEFORE UPDATE ON outcomes
  BEGIN SELECT RAISE(ABORT, 'audit outcomes are never changed'); END;
CREATE TRIGGER outcomes_never_deleted BEFORE DELETE ON outcomes
  BEGIN SELECT RAISE(ABORT, 'audit outcomes are never deleted'); END;
PRAGMA user_version = 1;
)sql";

// The columns of an entry as read back, with the status of its step.
constexpr const char* kColumns =
    "e.id, e.time, e.kind, e.user, e.instance, e.machine, e.designation, e.variable, e.element, e.bit, "
    "e.before, "
    "e.after, e.step, e.what, e.why, CASE WHEN e.kind <> 'write' THEN '' ELSE COALESCE(o.outcome, 'pending') "
    "END "
    "FROM entries e LEFT JOIN outcomes o ON o.step = e.step";

// Owns one prepared statement and finalizes it on each way out of a scope, exceptions included. It
// cannot be copied, since two owners would finalize the same handle twice. When preparing fails,
// SQLite leaves the pointer null, so the throwing constructor leaks nothing.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr);
    if (rc != SQLITE_OK) throw AuditError(std::string("cannot prepare a statement: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// The text is fetched before its byte count, because fetching may convert the value and so change
// its length. Using the count keeps embedded zero bytes; NULL becomes an empty string.
std::string Text(sqlite3_stmt* s, int column) {
  const unsigned char* t = sqlite3_column_text(s, column);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<size_t>(sqlite3_column_bytes(s, column)))
           : std::string();
}

// The type is checked first because sqlite3_column_int64 returns 0 for NULL, which would make an
// absent number look like element 0 or bit 0.
template <class T>
std::optional<T> Number(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return static_cast<T>(sqlite3_column_int64(s, column));
}

// The indexes follow the order of kColumns, so a column added or moved there must be changed here
// as well. The status is the last column and is computed by the query, not stored in entries.
AuditEntry ReadEntry(sqlite3_stmt* s) {
  AuditEntry e;
  e.id = sqlite3_column_int64(s, 0);
  e.time = Text(s, 1);
  e.kind = Text(s, 2);
  e.user = Text(s, 3);
  e.instance = Text(s, 4);
  e.machine = Number<int>(s, 5);
  e.designation = Text(s, 6);
  e.variable = Text(s, 7);
  e.element = Number<int>(s, 8);
  e.bit = Number<int>(s, 9);
  e.before = Text(s, 10);
  e.after = Text(s, 11);
  e.step = Number<int64_t>(s, 12);
  e.what = Text(s, 13);
  e.why = Text(s, 14);
  e.status = Text(s, 15);
  return e;
}

// Binds the query's texts; every text of a filter is a bound parameter, never part of the statement.
struct Bindings {
  std::vector<std::string> texts;
  // Returns the placeholder for the text just added: the first gives "?1", the second "?2". A text
  // at index i therefore has to be bound at i + 1, and one placeholder may appear several times in
  // the statement.
  std::string Add(std::string text) {
    texts.push_back(std::move(text));
    return "?" + std::to_string(texts.size());
  }
};

}  // namespace

std::string NormalisedTime(const std::string& text) {
  std::string t = text;
  // The trailing Z goes first, so that a full stored time of 24 characters fits the pattern of 23.
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.pop_back();
  if (t.empty()) return t;
  static const std::string kPattern = "dddd-dd-ddTdd:dd:dd.ddd";
  // A prefix may end only where a field ends.
  static const size_t kEnds[] = {4, 7, 10, 13, 16, 19, 23};
  // "2026-01" has 7 characters and ends a field; "2026-01-3" has 9 and is refused, since it could
  // mean the third or the start of the thirties.
  bool complete = false;
  for (size_t end : kEnds) complete = complete || t.size() == end;
  bool ok = complete && t.size() <= kPattern.size();
  for (size_t i = 0; ok && i < t.size(); ++i) {
    char p = kPattern[i], c = t[i];
    if (p == 'd')
      ok = std::isdigit(static_cast<unsigned char>(c)) != 0;
    else if (p == 'T')
      ok = c == 'T' || c == 't' || c == ' ';
    else
      ok = c == p;
    // A space or a small t is accepted as the separator but must become T, because the result is
    // compared as text with stored times.
    if (p == 'T') t[i] = 'T';
  }
  if (!ok)
    throw std::invalid_argument("'" + text +
                                "' is no UTC time of the form 2026-01-31T12:34:56.789 (or a prefix)");
  return t;
}

AuditStore::AuditStore(const std::string& path, Mode mode) : path_(path) {
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  // SQLite would report a missing file less clearly; checking first lets the message say that
  // there is no store at this path.
  if (mode == Mode::Read && !exists) throw AuditError("no audit store '" + path + "'");
  if (exists && !std::filesystem::is_regular_file(path, ec))
    throw AuditError("the audit store '" + path + "' is no regular file");
  int flags = mode == Mode::Read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message is built before the handle is closed, because Failure reads its words from db_.
    // SQLite usually hands out a handle even when opening fails, and it still has to be closed.
    AuditError e = Failure("cannot open", rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw e;
  }
  sqlite3_extended_result_codes(db_, 1);
  // Lets a statement wait up to 5 seconds for another connection's lock before it fails as busy.
  sqlite3_busy_timeout(db_, kBusyMs);
  try {
    // This setting belongs to the connection, not to the file, so it is made on each opening.
    Execute("PRAGMA synchronous = FULL");
    int version = 0;
    int64_t tables = 0;
    {
      Statement s(db_, "PRAGMA user_version");
      if (sqlite3_step(s.get()) == SQLITE_ROW)
        version = sqlite3_column_int(s.get(), 0);
      else
        throw Failure("cannot read", sqlite3_errcode(db_));
    }
    {
      Statement s(db_, "SELECT count(*) FROM sqlite_master");
      if (sqlite3_step(s.get()) == SQLITE_ROW)
        tables = sqlite3_column_int64(s.get(), 0);
      else
        throw Failure("cannot read", sqlite3_errcode(db_));
    }
    // Version 0 with nothing in sqlite_master means a new or empty file. A foreign database often
    // has version 0 too, but its tables lead to the refusal below, as does an empty file opened
    // for reading.
    if (version == 0 && tables == 0 && mode == Mode::Append) {
      // One transaction around the schema and its version number means that a failure midway
      // leaves the file empty and not half built.
      Execute("BEGIN IMMEDIATE");
      try {
        Execute(kSchema);
        Execute("COMMIT");
      } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    } else if (version != kSchemaVersion) {
      throw AuditError("'" + path + "' is no audit store of this runtime (schema version " +
                       std::to_string(version) + "); it is left as it is");
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the handle is closed here.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

AuditStore::~AuditStore() {
  sqlite3_close_v2(db_);
}

AuditError AuditStore::Failure(const std::string& doing, int rc) const {
  // Without a handle only the result code can be put into words.
  std::string words = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return AuditError("audit store '" + path_ + "': " + doing + " (" + words + ")");
}

void AuditStore::Execute(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw Failure("cannot execute", rc);
}

void AuditStore::Append(const std::vector<AuditEntry>& entries) {
  if (entries.empty()) return;
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through the rows.
  Execute("BEGIN IMMEDIATE");
  try {
    Statement s(
        db_,
        "INSERT INTO entries (time, kind, user, instance, machine, designation, variable, element, bit, "
        "before, after, step, what, why) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14)");
    for (const AuditEntry& e : entries) {
      sqlite3_stmt* st = s.get();
      // A statement that has been stepped must be reset before it takes new bindings for the next
      // row.
      sqlite3_reset(st);
      auto text = [&](int i, const std::string& t) {
        // SQLITE_TRANSIENT makes SQLite copy the text. An empty string is bound as '' and not as
        // NULL, which the NOT NULL columns need.
        sqlite3_bind_text(st, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      };
      auto number = [&](int i, auto n) {
        if (n)
          sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(*n));
        else
          sqlite3_bind_null(st, i);
      };
      text(1, e.time);
      text(2, e.kind);
      text(3, e.user);
      text(4, e.instance);
      number(5, e.machine);
      text(6, e.designation);
      text(7, e.variable);
      number(8, e.element);
      number(9, e.bit);
      text(10, e.before);
      text(11, e.after);
      number(12, e.step);
      text(13, e.what);
      text(14, e.why);
      int rc = sqlite3_step(st);
      if (rc != SQLITE_DONE) throw Failure("cannot append an entry", rc);
    }
    Execute("COMMIT");
  } catch (...) {
    // Some errors make SQLite roll back by itself; autocommit is then on again and a second
    // ROLLBACK would fail. The statement has already been finalized by the time this handler runs.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void AuditStore::Append(const AuditOutcome& o) {
  // Needs no explicit transaction, since a single INSERT outside one commits by itself.
  Statement s(db_,
              "INSERT INTO outcomes (step, time, designation, instance, user, outcome, why) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  sqlite3_stmt* st = s.get();
  sqlite3_bind_int64(st, 1, o.step);
  const std::string* texts[] = {&o.time, &o.designation, &o.instance, &o.user, &o.outcome, &o.why};
  for (int i = 0; i < 6; ++i)
    sqlite3_bind_text(st, i + 2, texts[i]->data(), static_cast<int>(texts[i]->size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE) throw Failure("cannot append the outcome of step " + std::to_string(o.step), rc);
}

int64_t AuditStore::NextStep() {
  // Each COALESCE is needed because the two-argument max() gives NULL if either side is NULL.
  // Entries up to step 7 and outcomes up to 6 give 8; an empty store gives 1.
  Statement s(db_,
              "SELECT max(COALESCE((SELECT max(step) FROM entries), 0), COALESCE((SELECT max(step) FROM "
              "outcomes), 0))");
  int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) throw Failure("cannot read", rc);
  return sqlite3_column_int64(s.get(), 0) + 1;
}

AuditPage AuditStore::Query(const AuditFilter& f) {
  if (f.page < 1) throw std::invalid_argument("page must be 1 or more");
  if (f.per_page < 1 || f.per_page > 1000) throw std::invalid_argument("per_page must be from 1 to 1000");
  Bindings b;
  // The always-true condition lets each filter below simply append its own AND.
  std::string where = " WHERE 1";
  if (!f.machine.empty()) {
    std::string p = b.Add(f.machine);
    where += " AND (e.designation = " + p + " OR CAST(e.machine AS TEXT) = " + p + ")";
  }
  // instr matches literally and by case, so an underscore in a variable name is no wildcard as it
  // would be with LIKE.
  if (!f.variable.empty()) where += " AND instr(e.variable, " + b.Add(f.variable) + ") > 0";
  if (!f.user.empty()) where += " AND e.user = " + b.Add(f.user);
  // Text comparison is enough: "2026-01-31" sorts before "2026-01-31T00:00:00.000Z", so the whole
  // day is included.
  if (std::string from = NormalisedTime(f.from); !from.empty()) where += " AND e.time >= " + b.Add(from);
  if (std::string to = NormalisedTime(f.to); !to.empty()) {
    // The stored time is cut to the length of the filter before comparing. With "2026-01-31T08:00"
    // an entry at 08:00:59.999 is cut to the same 16 characters and still counts; a plain <= would
    // leave it out.
    std::string p = b.Add(to);
    where += " AND substr(e.time, 1, length(" + p + ")) <= " + p;
  }
  // Both statements below share the same WHERE text, so the same bindings fit each of them.
  auto bind = [&](Statement& s) {
    for (size_t i = 0; i < b.texts.size(); ++i)
      sqlite3_bind_text(s.get(), static_cast<int>(i + 1), b.texts[i].data(),
                        static_cast<int>(b.texts[i].size()), SQLITE_TRANSIENT);
  };
  AuditPage page;
  {
    Statement s(db_, "SELECT count(*) FROM entries e" + where);
    bind(s);
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) throw Failure("cannot read", rc);
    page.total = sqlite3_column_int64(s.get(), 0);
  }
  // Rounds up: 4 rows at 3 per page give (4 + 3 - 1) / 3 = 2 pages. An empty result still reports
  // one page.
  page.pages = static_cast<int>(std::max<int64_t>(1, (page.total + f.per_page - 1) / f.per_page));
  page.page = f.page;
  // The offset is computed in 64 bits because page has no upper limit here. A page beyond the last
  // one gives no rows and no error.
  Statement s(db_, std::string("SELECT ") + kColumns + where + " ORDER BY e.id DESC LIMIT " +
                       std::to_string(f.per_page) + " OFFSET " +
                       std::to_string(static_cast<int64_t>(f.page - 1) * f.per_page));
  bind(s);
  for (;;) {
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw Failure("cannot read", rc);
    page.rows.push_back(ReadEntry(s.get()));
  }
  return page;
}

void AuditStore::ForEach(const std::function<void(const AuditEntry&)>& visit) {
  // Rows are handed over one at a time without collecting them, so the read statement stays open
  // while visit runs.
  Statement s(db_, std::string("SELECT ") + kColumns + " ORDER BY e.id");
  for (;;) {
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw Failure("cannot read", rc);
    visit(ReadEntry(s.get()));
  }
}

}  // namespace tolvaric::runtime::audit
