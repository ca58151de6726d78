/*
 * Opens a path without blocking, confirms through the open descriptor that it is a regular file,
 * and copies its bytes into memory up to a bound. A step that fails ends the read with a result
 * carrying the outcome, plus errno where a system call failed, and the descriptor is closed on
 * every return. The message text is built later from that result, so it needs the same bound the
 * read was given.
 */
#include "support/Dateizugriff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvaric {
namespace {

class Deskriptor {
 public:
  explicit Deskriptor(int fd) : fd_(fd) {}
  ~Deskriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Deskriptor(const Deskriptor&) = delete;
  Deskriptor& operator=(const Deskriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Dateiinhalt Fehlschlag(Leseergebnis e, int os_fehler = 0) {
  Dateiinhalt d;
  d.ergebnis = e;
  d.os_fehler = os_fehler;
  return d;
}

}  // namespace

Dateiinhalt DateiLesen(const std::string& pfad, size_t hoechstens, bool nur_anfang) {
  // c_str() would end at an embedded NUL and open a different, shorter path, so such a name counts
  // as missing.
  if (pfad.empty() || pfad.find('\0') != std::string::npos) return Fehlschlag(Leseergebnis::Fehlt);
  Deskriptor fd(::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return Fehlschlag(Leseergebnis::Fehlt, e);
    if (e == ENXIO || e == EISDIR) return Fehlschlag(Leseergebnis::KeineDatei, e);
    return Fehlschlag(Leseergebnis::Unlesbar, e);
  }
  struct stat st {};
  // fstat asks the descriptor and not the path, so the file checked is the file read even if the
  // path is replaced in between.
  if (::fstat(fd.get(), &st) != 0) return Fehlschlag(Leseergebnis::Unlesbar, errno);
  if (!S_ISREG(st.st_mode)) return Fehlschlag(Leseergebnis::KeineDatei);
  if (static_cast<unsigned long long>(st.st_size) > hoechstens && !nur_anfang)
    return Fehlschlag(Leseergebnis::ZuGross);
  Dateiinhalt d;
  d.ergebnis = Leseergebnis::Gelesen;
  size_t erwartet =
      static_cast<size_t>(st.st_size) < hoechstens ? static_cast<size_t>(st.st_size) : hoechstens;
  d.bytes.reserve(erwartet);
  char puffer[65536];
  // The size of fstat may be stale (the file grows while it is read): the bound holds for what is read.
  while (d.bytes.size() <= hoechstens) {
    size_t wunsch = sizeof puffer;
    if (nur_anfang && hoechstens - d.bytes.size() < wunsch) wunsch = hoechstens - d.bytes.size();
    if (wunsch == 0) break;
    ssize_t n = ::read(fd.get(), puffer, wunsch);
    if (n < 0) {
      // A signal came before any byte was delivered, so reading again loses nothing.
      if (errno == EINTR) continue;
      return Fehlschlag(Leseergebnis::Unlesbar, errno);
    }
    if (n == 0) break;
    d.bytes.append(puffer, static_cast<size_t>(n));
  }
  if (d.bytes.size() > hoechstens) return Fehlschlag(Leseergebnis::ZuGross);
  return d;
}

std::string LesefehlerText(const Dateiinhalt& inhalt, size_t hoechstens) {
  switch (inhalt.ergebnis) {
    case Leseergebnis::Gelesen:
      return "";
    case Leseergebnis::Fehlt:
      return "is missing";
    case Leseergebnis::KeineDatei:
      return "is no regular file";
    case Leseergebnis::ZuGross:
      return "is larger than " + std::to_string(hoechstens) + " bytes";
    case Leseergebnis::Unlesbar:
      break;
  }
  return std::string("cannot be read (") + std::strerror(inhalt.os_fehler) + ")";
}

}  // namespace tolvaric
