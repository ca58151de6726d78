/*
 * Exercises the audit store against real SQLite files, together with its time filters and CSV
 * export. Tests append entries through a store, then look at the file from the other side: through
 * a reading store, a plain SQLite connection or a byte comparison. Fixture tests work on a file in
 * a temporary folder of their own, so row ids and step numbers start afresh and expected values
 * can be written out. Two tests measure whether filters are answered without a scan, and one kills
 * a child process during creation to see what is left on disk.
 */
#include "runtime/audit/AuditStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/audit/CsvExport.h"

namespace tolvaric::runtime::audit {
namespace {
namespace fs = std::filesystem;

// Starts from the default filter, so a case names just the fields it changes and the rest stay
// unrestricted.
AuditFilter With(const std::function<void(AuditFilter&)>& set) {
  AuditFilter f;
  set(f);
  return f;
}

// The folder exists before the test body runs, but the store file does not: the first appending
// store, or Raw, creates it. Stores are locals of the test body and so are closed before TearDown
// removes the folder.
class AuditStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tolvaric-audit-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = AuditStore::PathIn(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The values are fixed at "1" before and "2" after, so a test can tell an untouched row by its
  // after value. The step stays unset; a test that needs an outcome sets it itself.
  static AuditEntry Write(const std::string& time, const std::string& user, const std::string& designation,
                          int machine, const std::string& variable, int element) {
    AuditEntry e;
    e.time = time;
    e.kind = "write";
    e.user = user;
    e.instance = "1";
    e.machine = machine;
    e.designation = designation;
    e.variable = variable;
    e.element = element;
    e.before = "1";
    e.after = "2";
    return e;
  }

  // What another client of the file gets for a statement: the engine's message, or "" on success.
  std::string Raw(const std::string& sql) {
    sqlite3* db = nullptr;
    // Opening creates the file when it is missing, which is how tests lay down a foreign database
    // or an older store before AuditStore sees the path.
    sqlite3_open(path_.c_str(), &db);
    char* error = nullptr;
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message belongs to SQLite, so it is copied before sqlite3_free releases it.
    std::string out = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    return out;
  }

  std::string folder_, path_;
};

TEST_F(AuditStoreTest, RowsCanBeAppendedButNeverChangedOrDeleted) {
  {
    AuditStore store(path_, AuditStore::Mode::Append);
    AuditEntry e = Write("2026-01-31T10:00:00.000Z", "anna", "M1", 1, "Ch1.M1_T_kx<.mM1_kx_input>", 4);
    // The step number ties the entry to the outcome appended next; the status "accepted" read back
    // below comes from that outcome.
    e.step = 1;
    store.Append({e});
    store.Append(AuditOutcome{1, "2026-01-31T10:00:01.000Z", "M1", "1", "anna", "accepted", ""});
  }
  // The replacing inserts matter as much as the plain UPDATE and DELETE. SQLite resolves a REPLACE
  // conflict by removing the old row without firing delete triggers unless recursive triggers are
  // on, and Raw does not turn them on, so a delete trigger alone would not stop them.
  for (const char* sql :
       {"UPDATE entries SET after = '3'", "DELETE FROM entries", "UPDATE outcomes SET outcome = 'x'",
        "DELETE FROM outcomes",
        "INSERT OR REPLACE INTO entries (id, time, kind, user, instance, designation, variable, before, "
        "after, "
        "what, why) VALUES (1, 't', 'write', 'mallory', '1', 'M1', 'v', '1', '9', '', '')",
        "REPLACE INTO outcomes (step, time, designation, instance, user, outcome, why) VALUES (1, 't', 'M1', "
        "'1', 'mallory', 'not confirmed', '')",
        "INSERT INTO entries (id, time, kind, user, instance, designation, variable, before, after, what, "
        "why) "
        "VALUES (1, 't', 'write', 'mallory', '1', 'M1', 'v', '1', '9', '', '') ON CONFLICT DO UPDATE SET "
        "after = '9'"}) {
    SCOPED_TRACE(sql);
    // The store's refusals contain the word "never". A statement that succeeds gives "", and one
    // that fails for another reason, such as a typing error, gives a different text, so both fail
    // here.
    EXPECT_NE(Raw(sql).find("never"), std::string::npos);
  }
  AuditStore store(path_, AuditStore::Mode::Read);
  AuditPage page = store.Query({});
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].after, "2");
  EXPECT_EQ(page.rows[0].user, "anna");
  EXPECT_EQ(page.rows[0].status, "accepted");
  // A step has one outcome; a second one is refused.
  AuditStore appender(path_, AuditStore::Mode::Append);
  EXPECT_THROW(appender.Append(AuditOutcome{1, "t", "M1", "1", "anna", "not confirmed", ""}), AuditError);
  EXPECT_EQ(appender.Query({}).rows[0].status, "accepted");
  // The highest recorded step is 1, and the refused second outcome does not move the count on.
  EXPECT_EQ(appender.NextStep(), 2);
}

