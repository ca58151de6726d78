/*
 * Writes, reads and renames files through POSIX calls and makes the checksum and time texts that
 * go into them. A write opens a descriptor owned by Fd, hands it to WriteAll and turns a failing
 * call into std::system_error through Throw. The functions share no state, so order is up to the
 * caller: a folder must exist, for instance through MakeFolders, before a file is written into it.
 */
#include "runtime/StateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "support/Dateizugriff.h"

namespace tolvaric::runtime {
namespace {

// The default for err reads errno at the call. Where a cleanup call such as unlink comes first,
// errno has to be saved before it and passed in.
[[noreturn]] void Throw(const std::string& what, const std::string& path, int err = errno) {
  throw std::system_error(err, std::generic_category(), what + " '" + path + "'");
}

// write may take only a part: if it takes 4 of 10 bytes, done becomes 4 and the next call starts
// at byte 4. EINTR repeats the call with done unchanged.
void WriteAll(int fd, const std::string& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw("cannot write", path);
    }
    done += static_cast<size_t>(n);
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the destructor then sees -1 and closes nothing.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& content) {
  std::filesystem::path target(path);
  std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  // The process id keeps two processes that replace the same path from sharing a temporary file.
  std::string temp = path + ".tmp-" + std::to_string(::getpid());
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) Throw("cannot create", temp);
    try {
      WriteAll(fd.get(), content, temp);
      if (::fsync(fd.get()) != 0) Throw("cannot flush", temp);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
    // Closed by hand because the destructor would swallow a close error, and before the rename, so
    // that such an error still leaves the target alone.
    if (::close(fd.release()) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      Throw("cannot close", temp, err);
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    Throw("cannot replace", path, err);
  }
  // The rename is a change of the folder, so flushing the file alone would not make it durable.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) Throw("cannot flush the folder", folder);
}

void AppendLine(const std::string& path, const std::string& line) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) Throw("cannot open", path);
  WriteAll(fd.get(), line + "\n", path);
}

std::string SetAside(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string base = path + ".damaged-" + stamp;
  std::string name = base;
  // A second file set aside in the same second gets "-2", the next one "-3", since rename would
  // silently replace an existing file.
  for (int n = 2; std::filesystem::exists(name); ++n) name = base + "-" + std::to_string(n);
  if (::rename(path.c_str(), name.c_str()) != 0) Throw("cannot set aside", path);
  return name;
}

std::string ReadWholeFile(const std::string& path, size_t limit) {
  Dateiinhalt file = DateiLesen(path, limit);
  if (file.ergebnis != Leseergebnis::Gelesen)
    throw std::runtime_error("'" + path + "' " + LesefehlerText(file, limit));
  return std::move(file.bytes);
}

void MakeFolders(const std::string& path) {
  std::error_code ec;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(path, ec);
  if (ec) throw std::system_error(ec, "cannot create the folder '" + path + "'");
}

std::string Crc32Hex(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB at a time.
  for (size_t at = 0; at < bytes.size();) {
    size_t n = std::min<size_t>(bytes.size() - at, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
    at += n;
  }
  char hex[9];
  static const char kDigits[] = "0123456789abcdef";
  // Fills from the lowest digit leftwards: 0x1a2b gives "00001a2b". The leading zeros matter, as
  // the journal and snapshot readers count on exactly 8 digits.
  for (int i = 7; i >= 0; --i, crc >>= 4) hex[i] = kDigits[crc & 0xF];
  hex[8] = '\0';
  return hex;
}

std::string UtcTimestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // The part within the second: 5250 ms after the epoch gives 250, and "%03d" pads 7 to "007".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", stamp, static_cast<int>(ms));
  return out;
}

}  // namespace tolvaric::runtime
