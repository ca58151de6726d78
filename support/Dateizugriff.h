#pragma once
// Reading a file of the project without ever waiting on it. Every file the control or the runtime reads
// from a project is opened with O_NONBLOCK (so that a FIFO or a device in its place cannot block the
// open), checked with fstat to be a regular file, and read only up to a bound. The caller turns the
// outcome into the documented failure of that file.
#include <cstddef>
#include <string>

namespace tolvaric {

enum class Leseergebnis {
  Gelesen,     // `bytes` holds the file (or its head, with nur_anfang)
  Fehlt,       // no such file
  KeineDatei,  // a folder, FIFO, socket or device
  ZuGross,     // larger than the bound
  Unlesbar,    // any other failure of open or read (os_fehler)
};

struct Dateiinhalt {
  Leseergebnis ergebnis = Leseergebnis::Unlesbar;
  std::string bytes;
  int os_fehler = 0;  // errno of a failed open or read
};

// Reads the regular file at `pfad`. A file larger than `hoechstens` bytes is ZuGross, unless
// `nur_anfang`: then its first `hoechstens` bytes are read. Never throws for the file's sake.
Dateiinhalt DateiLesen(const std::string& pfad, size_t hoechstens, bool nur_anfang = false);

// What went wrong, to follow the file's name: "is missing", "is no regular file",
// "is larger than 1048576 bytes", "cannot be read (Permission denied)". Empty for Gelesen.
std::string LesefehlerText(const Dateiinhalt& inhalt, size_t hoechstens);

}  // namespace tolvaric