// Covers both ways of meeting a path without a store: reading a missing file must throw and leave
// it missing, and appending to some other database must throw and leave its bytes as they were.
TEST_F(AuditStoreTest, ReadingNeverCreatesAndAForeignFileIsLeftAlone) {
  EXPECT_THROW(AuditStore(path_, AuditStore::Mode::Read), AuditError);
  EXPECT_FALSE(fs::exists(path_));
  Raw("CREATE TABLE PRESET_DEFS (x); INSERT INTO PRESET_DEFS VALUES (1)");
  // The whole file is compared and not just its tables, so a changed header, such as a new
  // user_version, would show up too.
  std::ifstream in(path_, std::ios::binary);
  std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    AuditStore store(path_, AuditStore::Mode::Append);
    FAIL() << "a database of another kind was taken as the audit store";
  } catch (const AuditError& e) {
    EXPECT_NE(std::string(e.what()).find("no audit store"), std::string::npos) << e.what();
  }
  std::ifstream again(path_, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
}

TEST_F(AuditStoreTest, QueriesFilterAndPageNewestFirst) {
  AuditStore store(path_, AuditStore::Mode::Append);
  // The element numbers 0 to 3 serve as row labels in time order, so an expected result is a short
  // list of them. The times sit on the edges of 31 January: the last millisecond before it and the
  // first instant after it.
  std::vector<AuditEntry> entries = {
      Write("2026-01-30T23:59:59.999Z", "anna", "M1", 1, "Ch1.M1_T_kx<.mM1_kx_input>", 0),
      Write("2026-01-31T08:00:00.000Z", "bert", "M2", 2, "Ch1.M2_T_kx<.mM2_kx_input2>", 1),
      Write("2026-01-31T12:30:00.000Z", "anna", "M2", 2, "Ch1.M2_T_kx<.mM2_kx_schalter1>", 2),
      Write("2026-02-01T00:00:00.000Z", "anna", "M1", 1, "Ch1.M1_T_kx<.mM1_kx_input2>", 3)};
  store.Append(entries);
  struct Case {
    const char* name;
    AuditFilter filter;
    std::vector<int> elements;  // of the rows, in the order returned
  };
  // An upper bound covers the whole of the field it ends in. "2026-01-31" as the end still takes
  // in 12:30 on that day but not midnight of 1 February, and "2026-01-31T08:00" takes in
  // 08:00:00.000.
  const Case cases[] = {
      {"all, newest first", {}, {3, 2, 1, 0}},
      {"machine by designation", With([](AuditFilter& f) { f.machine = "M2"; }), {2, 1}},
      {"machine by number", With([](AuditFilter& f) { f.machine = "1"; }), {3, 0}},
      {"part of the variable", With([](AuditFilter& f) { f.variable = "_kx_input2>"; }), {3, 1}},
      {"user exactly", With([](AuditFilter& f) { f.user = "ann"; }), {}},
      {"user", With([](AuditFilter& f) { f.user = "anna"; }), {3, 2, 0}},
      {"from a day", With([](AuditFilter& f) { f.from = "2026-01-31"; }), {3, 2, 1}},
      {"to a day includes the whole day", With([](AuditFilter& f) { f.to = "2026-01-31"; }), {2, 1, 0}},
      {"to a minute", With([](AuditFilter& f) { f.to = "2026-01-31T08:00"; }), {1, 0}},
      {"from and to",
       With([](AuditFilter& f) {
         // One millisecond past the entry at 08:00:00.000, so element 1 drops out and just element
         // 2 remains.
         f.from = "2026-01-31T08:00:00.001";
         f.to = "2026-01-31T23";
       }),
       {2}},
      {"combined",
       With([](AuditFilter& f) {
         f.machine = "M2";
         f.user = "bert";
       }),
       {1}},
      {"a filter text is no SQL", With([](AuditFilter& f) { f.user = "x' OR '1'='1"; }), {}},
      {"page 2 of 2",
       With([](AuditFilter& f) {
         // Four rows at three a page leave one for page 2; being the last in newest-first order,
         // it is the oldest, element 0.
         f.page = 2;
         f.per_page = 3;
       }),
       {0}},
      {"beyond the last page",
       With([](AuditFilter& f) {
         // A page past the end is an empty result, not an error, unlike page 0, which is refused
         // below.
         f.page = 3;
         f.per_page = 3;
       }),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditPage page = store.Query(c.filter);
    std::vector<int> got;
    // The dereference relies on the four entries having an element; an entry without one must not
    // be added to this list.
    for (const AuditEntry& e : page.rows) got.push_back(*e.element);
    EXPECT_EQ(got, c.elements);
  }
  AuditPage paged = store.Query(With([](AuditFilter& f) {
    f.page = 1;
    f.per_page = 3;
  }));
  // Four rows at three a page round up to two pages, while the total counts the matches across
  // pages.
  EXPECT_EQ(paged.pages, 2);
  EXPECT_EQ(paged.total, 4);
  EXPECT_THROW(store.Query(With([](AuditFilter& f) { f.to = "31.01.2026"; })), std::invalid_argument);
  EXPECT_THROW(store.Query(With([](AuditFilter& f) { f.page = 0; })), std::invalid_argument);
}

// A filter time may stop after any complete field. A space before the hour becomes "T" and a
// closing "Z" is dropped, while a field with too few or too many digits is refused rather than
// padded or cut.
TEST(AuditTimes, FiltersTakeTheStoredFormOrAPrefixEndingAfterAField) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: refused
  };
  const Case cases[] = {
      {"", ""},
      {"2026", "2026"},
      {"2026-01", "2026-01"},
      {"2026-01-31", "2026-01-31"},
      {"2026-01-31 12", "2026-01-31T12"},
      {"2026-01-31T12:34:56.789Z", "2026-01-31T12:34:56.789"},
      {"2026-1-31", nullptr},
      {"2026-01-3", nullptr},
      {"2026-01-31T12:34:56.7890", nullptr},
      {"yesterday", nullptr},
      {"2026-01-31T12:3x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.normalised)
      EXPECT_EQ(NormalisedTime(c.text), c.normalised);
    else
      EXPECT_THROW(NormalisedTime(c.text), std::invalid_argument);
  }
}

