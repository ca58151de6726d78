#pragma once
// Sees what a definition save changed, from outside the control: a snapshot of every row's Min, Max and
// Pass taken when the control is about to use the definition database, compared with the rows once it is
// done. The control saves every loaded row whether it changed or not; only real changes come out here.
//
// The watch reads the file over its own read-only connection and never writes to it. A file that is no
// SQLite database, or whose PRESET_DEFS lacks a column, is not watched (the control reports it itself).
// Changes made by another program between two uses by the control are taken in without being reported
// as the control's: each Before compares the file's commit counter with the snapshot's.
//
// The snapshot is the cost of every first use after a change of the file (a page switch reads it whole),
// so it holds no more than the comparison needs: the rows in rowid order in one array (merged with the
// rows read after, no tree of nodes), and the text of a value only where it is no number; the text of a
// number is made only for a changed column.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tolvaric::runtime::audit {

struct DefinitionChange {
  std::string machine_type, var_name;
  std::optional<int64_t> number;  // offset_or_bitno
  std::string what;               // the changed columns: "Max", "Min, Pass"
  std::string before, after;      // those columns: "Min=0; Max=250"
};

// One of Min, Max and Pass as a row holds it: a number, or the text of what is no number ("Null" for null).
struct DefinitionValue {
  std::optional<double> number;
  std::string text;
  bool operator==(const DefinitionValue& o) const {
    return number && o.number ? *number == *o.number : !number && !o.number && text == o.text;
  }
};

// The change of one row, when any of its Min, Max and Pass (in this order in `before` and `after`)
// differs: what, before and after filled in, the row's key left to the caller.
std::optional<DefinitionChange> ChangeOf(const DefinitionValue (&before)[3],
                                         const DefinitionValue (&after)[3]);

class DefinitionWatch {
 public:
  DefinitionWatch() = default;
  ~DefinitionWatch();
  DefinitionWatch(const DefinitionWatch&) = delete;
  DefinitionWatch& operator=(const DefinitionWatch&) = delete;

  // The control is about to use the database at `path`: the snapshot is brought up to date.
  void Before(const std::string& path);
  // The rows whose Min, Max or Pass changed since Before (nothing when Before was not called since the
  // last After); the snapshot moves on to what the file holds now.
  std::vector<DefinitionChange> After();

 private:
  struct Row {
    int64_t rowid = 0;
    std::optional<std::string> machine_type, var_name;
    std::optional<int64_t> number;
    DefinitionValue values[3];  // Min, Max, Pass
  };
  void Close();
  bool Open(const std::string& path);
  std::optional<int64_t> DataVersion();
  bool Read(std::vector<Row>& rows);

  sqlite3* db_ = nullptr;
  std::string path_;
  uint64_t device_ = 0, inode_ = 0;
  int64_t version_ = 0;
  std::vector<Row> rows_;  // ascending rowid
  bool armed_ = false;
};

}  // namespace tolvaric::runtime::audit
