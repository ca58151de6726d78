// A broker for the tests written in other languages (the browser tests): MosquittoBroker.h started on a
// free loopback port, "port N" on standard output once it takes connections, stopped and its folder removed
// when standard input closes. Exit code 77 (skipped) with the reason where no broker can be made.
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "tests/support/MosquittoBroker.h"

int main() {
  tolvaric::testing::MosquittoBroker broker;
  if (!broker.Fehlt().empty()) {
    std::cout << "no broker: " << broker.Fehlt() << std::endl;
    return 77;
  }
  std::cout << "port " << broker.Port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