TEST(AuditCsv, FieldsAreQuotedOnlyWhenTheyNeedIt) {
  struct Case {
    const char* text;
    const char* field;
  };
  // A comma, a quote, a line feed or a carriage return brings quotes on, and an inner quote is
  // doubled, so say "hi" becomes "say ""hi""". Spaces and non-ASCII letters alone do not.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"Schichtführer", "Schichtführer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CsvField(c.text), c.field);
  }
}

TEST_F(AuditStoreTest, TheExportHasAHeaderAndOneCrlfRecordPerEntryOldestFirst) {
  AuditStore store(path_, AuditStore::Mode::Append);
  // Machine, element, bit and step stay unset here, and the export must show them as empty columns
  // rather than zeros. The status is empty as well, whereas the write without an outcome shows
  // "pending".
  AuditEntry refused;
  refused.time = "2026-01-31T10:00:00.000Z";
  refused.kind = "refused";
  refused.user = "Meier, Hans";
  refused.instance = "screen-1";
  refused.what = "value entry 600";
  // The line feed inside this text stays a bare line feed within quotes; only the end of a record
  // is CRLF.
  refused.why = "outside the limits\n0 .. 250";
  store.Append({Write("2026-01-31T09:00:00.000Z", "anna", "M1", 1, "v", 7), refused});
  std::ostringstream out;
  WriteCsv(store, out);
  EXPECT_EQ(out.str(),
            "id,time,kind,user,instance,machine,designation,variable,element,bit,before,after,step,status,"
            "what,why\r\n"
            "1,2026-01-31T09:00:00.000Z,write,anna,1,1,M1,v,7,,1,2,,pending,,\r\n"
            "2,2026-01-31T10:00:00.000Z,refused,\"Meier, Hans\",screen-1,,,,,,,,,,value entry 600,"
            "\"outside the limits\n0 .. 250\"\r\n");
}

