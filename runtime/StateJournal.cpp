/*
 * Keeps a journal file of checksummed lines, one header and then one line per record. Read parses
 * a file without opening it for appends; its valid_size is what Open needs to continue behind the
 * last good record, while Create starts an empty journal. Append then writes at size_, the end of
 * the last whole record, and Sync flushes what unsynced_ marks as pending. Both errors and
 * reopening rely on size_ never counting a partly written record.
 */
#include "runtime/StateJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "runtime/StateFiles.h"

namespace tolvaric::runtime {
namespace {

// Both magics must have the same length, because Read strips kMagic.size() characters from either
// kind of header.
constexpr std::string_view kMagic = "tolvaric-journal 2 ";
constexpr std::string_view kEarlierMagic = "tolvaric-journal 1 ";  // a header without check

[[noreturn]] void ThrowJournalError(const std::string& what, const std::string& path, int err = errno) {
  throw std::system_error(err, std::generic_category(), what + " '" + path + "'");
}

// The checksum covers the magic, generation and owner, but not the space in front of the checksum
// itself.
std::string Header(const std::string& owner, uint64_t generation) {
  std::string head = std::string(kMagic) + std::to_string(generation) + " " + owner;
  return head + " " + Crc32Hex(head) + "\n";
}

}  // namespace

StateJournal::StateJournal(StateJournal&& other) noexcept {
  *this = std::move(other);
}

// Closes the journal held so far and takes over the descriptor. The source gets -1, or its
// destructor would close the descriptor now in use here. The move constructor can use this because
// fd_ starts as -1.
StateJournal& StateJournal::operator=(StateJournal&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    size_ = other.size_;
    appended_ = other.appended_;
    unsynced_ = other.unsynced_;
    other.fd_ = -1;
  }
  return *this;
}

std::string StateJournal::RecordLine(const std::string& payload) {
  return payload + " " + Crc32Hex(payload) + "\n";
}

JournalContents StateJournal::Read(const std::string& path, const std::string& owner) {
  std::string text = ReadWholeFile(path);
  JournalContents c;
  size_t eol = text.find('\n');
  std::string_view head = std::string_view(text).substr(0, eol == std::string::npos ? text.size() : eol);
  if (eol != std::string::npos && head.substr(0, kMagic.size()) == kMagic) {
    c.checked = true;
    // The 9 characters at the end are a space and 8 hex digits. The length test comes first so
    // that the index and substr stay inside the header.
    if (head.size() < kMagic.size() + 9 || head[head.size() - 9] != ' ' ||
        head.substr(head.size() - 8) != Crc32Hex(head.substr(0, head.size() - 9)))
      throw std::runtime_error("the header of the journal '" + path + "' is damaged (its check fails)");
    head.remove_suffix(9);
  } else if (eol == std::string::npos || head.substr(0, kEarlierMagic.size()) != kEarlierMagic) {
    throw std::runtime_error("'" + path + "' is no journal of this runtime");
  }
  head.remove_prefix(kMagic.size());
  // For "7 plant" the generation is 7, rest points at the space and "plant" must equal the owner.
  // A number too large for uint64_t fails as well. The owner is everything after that first space,
  // so it may contain spaces.
  auto [rest, ec] = std::from_chars(head.data(), head.data() + head.size(), c.generation);
  if (ec != std::errc() || rest == head.data() + head.size() || *rest != ' ' ||
      std::string_view(rest + 1, static_cast<size_t>(head.data() + head.size() - rest - 1)) != owner)
    throw std::runtime_error("the journal '" + path + "' does not belong to " + owner);
  size_t pos = eol + 1;
  // Grows only past good records: a 36-byte header and the record "a=1" (3 + 9 + 1 = 13 bytes)
  // give 49, whatever follows.
  c.valid_size = pos;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    // A line without its line end is not complete even if its checksum would match. More than 9
    // characters means at least one character of payload.
    bool complete = end != std::string::npos && line.size() > 9 && line[line.size() - 9] == ' ' &&
                    line.substr(line.size() - 8) == Crc32Hex(line.substr(0, line.size() - 9));
    if (!complete) {
      if (end == std::string::npos)
        c.torn_tail = true;
      else if (end + 1 == text.size())
        c.damage =
            "its last record " + std::to_string(c.records.size() + 1) + " is complete but its check fails";
      else
        c.damage = "record " + std::to_string(c.records.size() + 1) + " is damaged and more follows it";
      break;
    }
    c.records.emplace_back(line.substr(0, line.size() - 9));
    pos = end + 1;
    c.valid_size = pos;
  }
  return c;
}

// The new file is written before the old descriptor is closed, so if the replacement throws, this
// object still has its journal open. Afterwards that descriptor refers to the replaced file, hence
// the reopening.
void StateJournal::Create(const std::string& path, const std::string& owner, uint64_t generation) {
  std::string header = Header(owner, generation);
  WriteFileAtomically(path, header);
  Close();
  Open(path, header.size());
}

// The file must exist, as O_CREAT is not given. valid_size has to come from Read or from a header
// just written: a smaller value cuts off records, a larger one makes ftruncate fill up with zero
// bytes. On failure the journal is left closed.
void StateJournal::Open(const std::string& path, size_t valid_size) {
  Close();
  // No O_APPEND: on Linux pwrite would then ignore its offset and write at the end of the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) ThrowJournalError("cannot open", path);
  // Appends go to the end of what is valid: a torn tail is overwritten, never continued.
  if (::ftruncate(fd, static_cast<off_t>(valid_size)) != 0 || ::fdatasync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ThrowJournalError("cannot cut the torn end of", path, err);
  }
  path_ = path;
  fd_ = fd;
  size_ = valid_size;
  appended_ = 0;
  unsynced_ = false;
}

// size_ moves only after the whole line is written, so after a failure the next record goes to the
// same offset.
void StateJournal::Append(const std::string& payload) {
  if (fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "the journal is not open");
  std::string line = RecordLine(payload);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::pwrite(fd_, line.data() + done, line.size() - done, static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno; treating it as EIO ends the loop.
      int err = n < 0 ? errno : EIO;
      // A part of the record must not stay in front of the next one.
      if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        // Close leaves path_ alone, so the error can still name the file.
        Close();  // the next change starts a new journal
        ThrowJournalError("cannot write nor cut back", path_, err);
      }
      ThrowJournalError("cannot append to", path_, err);
    }
    done += static_cast<size_t>(n);
  }
  size_ += line.size();
  ++appended_;
  unsynced_ = true;
}

void StateJournal::Sync() {
  if (fd_ < 0 || !unsynced_) return;
  // On failure unsynced_ stays set, so the next Sync does not return early.
  if (::fdatasync(fd_) != 0) ThrowJournalError("cannot flush", path_);
  unsynced_ = false;
}

// Does not flush; records that must be durable need a Sync first. Calling it again is harmless,
// since fd_ is then -1.
void StateJournal::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  appended_ = 0;
  unsynced_ = false;
}

}  // namespace tolvaric::runtime
