/*
 * Checks the error log against real files: that it stays within its bound when it is moved aside,
 * and that a report already told is neither kept nor logged. Each test has its own temporary
 * folder and event list, drives ErrorReports through its public methods and then reads the files
 * back line by line.
 */
#include "runtime/core/Services.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tolvaric::runtime {
namespace {

namespace fs = std::filesystem;

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tolvaric-errors-XXXXXX";
    folder_ = mkdtemp(pattern);
    log_ = folder_ + "/errors.log";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  Events events;
  std::string folder_, log_;
};

// Keeps two old files with a bound of 1000 bytes, so .1 and .2 must exist and .3 must not.
TEST_F(ErrorLogTest, TheLogIsMovedAsideAtItsBoundAndTheOldestFileDropped) {
  const int64_t bound = 1000;
  ErrorReports reports(events, log_, bound, 2);
  // Notes of about 120 bytes each: some 8 a file, 60 of them fill far more than the log and two old ones.
  for (int n = 0; n < 60; ++n) reports.Note("note " + std::to_string(n) + " " + std::string(30, 'x'));
  EXPECT_TRUE(fs::exists(log_ + ".1"));
  EXPECT_TRUE(fs::exists(log_ + ".2"));
  EXPECT_FALSE(fs::exists(log_ + ".3"));
  for (const std::string& path : {log_, log_ + ".1", log_ + ".2"}) {
    SCOPED_TRACE(path);
    // Holds because the size is checked before a line is appended and not after it.
    EXPECT_LE(static_cast<int64_t>(fs::file_size(path)), bound);
    EXPECT_FALSE(Lines(path).empty());
  }
  // The newest note is last in the log, its predecessors in .1 and .2 in order: nothing lost in between.
  std::vector<std::string> all;
  // Reads the files from the oldest to the newest, so the notes must come out in ascending order.
  for (const std::string& path : {log_ + ".2", log_ + ".1", log_})
    for (const std::string& line : Lines(path)) all.push_back(line);
  ASSERT_FALSE(all.empty());
  EXPECT_NE(all.back().find("note 59 "), std::string::npos);
  const std::string first = all.front();
  // Which notes were dropped depends on the line length, so the first number is read from the
  // file. The 5 skips "note ", and stoi stops at the space after the number.
  const int first_note = std::stoi(first.substr(first.find("note ") + 5));
  // Each line must carry the next number, which shows that no note was lost between files. The
  // space after the number keeps "note 5" from matching "note 59".
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_NE(all[i].find("note " + std::to_string(first_note + static_cast<int>(i)) + " "),
              std::string::npos)
        << all[i];
}

TEST_F(ErrorLogTest, AReportAlreadyToldIsAnEventOnlyAndTheOthersAreKeptAndLogged) {
  ErrorReports reports(events, log_);
  // With a start position of 0, rfind tests for a prefix: the first description below matches and
  // "Overflow" does not.
  reports.told = [](const ReportRecord& r) { return r.description.rfind("No link", 0) == 0; };
  auto service = reports.Create();
  for (const char* description : {"No link to the PLC for 'x'", "Overflow"}) {
    double number = 5;
    // ErrMessage takes the number, description and source as non-const references, so they need
    // variables of their own.
    std::string d = description, source = "ModbusLink";
    service->ErrMessage(number, d, source, "###WerteLesen", false);
  }
  ASSERT_EQ(reports.Reports().size(), 1u);
  EXPECT_EQ(reports.Reports()[0].description, "Overflow");
  std::vector<std::string> lines = Lines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Overflow"), std::string::npos);
  int report_events = 0;
  // Creating the service adds an event too, so only those of kind "report" are counted.
  for (const Json& e : events.Take())
    if (e["kind"] == "report") ++report_events;
  EXPECT_EQ(report_events, 2) << "the automation log sees every report";
}

}  // namespace
}  // namespace tolvaric::runtime
