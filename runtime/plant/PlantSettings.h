#pragma once
// [Plant] of Runtime.ini: the plant's namespace on an MQTT broker (optional).
//
// The broker keys are those of every section that talks to a broker (runtime/mqtt/BrokerSettings.h:
// Broker, CaFile, CertificateFile, KeyFile, ClientId, User, PasswordFile, KeepAlive, QoS, ConnectTimeout,
// AckTimeout, RetryMin, RetryMax, VerifyCertificate, PlainText), with their rules: no password in
// Runtime.ini, TLS with the certificate checked for a broker not on this machine unless said otherwise in
// so many words. Besides them:
//
//   Form=sparkplug       sparkplug (default) or json (PlantNamespace.h)
//   Prefix=plant/line3   the JSON topics and the audit trail (in both forms); required
//   Group=hall1          Sparkplug group id (Form=sparkplug); one topic level
//   Node=line3           Sparkplug edge node id (Form=sparkplug); one topic level
//   Commands=off         on: the plant may propose preset values (DCMD, or the JSON command topic)
//
// QoS is that of the audit trail and the JSON topics and is at least 1 (the audit trail needs the
// broker's acknowledgement); Sparkplug's births and data keep QoS 0 and NDEATH QoS 1. ClientId defaults to
// "tolvaric-" and the Node (Sparkplug) or the Prefix's last level (JSON).
#include <string>

#include "runtime/mqtt/BrokerSettings.h"
#include "runtime/plant/PlantNamespace.h"

namespace tolvaric::runtime::plant {

struct PlantSettings {
  int line = 0;  // of the section header; 0: no [Plant]
  BrokerSettings broker;
  NamespaceNames names;
  bool commands = false;
  bool configured() const { return line != 0; }
};

// One key (lower case) of [Plant]; returns "" or the problem.
std::string ReadPlantEntry(PlantSettings& s, const std::string& key, const std::string& value);
// After the section: the first key missing or not fitting the others ("Key: problem"); "" when complete.
// Fills in the defaults that depend on other keys.
std::string CheckPlantSettings(PlantSettings& s);

}  // namespace tolvaric::runtime::plant
