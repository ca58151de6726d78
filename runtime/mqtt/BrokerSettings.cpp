/*
 * Reads the broker keys of a settings section into a BrokerSettings, one entry at a time, and then
 * judges the whole set. ReadBrokerEntry looks at a single value: number keys go through a table of
 * fields and ranges, the broker URI through ParseUri, the rest by name. Rules that span several
 * keys wait for CheckBrokerSettings, since entries may come in any order. Both report a problem as
 * a value for the caller to show; an unreadable password file throws instead, when
 * ReadBrokerPassword is called.
 */
#include "runtime/mqtt/BrokerSettings.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/Dateizugriff.h"

namespace tolvaric::runtime {
namespace {

// Takes an optional minus and digits only, where std::stoll alone would also take " 5" or read
// "1.5" as 1. The limit of 12 characters keeps the number well inside long long, so stoll cannot
// overflow and throw.
std::optional<long long> BrokerWholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  // A lone "-" has no digits, and stoll would throw on it.
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
  return std::stoll(text);
}

std::optional<bool> YesNo(const std::string& text) {
  std::string t = text;
  // The cast to unsigned char matters: tolower is undefined for a negative char, such as a UTF-8
  // byte where char is signed.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "yes" || t == "true" || t == "1") return true;
  if (t == "no" || t == "false" || t == "0") return false;
  return std::nullopt;
}

// Splits "mqtt://host:port"; returns the problem or "".
std::string ParseUri(BrokerSettings& s, const std::string& uri) {
  std::string rest;
  if (uri.rfind("mqtt://", 0) == 0) {
    s.tls = false;
    rest = uri.substr(7);
  } else if (uri.rfind("mqtts://", 0) == 0) {
    s.tls = true;
    rest = uri.substr(8);
  } else {
    return "expected mqtt://host[:port] or mqtts://host[:port], not '" + uri + "'";
  }
  // Without this check "h/topic" would pass whole as the host name.
  if (rest.find_first_of("/?#@ ") != std::string::npos)
    return "expected only a host and a port after the scheme, not '" + uri + "'";
  std::string host, port;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:2000" gives host "::1" and port "2000".
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return "an IPv6 address without ']' in '" + uri + "'";
    host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return "unexpected text after the address in '" + uri + "'";
      port = after.substr(1);
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets does not get through:
    // "::1" leaves an empty host.
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (host.empty()) return "no host in '" + uri + "'";
  int p = s.tls ? 8883 : 1883;
  if (!port.empty()) {
    auto n = BrokerWholeNumber(port);
    if (!n || *n < 1 || *n > 65535) return "expected a port from 1 to 65535, not '" + port + "'";
    p = static_cast<int>(*n);
  }
  // Set only after host and port have passed, because CheckBrokerSettings takes an empty uri to
  // mean that there is no broker.
  s.uri = uri;
  s.host = host;
  s.port = p;
  return "";
}

// The member pointer lets one loop fill different fields. Each max must fit an int, since
// ReadBrokerEntry narrows the value after the range check.
struct NumberKey {
  const char* key;
  int BrokerSettings::*field;
  long long min, max;
  const char* what;
};
const NumberKey kNumberKeys[] = {
    {"keepalive", &BrokerSettings::keep_alive_s, 1, 65535, "seconds from 1 to 65535"},
    {"qos", &BrokerSettings::qos, 0, 2, "0, 1 or 2"},
    {"connecttimeout", &BrokerSettings::connect_timeout_ms, 100, 600000, "milliseconds from 100 to 600000"},
    {"acktimeout", &BrokerSettings::ack_timeout_ms, 50, 600000, "milliseconds from 50 to 600000"},
    {"retrymin", &BrokerSettings::retry_min_ms, 10, 600000, "milliseconds from 10 to 600000"},
    {"retrymax", &BrokerSettings::retry_max_ms, 10, 3600000, "milliseconds from 10 to 3600000"},
};

// IsBrokerKey searches this list, while ReadBrokerEntry handles the same names in its own
// branches, so a new text key needs both. "password" is listed although its entry is refused, so
// that it still counts as a broker key.
const char* const kTextKeys[] = {"broker", "cafile",       "certificatefile",   "keyfile",   "clientid",
                                 "user",   "passwordfile", "verifycertificate", "plaintext", "password"};

}  // namespace

