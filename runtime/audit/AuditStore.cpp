#include "runtime/audit/AuditStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace tolvaric::runtime::audit {
namespace {

constexpr int kSchemaVersion = 2;
constexpr int kBusyMs = 5000;
constexpr int kBatchRows = 500;

// Version 1, the store's tables.
constexpr const char* kTables = R"sql(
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
)sql";

// Version 2: an INSERT OR REPLACE deletes the row it replaces without firing the delete triggers, so an
// insert over an existing row is refused before it; and the indexes of the history's filters.
constexpr const char* kVersion2 = R"sql(
CREATE TRIGGER IF NOT EXISTS entries_never_replaced BEFORE INSERT ON entries
  WHEN EXISTS (SELECT 1 FROM entries WHERE id = NEW.id)
  BEGIN SELECT RAISE(ABORT, 'audit entries are never replaced'); END;
CREATE TRIGGER IF NOT EXISTS outcomes_never_replaced BEFORE INSERT ON outcomes
  WHEN EXISTS (SELECT 1 FROM outcomes WHERE step = NEW.step)
  BEGIN SELECT RAISE(ABORT, 'audit outcomes are never replaced'); END;
CREATE INDEX IF NOT EXISTS entries_designation ON entries(designation);
CREATE INDEX IF NOT EXISTS entries_machine ON entries(machine);
CREATE INDEX IF NOT EXISTS entries_user ON entries(user);
CREATE INDEX IF NOT EXISTS entries_time ON entries(time);
PRAGMA user_version = 2;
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

