/*
 * Finds which preset rows changed between a Before and the After that follows it. Before makes
 * sure the snapshot in rows_ matches the file, reopening or rereading it when needed, and arms the
 * watch; After reads the rows again, compares them with the snapshot through ChangeOf and keeps
 * the new rows as the next snapshot. SQLite's data_version tells both whether another connection
 * has committed, so an unchanged file costs no table read. When reading fails, the connection is
 * closed and the next Before starts afresh.
 */
#include "runtime/audit/DefinitionWatch.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

namespace tolvaric::runtime::audit {
namespace {

constexpr const char* kColumnNames[3] = {"Min", "Max", "Pass"};

bool IsSqliteFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  // The 16 bytes compared include the terminating zero; a shorter or empty file fails on gcount.
  return in.gcount() == sizeof head && std::memcmp(head, "SQLite format 3\0", 16) == 0;
}

std::string NumberText(double d) {
  char buffer[64];
  // Without a format, to_chars gives the shortest text that reads back as the same double: 250.0
  // becomes "250".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

std::optional<DefinitionChange> ChangeOf(const DefinitionValue (&before)[3],
                                         const DefinitionValue (&after)[3]) {
  auto shown = [](const DefinitionValue& v) { return v.number ? NumberText(*v.number) : v.text; };
  auto join = [](std::string& to, const std::string& part, const char* between) {
    to += (to.empty() ? "" : between) + part;
  };
  DefinitionChange c;
  // With Min going from 0 to 5, Pass from 1 to 3 and Max unchanged, what is "Min, Pass", before
  // "Min=0; Pass=1" and after "Min=5; Pass=3".
  for (int i = 0; i < 3; ++i) {
    if (before[i] == after[i]) continue;
    join(c.what, kColumnNames[i], ", ");
    join(c.before, std::string(kColumnNames[i]) + "=" + shown(before[i]), "; ");
    join(c.after, std::string(kColumnNames[i]) + "=" + shown(after[i]), "; ");
  }
  if (c.what.empty()) return std::nullopt;
  return c;
}

DefinitionWatch::~DefinitionWatch() {
  Close();
}

void DefinitionWatch::Close() {
  // SQLite ignores a null handle, so closing twice does no harm.
  sqlite3_close_v2(db_);
  db_ = nullptr;
  path_.clear();
  rows_.clear();
}

bool DefinitionWatch::Open(const std::string& path) {
  Close();
  struct stat st;
  // Only a regular SQLite file is opened: reading a FIFO or a device would block or consume it.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsSqliteFile(path)) return false;
  // SQLite usually hands back a handle even when opening fails, so the failure path has to close
  // it as well.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Close();
    return false;
  }
  sqlite3_busy_timeout(db_, 2000);
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  // The version is read before the rows. A commit in between leaves the older version with newer
  // rows, so the next look sees a difference and reads again; the other order could miss that
  // commit.
  auto version = DataVersion();
  if (!version || !Read(rows_)) {
    Close();
    return false;
  }
  version_ = *version;
  return true;
}

std::optional<int64_t> DefinitionWatch::DataVersion() {
  sqlite3_stmt* s = nullptr;
  // The value can only be compared with earlier ones from the same connection, which is why Open
  // takes a new one.
  if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &s, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<int64_t> v;
  if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return v;
}

bool DefinitionWatch::Read(std::vector<Row>& rows) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(
          db_,
          "SELECT rowid, machine_type, var_name, offset_or_bitno, Min, Max, Pass FROM PRESET_DEFS "
          "ORDER BY rowid",
          -1, &s, nullptr) != SQLITE_OK)
    return false;
  std::vector<Row> out;
  out.reserve(rows.size());
  auto text = [&](int c) -> std::optional<std::string> {
    if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
    const unsigned char* t = sqlite3_column_text(s, c);
    // The byte count is asked for after the text, since fetching the text may convert the value
    // and change its length.
    return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, c)));
  };
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Row& r = out.emplace_back();
    r.rowid = sqlite3_column_int64(s, 0);
    r.machine_type = text(1);
    r.var_name = text(2);
    if (sqlite3_column_type(s, 3) == SQLITE_INTEGER) r.number = sqlite3_column_int64(s, 3);
    for (int i = 0; i < 3; ++i) {
      int c = 4 + i;
      // The type is taken before any text conversion, after which SQLite no longer defines it.
      int type = sqlite3_column_type(s, c);
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
        r.values[i].number = sqlite3_column_double(s, c);
      else if (type == SQLITE_NULL)
        r.values[i].text = "Null";
      else
        r.values[i].text = text(c).value_or("");
    }
  }
  sqlite3_finalize(s);
  // A read that stops early is dropped whole and the caller's rows stay as they were.
  if (rc != SQLITE_DONE) return false;
  rows = std::move(out);
  return true;
}

void DefinitionWatch::Before(const std::string& path) {
  // Disarmed first, so that after a failed refresh After reports nothing.
  armed_ = false;
  struct stat st;
  // Device and inode reveal a file replaced under the same path, which the open connection would
  // not notice.
  bool same_file =
      db_ && path == path_ && ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  if (!same_file) {
    if (!Open(path)) return;
  } else if (auto version = DataVersion(); !version || *version != version_) {
    // Another program changed the file since the last look: that is not the control's doing.
    if (!version || !Read(rows_)) {
      Close();
      return;
    }
    version_ = *version;
  }
  armed_ = true;
}

std::vector<DefinitionChange> DefinitionWatch::After() {
  std::vector<DefinitionChange> changes;
  if (!armed_ || !db_) return changes;
  armed_ = false;
  auto version = DataVersion();
  if (!version) {
    Close();
    return changes;
  }
  if (*version == version_) return changes;
  std::vector<Row> now;
  if (!Read(now)) {
    Close();
    return changes;
  }
  // Both lists ascend by rowid, so one pass is enough. With old rows 1, 2, 5 and new rows 1, 3, 5,
  // row 3 moves the iterator past 2 to 5 and is skipped as new, then 5 is compared with 5.
  auto it = rows_.begin();
  for (const Row& row : now) {
    while (it != rows_.end() && it->rowid < row.rowid) ++it;
    // A row replaced meanwhile is another row: the control never saves over it.
    if (it == rows_.end() || it->rowid != row.rowid || it->machine_type != row.machine_type ||
        it->var_name != row.var_name)
      continue;
    const Row& old = *it;
    auto c = ChangeOf(old.values, row.values);
    if (!c) continue;
    c->machine_type = row.machine_type.value_or("");
    c->var_name = row.var_name.value_or("");
    c->number = row.number;
    changes.push_back(std::move(*c));
  }
  // Moved only after the loop, because the iterator and old still point into rows_.
  rows_ = std::move(now);
  version_ = *version;
  return changes;
}

}  // namespace tolvaric::runtime::audit