// The schema of the first release of the store, as such a store holds it.
constexpr const char* kFirstSchema = R"sql(
CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, kind TEXT NOT NULL,
  user TEXT NOT NULL, instance TEXT NOT NULL, machine INTEGER, designation TEXT NOT NULL, variable TEXT NOT NULL,
  element INTEGER, bit INTEGER, before TEXT NOT NULL, after TEXT NOT NULL, step INTEGER, what TEXT NOT NULL,
  why TEXT NOT NULL);
CREATE INDEX entries_step ON entries(step);
CREATE TABLE outcomes (step INTEGER PRIMARY KEY, time TEXT NOT NULL, designation TEXT NOT NULL,
  instance TEXT NOT NULL, user TEXT NOT NULL, outcome TEXT NOT NULL, why TEXT NOT NULL);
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

// A store of the first release keeps its entries and, opened to append, is refused a replacing insert
// and answers the filters from indexes; an empty file (a creation cut short by an earlier release) is
// completed.
TEST_F(AuditStoreTest, AnEarlierOrEmptyStoreIsCompletedWhenOpenedToAppend) {
  struct Case {
    const char* name;
    bool first_release;
  } cases[] = {{"store of the first release", true}, {"empty file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case must not find the first one's store, so the folder is emptied and made
    // again.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (c.first_release) {
      // The row gives no id and therefore gets 1, the id that the replacing insert further down
      // collides with. In the empty-file case the entry by "bert" has that id instead.
      Raw(std::string(kFirstSchema) +
          "INSERT INTO entries (time, kind, user, instance, designation, variable, before, after, what, why) "
          "VALUES ('2026-01-31T10:00:00.000Z', 'login', 'anna', '1', '', '', '', '', 'login', '')");
    } else {
      // The temporary stream creates a file of zero bytes and closes it at once.
      std::ofstream(path_, std::ios::binary);
    }
    {
      AuditStore store(path_, AuditStore::Mode::Append);
      store.Append({Write("2026-01-31T11:00:00.000Z", "bert", "M1", 1, "v", 1)});
    }
    EXPECT_NE(Raw("INSERT OR REPLACE INTO entries (id, time, kind, user, instance, designation, variable, "
                  "before, after, what, why) VALUES (1, 't', 'x', 'mallory', '1', '', '', '', '', '', '')")
                  .find("never"),
              std::string::npos);
    AuditStore reader(path_, AuditStore::Mode::Read);
    std::vector<std::string> users;
    reader.ForEach([&](const AuditEntry& e) { users.push_back(e.user); });
    const std::vector<std::string> expected =
        c.first_release ? std::vector<std::string>{"anna", "bert"} : std::vector<std::string>{"bert"};
    EXPECT_EQ(users, expected);
    // The first schema has an index on the step alone, so zero scan steps for a user filter shows
    // that opening to append added what the query needs. The query has to run first, because the
    // count belongs to the last one.
    reader.Query(With([](AuditFilter& f) { f.user = "bert"; }));
    EXPECT_EQ(reader.LastQueryScanSteps(), 0);
  }
}

