/*
 * Checks the reading of single broker entries, the check of a whole section and the fetching of
 * the password. The first three tests walk tables whose rows pair an input with the expected
 * fields or a fragment of the expected message, so a new case is usually one more row. Read feeds
 * a list of entries through ReadBrokerEntry as a settings section would; the last test works on
 * real files in a temporary folder.
 */
#include "runtime/mqtt/BrokerSettings.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/TempOrdner.h"

namespace tolvaric::runtime {
namespace {

struct Entry {
  const char* key;
  const char* value;
};

// Stops at the first refused entry and returns what was read so far. On success it clears
// *problem, so callers can compare it with "" to know that every entry was taken.
BrokerSettings Read(const std::vector<Entry>& entries, std::string* problem = nullptr) {
  BrokerSettings s;
  for (const Entry& e : entries) {
    std::string p = ReadBrokerEntry(s, e.key, e.value);
    if (!p.empty()) {
      if (problem) *problem = p;
      return s;
    }
  }
  if (problem) problem->clear();
  return s;
}

// Covers both default ports, explicit ports and bracketed IPv6 addresses, whose host is expected
// without the brackets.
TEST(BrokerSettingsTest, UriGivesHostPortAndTls) {
  struct Row {
    const char* uri;
    const char* host;
    int port;
    bool tls, loopback;
  } rows[] = {
      {"mqtt://127.0.0.1", "127.0.0.1", 1883, false, true},
      {"mqtt://localhost:1884", "localhost", 1884, false, true},
      {"mqtts://broker.plant:8884", "broker.plant", 8884, true, false},
      {"mqtts://broker.plant", "broker.plant", 8883, true, false},
      {"mqtt://[::1]:2000", "::1", 2000, false, true},
      {"mqtts://[fd00::7]", "fd00::7", 8883, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.uri);
    std::string problem;
    BrokerSettings s = Read({{"broker", r.uri}}, &problem);
    // Stops the test here on a refusal, as the fields below would then tell nothing about the URI.
    ASSERT_EQ(problem, "");
    EXPECT_EQ(s.host, r.host);
    EXPECT_EQ(s.port, r.port);
    EXPECT_EQ(s.tls, r.tls);
    EXPECT_EQ(s.OnLoopback(), r.loopback);
  }
}

// Number keys give one message for a wrong form and for a value out of range: "one" is no number
// and "3" is too large, yet both rows expect "0, 1 or 2".
TEST(BrokerSettingsTest, EntriesOfTheWrongFormAreRefusedWithTheirReason) {
  struct Row {
    Entry entry;
    const char* says;
  } rows[] = {
      {{"broker", "tcp://127.0.0.1:1883"}, "expected mqtt://"},
      {{"broker", "mqtt://"}, "no host"},
      {{"broker", "mqtt://h:0"}, "port from 1 to 65535"},
      {{"broker", "mqtt://h:99999"}, "port from 1 to 65535"},
      {{"broker", "mqtt://user:pw@h"}, "only a host and a port"},
      {{"broker", "mqtt://h/topic"}, "only a host and a port"},
      {{"broker", "mqtt://[::1"}, "without ']'"},
      {{"qos", "3"}, "0, 1 or 2"},
      {{"qos", "one"}, "0, 1 or 2"},
      {{"keepalive", "0"}, "seconds from 1"},
      {{"acktimeout", "-5"}, "milliseconds"},
      {{"verifycertificate", "maybe"}, "yes or no"},
      {{"password", "secret"}, "never kept in Runtime.ini"},
      {{"user", ""}, "a value is needed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.entry.key) + "=" + r.entry.value);
    // Fresh settings for each row, so no entry builds on an earlier one.
    BrokerSettings s;
    std::string problem = ReadBrokerEntry(s, r.entry.key, r.entry.value);
    EXPECT_NE(problem.find(r.says), std::string::npos) << problem;
    // A refused password is not repeated in the report.
    if (std::string(r.entry.key) == "password") {
      EXPECT_EQ(problem.find("secret"), std::string::npos);
    }
  }
}

// Each entry here is valid by itself and only the combination is at fault. RetryMin=2000 and
// RetryMax=1000, for example, both lie within their own ranges and fail only when compared.
TEST(BrokerSettingsTest, SectionCheckNamesTheKeyAtFault) {
  struct Row {
    std::vector<Entry> entries;
    const char* key;  // "" when the section is sound
    const char* says;
  } rows[] = {
      {{{"user", "hmi"}}, "Broker", "key missing"},
      {{{"broker", "mqtt://127.0.0.1"}}, "", ""},
      {{{"broker", "mqtt://broker.plant"}}, "Broker", "not on this machine"},
      {{{"broker", "mqtt://broker.plant"}, {"plaintext", "yes"}}, "", ""},
      {{{"broker", "mqtts://broker.plant"}}, "", ""},
      {{{"broker", "mqtt://127.0.0.1"}, {"cafile", "ca.pem"}}, "Broker", "need an mqtts://"},
      {{{"broker", "mqtts://b"}, {"certificatefile", "c.pem"}}, "KeyFile", "go together"},
      {{{"broker", "mqtts://b"}, {"keyfile", "k.pem"}}, "CertificateFile", "go together"},
      {{{"broker", "mqtt://127.0.0.1"}, {"retrymin", "2000"}, {"retrymax", "1000"}}, "RetryMax", "RetryMin"},
  };
  for (const Row& r : rows) {
    std::string problem;
    BrokerSettings s = Read(r.entries, &problem);
    SCOPED_TRACE(s.uri);
    // Keeps the two stages apart: a row refused while being read would never test the section
    // check.
    ASSERT_EQ(problem, "");
    auto found = CheckBrokerSettings(s);
    if (std::string(r.key).empty()) {
      // The streamed text is evaluated only when the expectation fails, which is when found holds
      // a problem to print.
      EXPECT_FALSE(found) << found->key << ": " << found->problem;
    } else {
      // Must be an ASSERT, because the lines below dereference found.
      ASSERT_TRUE(found);
      EXPECT_EQ(found->key, r.key);
      EXPECT_NE(found->problem.find(r.says), std::string::npos) << found->problem;
    }
  }
}

TEST(BrokerSettingsTest, PasswordIsTheFirstLineOfItsFileAndAMissingFileIsNamedNotGuessed) {
  testing::TempOrdner ordner;
  // The "=" shows that the password is taken as it stands, and the CRLF that no "\r" stays at its
  // end.
  ordner.Schreibe("secrets/broker.pw", "s3cr=t\r\nsecond line\n");
  BrokerSettings s;
  // No password file is set yet, so the result is empty and no file is read.
  EXPECT_EQ(ReadBrokerPassword(s, ordner.str()), "");
  ASSERT_EQ(ReadBrokerEntry(s, "passwordfile", "secrets/broker.pw"), "");
  EXPECT_EQ(ReadBrokerPassword(s, ordner.str()), "s3cr=t");
  // Replaces the name set above; the entry is accepted because the file is first opened by
  // ReadBrokerPassword.
  ASSERT_EQ(ReadBrokerEntry(s, "passwordfile", "secrets/missing.pw"), "");
  // Caught by hand rather than with EXPECT_THROW, so that the message can be searched for the file
  // name.
  try {
    ReadBrokerPassword(s, ordner.str());
    // Reached only when nothing was thrown; without it the test would pass in that case.
    ADD_FAILURE() << "a missing password file was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("secrets/missing.pw"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tolvaric::runtime
