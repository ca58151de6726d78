#pragma once
// How the runtime reaches an MQTT broker: the broker keys of a settings section ([MQTT.<T>] for a machine
// linked through a broker; any other section that talks to a broker takes the same keys).
//
//   Broker=mqtt://host[:port] or mqtts://host[:port]   (1883 and 8883 by default)
//   CaFile, CertificateFile, KeyFile    PEM files for mqtts (a relative name: in the project folder)
//   ClientId                            unique on the broker; by default "tolvaric-" and the section's name
//   User, PasswordFile                  the password is the file's first line; it is never kept in the
//                                       settings, never logged and never shown
//   KeepAlive=30                        seconds
//   QoS=1                               0, 1 or 2, for what the runtime publishes and subscribes
//   ConnectTimeout=5000, AckTimeout=2000, RetryMin=250, RetryMax=5000   milliseconds
//   VerifyCertificate=yes               mqtts: the broker's certificate chain and host name are checked
//   PlainText=no                        mqtt:// to a broker not on this machine needs PlainText=yes
//
// The rule for a broker not on loopback: TLS with the certificate checked, unless the integrator says
// otherwise in so many words (PlainText=yes, VerifyCertificate=no). On loopback plain mqtt:// is the
// default: the traffic never leaves the machine.
#include <optional>
#include <string>

namespace tolvaric::runtime {

struct BrokerSettings {
  std::string uri;   // as written
  std::string host;  // from the URI, without brackets for IPv6
  int port = 0;      // from the URI
  bool tls = false;  // mqtts://
  std::string ca_file, certificate_file, key_file;
  std::string client_id, user, password_file;
  int keep_alive_s = 30;
  int qos = 1;
  int connect_timeout_ms = 5000;
  // How long a publish waits for the broker's acknowledgement before it counts as failed.
  int ack_timeout_ms = 2000;
  // A failed connect is followed by a pause of RetryMin, doubled after every further failure up to RetryMax.
  int retry_min_ms = 250;
  int retry_max_ms = 5000;
  bool verify_certificate = true;
  bool plain_text = false;
  int line = 0;  // of the section header

  bool OnLoopback() const;
};

// Whether `key` (lower case) is one of the broker keys above.
bool IsBrokerKey(const std::string& key);

// One key=value of the broker keys. Returns the problem ("" when the entry is taken); `key` is lower case.
std::string ReadBrokerEntry(BrokerSettings& settings, const std::string& key, const std::string& value);

struct BrokerProblem {
  std::string key;  // "Broker", "CaFile", ... ("" for the section)
  std::string problem;
};
// The first problem of a complete set of broker keys: no Broker, key files without TLS, a certificate
// without its key, plain text to a broker elsewhere without PlainText=yes.
std::optional<BrokerProblem> CheckBrokerSettings(const BrokerSettings& settings);

// The password from PasswordFile (its first line; a relative name is taken from `project`), "" without
// one. Throws std::runtime_error naming the file (never its content) when it cannot be read.
std::string ReadBrokerPassword(const BrokerSettings& settings, const std::string& project);

// A file name of the settings taken from the project folder unless it is absolute.
std::string InProject(const std::string& name, const std::string& project);

}  // namespace tolvaric::runtime
