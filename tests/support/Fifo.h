#pragma once
// A FIFO in place of a file, and a guard for code that must never wait on one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace tolvaric::testing {

inline void MacheFifo(const std::string& pfad) {
  if (::mkfifo(pfad.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed for " + pfad);
}

// Runs `aktion`; when it has not returned after 5 s it waits on the FIFO: the test fails, and the FIFO is
// opened for writing and closed again, so the waiting open or read ends and the test can go on.
template <class Aktion>
void OhneWartenAuf(const std::string& fifo, Aktion aktion) {
  auto laeuft = std::async(std::launch::async, aktion);
  if (laeuft.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "waits on the FIFO " << fifo;
    for (int versuch = 0;
         versuch < 100 && laeuft.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
         ++versuch) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  laeuft.get();
}

}  // namespace tolvaric::testing