// The filters of the history are answered from indexes, not by reading every entry.
TEST_F(AuditStoreTest, FiltersOtherThanPartOfANameReadNoWholeTable) {
  AuditStore store(path_, AuditStore::Mode::Append);
  std::vector<AuditEntry> many;
  // Days cycle through 1 to 28 and hours through 0 to 23, while every 100th entry is by "bert" and
  // every 50th belongs to M2, so the totals below follow from arithmetic.
  for (int i = 0; i < 3000; ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "2026-01-%02dT%02d:00:00.000Z", 1 + i % 28, i % 24);
    many.push_back(Write(time, i % 100 ? "anna" : "bert", i % 50 ? "M1" : "M2", i % 50 ? 1 : 2,
                         "Ch1.M1_T_kx<.mM1_kx_input>", i % 64));
  }
  store.Append(many);
  struct Case {
    const char* name;
    std::function<void(AuditFilter&)> set;
    // Of 3000 entries, 30 are by "bert" and 60 belong to M2. As 3000 is 107 times 28 plus 4, days
    // 1 to 4 have 108 entries and the others 107. For "bert" on day 2, i would have to be a
    // multiple of 100 and leave 1 when divided by 28; both numbers are divisible by 4, so that
    // never happens.
    int64_t total;
  } cases[] = {
      {"user", [](AuditFilter& f) { f.user = "bert"; }, 30},
      {"designation", [](AuditFilter& f) { f.machine = "M2"; }, 60},
      {"machine number", [](AuditFilter& f) { f.machine = "2"; }, 60},
      {"from", [](AuditFilter& f) { f.from = "2026-01-28"; }, 3000 / 28},
      {"to", [](AuditFilter& f) { f.to = "2026-01-01"; }, 3000 / 28 + 1},
      {"user and time", [](AuditFilter& f) { f.user = "bert", f.from = "2026-01-02", f.to = "2026-01-02"; },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditPage page = store.Query(With(c.set));
    EXPECT_EQ(page.total, c.total);
    EXPECT_EQ(store.LastQueryScanSteps(), 0);
  }
  // A control for the zeros above: a search for part of a name has to read the rows, so a counter
  // that stayed at 0 here would make those checks meaningless.
  store.Query(With([](AuditFilter& f) { f.variable = "input"; }));
  EXPECT_GT(store.LastQueryScanSteps(), 0) << "the measure sees a scan";
}

// A kill at any moment of the first start of a fresh state folder leaves no store or a whole one.
TEST_F(AuditStoreTest, AKillDuringTheCreationLeavesNoStoreOrAWholeOne) {
  int killed_before = 0, killed_after = 0;
  // Forty rounds, from 0 to 5850 microseconds, move the kill through the start of the process, the
  // creation of the file and the first append.
  for (int delay_us = 0; delay_us < 6000; delay_us += 150) {
    SCOPED_TRACE("killed after " + std::to_string(delay_us) + " us");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    // The child leaves through _exit on both paths, so it neither runs the rest of the tests nor
    // flushes output buffers inherited from the parent. Catching everything keeps an exception
    // from unwinding into the test framework.
    if (child == 0) {
      try {
        AuditStore store(path_, AuditStore::Mode::Append);
        store.Append({Write("2026-01-31T11:00:00.000Z", "bert", "M1", 1, "v", 1)});
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    usleep(static_cast<useconds_t>(delay_us));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Being killed and finishing with 0 are both fine. Exit code 3 means the store threw, which
    // would make the round say nothing about kills.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the store could not be made";
    ++(fs::exists(path_) ? killed_after : killed_before);
    if (!fs::exists(path_)) continue;
    // Stays -1 if opening throws, so the range check below fails too. Zero rows means the kill
    // came before the append was committed, one row that it came after.
    int rows = -1;
    try {
      AuditStore reader(path_, AuditStore::Mode::Read);
      rows = 0;
      reader.ForEach([&](const AuditEntry&) { ++rows; });
    } catch (const AuditError& e) {
      ADD_FAILURE() << "a store that cannot be read: " << e.what();
    }
    EXPECT_TRUE(rows == 0 || rows == 1);
    // Whatever the kill left must also accept new entries, since a restarted runtime opens the
    // same file to append.
    AuditStore again(path_, AuditStore::Mode::Append);
    again.Append({Write("2026-01-31T12:00:00.000Z", "anna", "M1", 1, "v", 2)});
  }
  EXPECT_GT(killed_before + killed_after, 0);
}

}  // namespace
}  // namespace tolvaric::runtime::audit
