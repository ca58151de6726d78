/*
 * Turns the key and value pairs of the [Plant] section into a PlantSettings, one entry at a time,
 * then checks the section as a whole. ReadPlantEntry judges a value by itself and stores it only
 * if it fits, while rules that span several keys wait for CheckPlantSettings, so the keys may come
 * in any order. Both report a problem as text and success as an empty string.
 */
#include "runtime/plant/PlantSettings.h"

#include "runtime/plant/Sparkplug.h"

namespace tolvaric::runtime::plant {
namespace {

std::optional<bool> OnOff(const std::string& v) {
  if (v == "on" || v == "yes" || v == "true" || v == "1") return true;
  if (v == "off" || v == "no" || v == "false" || v == "0") return false;
  return std::nullopt;
}

// Topic levels joined by "/": none empty, no wildcard.
bool IsPrefix(const std::string& p) {
  // The empty test has to come first, because front() and back() are undefined on an empty string.
  if (p.empty() || p.front() == '/' || p.back() == '/' || p.find("//") != std::string::npos) return false;
  return p.find_first_of("+#") == std::string::npos;
}

}  // namespace

std::string ReadPlantEntry(PlantSettings& s, const std::string& key, const std::string& value) {
  // Broker keys leave before the empty-value test below, so ReadBrokerEntry decides what an empty
  // value means for them.
  if (key == "password" || IsBrokerKey(key)) return ReadBrokerEntry(s.broker, key, value);
  if (value.empty()) return "a value is needed";
  if (key == "form") {
    if (value == "sparkplug")
      s.names.form = Form::Sparkplug;
    else if (value == "json")
      s.names.form = Form::Json;
    else
      return "expected sparkplug or json, not '" + value + "'";
  } else if (key == "prefix") {
    if (!IsPrefix(value))
      return "expected topic levels joined by '/' (none empty, no '+' or '#'), not '" + value + "'";
    s.names.prefix = value;
  } else if (key == "group" || key == "node") {
    if (!IsTopicLevel(value)) return "expected one topic level (no '/', '+' or '#'), not '" + value + "'";
    (key == "group" ? s.names.group : s.names.node) = value;
  } else if (key == "commands") {
    auto b = OnOff(value);
    if (!b) return "expected on or off, not '" + value + "'";
    s.commands = *b;
  } else {
    return "unknown key (known: the broker keys Broker, CaFile, CertificateFile, KeyFile, ClientId, User, "
           "PasswordFile, KeepAlive, QoS, ConnectTimeout, AckTimeout, RetryMin, RetryMax, VerifyCertificate, "
           "PlainText; and Form, Prefix, Group, Node, Commands)";
  }
  return "";
}

std::string CheckPlantSettings(PlantSettings& s) {
  if (auto p = CheckBrokerSettings(s.broker)) return (p->key.empty() ? "" : p->key + ": ") + p->problem;
  if (s.names.prefix.empty()) return "Prefix: key missing";
  if (s.names.form == Form::Sparkplug) {
    if (s.names.group.empty()) return "Group: key missing (the Sparkplug group id)";
    if (s.names.node.empty()) return "Node: key missing (the Sparkplug edge node id)";
  }
  if (s.broker.qos < 1) return "QoS: the audit trail needs the broker's acknowledgement: 1 or 2";
  if (s.broker.client_id.empty()) {
    const std::string& p = s.names.prefix;
    // With the prefix "plant/hall1/line3" the text after the last '/' is "line3". Without any '/',
    // rfind gives npos, npos + 1 wraps to 0 and the whole prefix is used.
    s.broker.client_id =
        "tolvaric-" + (s.names.form == Form::Sparkplug ? s.names.node : p.substr(p.rfind('/') + 1));
  }
  return "";
}

}  // namespace tolvaric::runtime::plant
