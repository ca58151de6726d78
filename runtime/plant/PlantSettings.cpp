#include "runtime/plant/PlantSettings.h"

#include <charconv>

#include "runtime/plant/Sparkplug.h"

namespace tolvaric::runtime::plant {
namespace {

std::optional<bool> YesNo(const std::string& v) {
  if (v == "yes" || v == "on" || v == "true" || v == "1") return true;
  if (v == "no" || v == "off" || v == "false" || v == "0") return false;
  return std::nullopt;
}

bool IsPrefix(const std::string& p) {
  if (p.empty() || p.front() == '/' || p.back() == '/' || p.find("//") != std::string::npos) return false;
  return p.find_first_of("+#") == std::string::npos;
}

}  // namespace

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

std::string ReadPlantEntry(PlantSettings& s, const std::string& key, const std::string& value) {
  if (key == "password")
    return "a password is never kept in Runtime.ini: name a file holding it (PasswordFile)";
  if (value.empty()) return "a value is needed";
  if (key == "broker") {
    std::string rest;
    if (value.rfind("mqtt://", 0) == 0) {
      rest = value.substr(7);
      s.tls = false;
      s.port = 1883;
    } else if (value.rfind("mqtts://", 0) == 0) {
      rest = value.substr(8);
      s.tls = true;
      s.port = 8883;
    } else {
      return "expected mqtt://host:port or mqtts://host:port, not '" + value + "'";
    }
    if (rest.find('@') != std::string::npos)
      return "no user or password in the broker's address (User, PasswordFile)";
    // host, host:port, [v6 address]:port
    const size_t bracket = rest.find(']');
    const size_t colon = rest.rfind(':');
    std::string host = rest;
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
        (bracket != std::string::npos || rest.find(':') == colon)) {
      host = rest.substr(0, colon);
      const std::string port = rest.substr(colon + 1);
      int p = 0;
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
      if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
        return "expected a port from 1 to 65535 in '" + value + "'";
      s.port = p;
    }
    if (host.empty() || host.find('/') != std::string::npos) return "no host in '" + value + "'";
    s.host = host;
    s.broker = value;
  } else if (key == "form") {
    if (value == "sparkplug")
      s.names.form = Form::Sparkplug;
    else if (value == "json")
      s.names.form = Form::Json;
    else
      return "expected sparkplug or json, not '" + value + "'";
  } else if (key == "prefix") {
    if (!IsPrefix(value)) return "a prefix is topic levels joined by '/', without '+', '#' or an empty level";
    s.names.prefix = value;
  } else if (key == "group" || key == "node") {
    if (!IsTopicLevel(value)) return "expected one topic level (no '/', '+' or '#'), not '" + value + "'";
    (key == "group" ? s.names.group : s.names.node) = value;
  } else if (key == "commands") {
    auto b = YesNo(value);
    if (!b) return "expected on or off, not '" + value + "'";
    s.commands = *b;
  } else if (key == "plaintext") {
    auto b = YesNo(value);
    if (!b) return "expected yes or no, not '" + value + "'";
    s.plaintext = *b;
  } else if (key == "clientid") {
    s.client_id = value;
  } else if (key == "user") {
    s.user = value;
  } else if (key == "passwordfile") {
    s.password_file = value;
  } else if (key == "cafile") {
    s.ca_file = value;
  } else if (key == "certificatefile") {
    s.certificate_file = value;
  } else if (key == "keyfile") {
    s.key_file = value;
  } else if (key == "keepalive") {
    int n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < 5 || n > 3600)
      return "expected seconds from 5 to 3600, not '" + value + "'";
    s.keep_alive_s = n;
  } else {
    return "unknown key (known: Broker, Form, Prefix, Group, Node, Commands, ClientId, User, PasswordFile, "
           "CaFile, CertificateFile, KeyFile, KeepAlive, Plaintext)";
  }
  return "";
}

std::string CheckPlantSettings(PlantSettings& s) {
  if (s.broker.empty()) return "Broker: key missing";
  if (s.names.prefix.empty()) return "Prefix: key missing";
  if (s.names.form == Form::Sparkplug) {
    if (s.names.group.empty()) return "Group: key missing (the Sparkplug group id)";
    if (s.names.node.empty()) return "Node: key missing (the Sparkplug edge node id)";
  }
  if (!s.tls && !IsLoopback(s.host) && !s.plaintext)
    return "Broker: '" + s.broker +
           "' is not on this machine and would be reached without encryption: use mqtts:// (or "
           "Plaintext=yes)";
  if (s.certificate_file.empty() != s.key_file.empty()) return "CertificateFile and KeyFile go together";
  if (!s.tls && (!s.ca_file.empty() || !s.certificate_file.empty()))
    return "CaFile, CertificateFile and KeyFile need an mqtts:// broker";
  if (s.user.empty() != s.password_file.empty()) return "User and PasswordFile go together";
  if (s.client_id.empty()) {
    const std::string& p = s.names.prefix;
    s.client_id = "tolvaric-" + (s.names.form == Form::Sparkplug ? s.names.node : p.substr(p.rfind('/') + 1));
  }
  return "";
}

}  // namespace tolvaric::runtime::plant