namespace {

// A new store gets its name only when its schema is complete on disk: a kill at any moment leaves either
// no store or a whole one (and at most a temporary file, removed at the next creation).
void CreateAtomically(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target(path);
  std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  std::error_code ec;
  const std::string prefix = target.filename().string() + ".new-";
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
  const std::string temp = path + ".new-" + std::to_string(::getpid());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::string error;
  if (rc == SQLITE_OK) {
    std::string sql =
        std::string("PRAGMA synchronous = FULL; BEGIN IMMEDIATE;") + kTables + kVersion2 + "COMMIT;";
    char* message = nullptr;
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
  } else {
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
  sqlite3_close_v2(db);
  if (error.empty() && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)  // EEXIST: made meanwhile
    error = std::strerror(errno);
  ::unlink(temp.c_str());
  if (!error.empty()) throw AuditError("audit store '" + path + "': cannot create (" + error + ")");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

AuditStore::AuditStore(const std::string& path, Mode mode) : path_(path) {
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (mode == Mode::Read && !exists) throw AuditError("no audit store '" + path + "'");
  if (exists && !std::filesystem::is_regular_file(path, ec))
    throw AuditError("the audit store '" + path + "' is no regular file");
  if (!exists) CreateAtomically(path);
  // Opens db_ with `flags`; a failure leaves no connection behind.
  auto open_connection = [&](int flags) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      AuditError e = Failure("cannot open", rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw e;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyMs);
  };
  open_connection(mode == Mode::Read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  if (mode == Mode::Read) {
    // A store whose writer was killed has a write-ahead log to recover before anything can be read, which a
    // read-only connection cannot do: such a store is opened for writing, and only read (query_only).
    int rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if ((rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
      open_connection(SQLITE_OPEN_READWRITE);
    }
    sqlite3_exec(db_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
  }
  try {
    // SQLite opens a file it may not write read-only without a word; every append would then fail.
    if (mode == Mode::Append && sqlite3_db_readonly(db_, "main") == 1)
      throw AuditError("audit store '" + path + "': cannot open (it is read-only)");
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
    auto in_transaction = [&](const std::string& sql) {
      Execute("BEGIN IMMEDIATE");
      try {
        Execute(sql.c_str());
        Execute("COMMIT");
      } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    };
    // An empty file (a store of an earlier release whose creation was cut short) is completed; a store of
    // version 1 gets what version 2 adds.
    if (version == 0 && tables == 0 && mode == Mode::Append)
      in_transaction(std::string(kTables) + kVersion2);
    else if (version == 1 && mode == Mode::Append)
      in_transaction(kVersion2);
    else if (version != kSchemaVersion && !(version == 1 && mode == Mode::Read))
      throw AuditError("'" + path + "' is no audit store of this runtime (schema version " +
                       std::to_string(version) + "); it is left as it is");
    if (mode == Mode::Append) {
      // Write-ahead logging: a reader (an export, the history) never blocks an append, nor an append it.
      Statement s(db_, "PRAGMA journal_mode = WAL");
      if (sqlite3_step(s.get()) != SQLITE_ROW || Text(s.get(), 0) != "wal")
        throw Failure("cannot switch to write-ahead logging", sqlite3_errcode(db_));
    }
    Execute("PRAGMA synchronous = FULL");
  } catch (...) {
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
  std::string where = " WHERE 1";
  // Each filter but the part of a variable name can use an index (designation, machine, user, time).
  if (!f.machine.empty()) {
    std::string p = b.Add(f.machine);
    int64_t number = 0;
    auto [end, ec] = std::from_chars(f.machine.data(), f.machine.data() + f.machine.size(), number);
    bool is_number = ec == std::errc() && end == f.machine.data() + f.machine.size() &&
                     std::to_string(number) == f.machine;  // the number as the store writes it
    where +=
        " AND (e.designation = " + p + (is_number ? " OR e.machine = " + std::to_string(number) : "") + ")";
  }
  if (!f.variable.empty()) where += " AND instr(e.variable, " + b.Add(f.variable) + ") > 0";
  if (!f.user.empty()) where += " AND e.user = " + b.Add(f.user);
  if (std::string from = NormalisedTime(f.from); !from.empty()) where += " AND e.time >= " + b.Add(from);
  // Up to and including every time that starts with `to`: below `to` followed by '~', which sorts after
  // every character of a stored time.
  if (std::string to = NormalisedTime(f.to); !to.empty()) where += " AND e.time < " + b.Add(to + "~");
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
    last_scan_steps_ = sqlite3_stmt_status(s.get(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
  }
  page.pages = static_cast<int>(std::max<int64_t>(1, (page.total + f.per_page - 1) / f.per_page));
  page.page = f.page;
  // With a filter the rows come from its index and are sorted ('+' keeps the planner from walking the
  // whole table newest first instead, hoping for enough matches soon).
  const bool filtered = !b.texts.empty();
  Statement s(db_, std::string("SELECT ") + kColumns + where +
                       (filtered ? " ORDER BY +e.id DESC" : " ORDER BY e.id DESC") + " LIMIT " +
                       std::to_string(f.per_page) + " OFFSET " +
                       std::to_string(static_cast<int64_t>(f.page - 1) * f.per_page));
  bind(s);
  for (;;) {
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw Failure("cannot read", rc);
    page.rows.push_back(ReadEntry(s.get()));
  }
  last_scan_steps_ += sqlite3_stmt_status(s.get(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
  return page;
}

void AuditStore::ForEach(const std::function<void(const AuditEntry&)>& visit) {
  // In batches, each read in a short read transaction of its own: a slow visitor holds none open. The
  // entries are those up to the last one at the start.
  int64_t last = 0;
  {
    Statement s(db_, "SELECT COALESCE(max(id), 0) FROM entries");
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) throw Failure("cannot read", rc);
    last = sqlite3_column_int64(s.get(), 0);
  }
  Statement s(db_, std::string("SELECT ") + kColumns +
                       " WHERE e.id > ?1 AND e.id <= ?2 ORDER BY e.id LIMIT " + std::to_string(kBatchRows));
  std::vector<AuditEntry> batch;
  for (int64_t after = 0; after < last;) {
    batch.clear();
    sqlite3_reset(s.get());
    sqlite3_bind_int64(s.get(), 1, after);
    sqlite3_bind_int64(s.get(), 2, last);
    for (;;) {
      int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw Failure("cannot read", rc);
      batch.push_back(ReadEntry(s.get()));
    }
    sqlite3_reset(s.get());  // ends the read transaction before the visitor sees the batch
    if (batch.empty()) break;
    after = batch.back().id;
    for (const AuditEntry& e : batch) visit(e);
  }
}

int64_t AuditStore::DecideUndecided(const std::string& time, const std::string& why) {
  Statement s(db_,
              "INSERT INTO outcomes (step, time, designation, instance, user, outcome, why) "
              "SELECT step, ?1, designation, instance, user, 'not confirmed', ?2 FROM "
              "(SELECT step, designation, instance, user, min(id) FROM entries "
              " WHERE kind = 'write' AND step IS NOT NULL AND step NOT IN (SELECT step FROM outcomes) "
              " GROUP BY step)");
  sqlite3_bind_text(s.get(), 1, time.data(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s.get(), 2, why.data(), static_cast<int>(why.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(s.get());
  if (rc != SQLITE_DONE) throw Failure("cannot decide the steps left open", rc);
  return sqlite3_changes(db_);
}

}  // namespace tolvaric::runtime::audit
