#pragma once
// An append-only journal beside a snapshot file of the state folder: each change is one record, a line
// appended with a single write, and a Sync makes the records appended since the last one durable with one
// fdatasync.
//
// Format, one line each:
//   header  "tolvaric-journal 2 <generation> <owner> <crc>"   written whole, by an atomic replacement;
//                                                              crc: CRC-32 of the text before " <crc>"
//   record  "<payload> <crc>"                                  crc: CRC-32 of the payload
// (crc: 8 lower-case hex digits). The payload is any text without a line break. The generation ties the
// journal to the snapshot it continues: a snapshot written later carries a higher one, and a journal of
// the generation just before its snapshot's is already contained in it. A journal of an earlier release
// has the header "tolvaric-journal 1 <generation> <owner>" without check; it is read as well.
//
// Reading: the records are taken in order up to the first line that is not a complete, correct record.
// A last line without its line end is a write cut short (a torn tail, dropped without a report); any other
// bad line is damage, also a complete last line whose check fails: a write cut short never wrote its line
// end. An append that fails cuts the file back to its length before, so a failed record never stands in
// front of later ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvaric::runtime {

struct JournalContents {
  uint64_t generation = 0;
  bool checked = false;              // the header carries a check (false: a journal of an earlier release)
  std::vector<std::string> records;  // the payloads, in order
  size_t valid_size = 0;             // bytes up to the end of the last complete record (or the header)
  bool torn_tail = false;            // an incomplete last line followed the records
  std::string damage;                // why the journal is damaged ("" when it is not)
};

class StateJournal {
 public:
  StateJournal() = default;
  ~StateJournal() { Close(); }
  StateJournal(const StateJournal&) = delete;
  StateJournal& operator=(const StateJournal&) = delete;
  StateJournal(StateJournal&& other) noexcept;
  StateJournal& operator=(StateJournal&& other) noexcept;

  // The journal at `path`. Throws std::runtime_error when it cannot be read or its header is damaged or
  // not one of `owner` (a damaged journal otherwise comes back with `damage` set and the records before
  // the damage).
  static JournalContents Read(const std::string& path, const std::string& owner);

  // Replaces any journal at `path` by an empty one of `generation` and opens it for appends.
  // Throws std::system_error; the old journal is then unchanged.
  void Create(const std::string& path, const std::string& owner, uint64_t generation);
  // Opens the journal at `path` for appends after its first `valid_size` bytes (a torn tail beyond them
  // is cut off). Throws std::system_error.
  void Open(const std::string& path, size_t valid_size);

  // Appends one record (`payload` holds no line break). On failure the journal keeps its length before
  // and std::system_error is thrown.
  void Append(const std::string& payload);
  // Makes the records appended since the last Sync durable. Throws std::system_error.
  void Sync();

  bool IsOpen() const { return fd_ >= 0; }
  size_t Size() const { return size_; }
  // Records appended since Create or Open.
  size_t Appended() const { return appended_; }
  void Close();

  // The record line of a payload, "<payload> <crc>\n".
  static std::string RecordLine(const std::string& payload);

 private:
  std::string path_;
  int fd_ = -1;
  size_t size_ = 0;
  size_t appended_ = 0;
  bool unsynced_ = false;
};

}  // namespace tolvaric::runtime