// Compares the host as written, with no name lookup: this machine's own network name counts as
// elsewhere.
bool BrokerSettings::OnLoopback() const {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool IsBrokerKey(const std::string& key) {
  for (const NumberKey& n : kNumberKeys)
    if (key == n.key) return true;
  return std::find(std::begin(kTextKeys), std::end(kTextKeys), key) != std::end(kTextKeys);
}

std::string ReadBrokerEntry(BrokerSettings& s, const std::string& key, const std::string& value) {
  // Comes before the empty check, so that even "password=" gets the hint about PasswordFile.
  if (key == "password")
    return "a password is never kept in Runtime.ini: name a file holding it (PasswordFile)";
  if (value.empty()) return "a value is needed";
  for (const NumberKey& n : kNumberKeys) {
    if (key != n.key) continue;
    auto v = BrokerWholeNumber(value);
    if (!v || *v < n.min || *v > n.max) return std::string("expected ") + n.what + ", not '" + value + "'";
    s.*n.field = static_cast<int>(*v);
    return "";
  }
  if (key == "broker") return ParseUri(s, value);
  if (key == "verifycertificate" || key == "plaintext") {
    auto b = YesNo(value);
    if (!b) return "expected yes or no, not '" + value + "'";
    (key == "plaintext" ? s.plain_text : s.verify_certificate) = *b;
    return "";
  }
  if (key == "cafile")
    s.ca_file = value;
  else if (key == "certificatefile")
    s.certificate_file = value;
  else if (key == "keyfile")
    s.key_file = value;
  else if (key == "clientid") {
    if (value.size() > 128) return "a client id of at most 128 characters";
    s.client_id = value;
  } else if (key == "user")
    s.user = value;
  else if (key == "passwordfile")
    s.password_file = value;
  else
    return "not a broker key";
  return "";
}

std::optional<BrokerProblem> CheckBrokerSettings(const BrokerSettings& s) {
  if (s.uri.empty()) return BrokerProblem{"Broker", "key missing"};
  if (!s.tls && (!s.ca_file.empty() || !s.certificate_file.empty() || !s.key_file.empty()))
    return BrokerProblem{"Broker", "CaFile, CertificateFile and KeyFile need an mqtts:// broker"};
  // True when exactly one of the two is set; the problem names the one that is empty.
  if (s.certificate_file.empty() != s.key_file.empty())
    return BrokerProblem{s.key_file.empty() ? "KeyFile" : "CertificateFile",
                         "CertificateFile and KeyFile go together"};
  if (!s.tls && !s.OnLoopback() && !s.plain_text)
    return BrokerProblem{
        "Broker", "the broker '" + s.host +
                      "' is not on this machine: use mqtts:// (or PlainText=yes to send in the clear)"};
  // Defaults count too: RetryMin=6000 alone is refused, because RetryMax is still 5000. Equal
  // values pass.
  if (s.retry_max_ms < s.retry_min_ms) return BrokerProblem{"RetryMax", "is less than RetryMin"};
  return std::nullopt;
}

std::string InProject(const std::string& name, const std::string& project) {
  return name.empty() || name[0] == '/' || project.empty() ? name : project + "/" + name;
}

std::string ReadBrokerPassword(const BrokerSettings& s, const std::string& project) {
  if (s.password_file.empty()) return "";
  std::string path = InProject(s.password_file, project);
  Dateiinhalt file = DateiLesen(path, 4096);
  if (file.ergebnis != Leseergebnis::Gelesen)
    throw std::runtime_error("PasswordFile '" + path + "' cannot be read");
  // Cuts at the first CR or LF, so both line endings work. Without a line end find_first_of gives
  // npos and the whole content is taken; spaces are kept.
  return file.bytes.substr(0, file.bytes.find_first_of("\r\n"));
}

}  // namespace tolvaric::runtime
