#pragma once
// [Plant] of Runtime.ini: the plant's namespace on an MQTT broker (optional).
//
//   Broker=mqtts://broker.plant.example:8883   mqtt:// or mqtts://, host and port
//   Form=sparkplug                             sparkplug (default) or json
//   Prefix=plant/hall1/line3                   the JSON topics and the audit trail (both forms)
//   Group=hall1                                Sparkplug group id (Form=sparkplug)
//   Node=line3                                 Sparkplug edge node id (Form=sparkplug)
//   Commands=off                               on: the plant may propose preset values (DCMD or JSON)
//   ClientId=line3-runtime                     default: "tolvaric-" and the Node or the Prefix's last level
//   User=line3                                 with PasswordFile: the broker's login
//   PasswordFile=secrets/plant.pw              the password's file (first line); relative: project folder
//   CaFile=certs/plant-ca.pem                  mqtts: the authority the broker's certificate is checked
//                                              against (default: the system's authorities)
//   CertificateFile=..., KeyFile=...           mqtts: a client certificate, both or none
//   KeepAlive=30                               seconds, 5..3600
//   Plaintext=no                               yes: mqtt:// to a broker not on this machine is allowed
//
// Rules: no password is ever kept in Runtime.ini (a key "Password" is refused); mqtts:// always checks the
// broker's certificate and host name, and there is no switch to turn that off; mqtt:// (no encryption,
// the password readable on the wire) is refused for a broker not on the loopback interface unless
// Plaintext=yes says so. Prefix, Group and Node hold no "+" or "#"; Group and Node are one topic level each.
#include <string>

#include "runtime/plant/PlantNamespace.h"

namespace tolvaric::runtime::plant {

struct PlantSettings {
  int line = 0;  // of the section header; 0: no [Plant]
  std::string broker, host;
  int port = 0;
  bool tls = false;
  NamespaceNames names;
  bool commands = false;
  std::string client_id, user, password_file, ca_file, certificate_file, key_file;
  int keep_alive_s = 30;
  bool plaintext = false;
  bool configured() const { return line != 0; }
};

// One key (lower case) of [Plant]; returns "" or the problem.
std::string ReadPlantEntry(PlantSettings& s, const std::string& key, const std::string& value);
// After the section: what is missing or does not fit together; "" when it is complete.
std::string CheckPlantSettings(PlantSettings& s);
bool IsLoopback(const std::string& host);

}  // namespace tolvaric::runtime::plant
