#pragma once
// The runtime's host services: the error report service with its log, the operating-system services
// (message boxes, pictures, twips per pixel, the component file) and the language selector.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"
#include "runtime/Texts.h"
#include "runtime/core/Events.h"

namespace tolvaric::runtime {

struct ReportRecord {
  std::string time;
  double number;
  std::string description, source, text;
  bool first;
};

// Error reports: each one is kept in memory and appended as one JSON line (time, number, description,
// source, text, first) to the log file in the state folder. Every Create gives a new service instance;
// CloseMe closes that instance. A report through an instance already closed is still kept and logged.
// The log is bounded: before a line would take it beyond `max_bytes`, it is moved aside to "<log>.1" (an
// older ".1" to ".2" and so on, the oldest of `keep_files` dropped), so the log and its old files never
// hold much more than (keep_files + 1) * max_bytes.
class ErrorReports {
 public:
  ErrorReports(Events& events, std::string log_path, int64_t max_bytes = 4 << 20, int keep_files = 3)
      : events_(events), log_path_(std::move(log_path)), max_bytes_(max_bytes), keep_files_(keep_files) {}
  std::shared_ptr<host::ErrorReportService> Create();
  const std::vector<ReportRecord>& Reports() const { return reports_; }
  const std::string& LogPath() const { return log_path_; }
  // A message of the runtime itself (damaged state file), logged in the same form with source
  // "tolvaric-runtime".
  void Note(const std::string& text);

  // Called with each report of the control after it was kept and logged (serve echoes it).
  std::function<void(const ReportRecord&)> on_report;
  // A report that the runtime has told in its own words already (a read that failed because a PLC link is
  // down, which the link tells once per change of its state): it is an event of the automation log only,
  // neither kept for the screen's list nor logged nor echoed.
  std::function<bool(const ReportRecord&)> told;

 private:
  friend class ErrorReportInstance;
  void Add(ReportRecord record);
  // Appends one line to the log, moving it aside first when the line would take it beyond the bound.
  void Log(const std::string& line);

  Events& events_;
  std::string log_path_;
  int64_t max_bytes_;
  int keep_files_;
  std::vector<ReportRecord> reports_;
  bool log_broken_ = false;
};

// Operating-system services. Message boxes are modal with one OK button: the runtime records the text as
// an event and confirms at once (`on_message` may show it as well). Pictures are checked by their format;
// a Windows metafile is converted to SVG for display with libwmf's wmf2svg (into the picture cache
// folder), and a metafile that cannot be converted counts as an invalid picture (481).
class RuntimePlatform : public host::Platform {
 public:
  RuntimePlatform(Events& events, std::string picture_cache);
  void MessageBoxOk(const std::string& text) override;
  host::Picture LoadPicture(const std::string& path) override;
  bool IsNormalFile(const std::string& path) override;
  float TwipsPerPixelX() override { return 15; }
  float TwipsPerPixelY() override { return 15; }
  std::string OwnComponentFile() override;

  // The file to display for a loaded picture: the SVG of a metafile, the file itself otherwise.
  std::string DisplayFile(const std::string& path) const;

  std::vector<std::string> messages;
  std::function<void(const std::string&)> on_message;

 private:
  Events& events_;
  std::string cache_;
};

// Converts a Windows metafile to SVG with wmf2svg, run with a fixed argument vector (no shell), its output
// streams closed, at most `timeout_ms`. Throws std::runtime_error with the reason.
void ConvertMetafile(const std::string& wmf, const std::string& svg, int timeout_ms = 10000);

// The language selector: texts of the current language, or of the language a screen chose.
class RuntimeLanguage : public host::LanguageSelector {
 public:
  explicit RuntimeLanguage(const Texts& texts, std::string language = "")
      : texts_(texts), language_(std::move(language)) {}
  std::string LanguageText(const std::string& key) override { return texts_.Lookup(key, language_); }

 private:
  const Texts& texts_;
  std::string language_;
};

// A report number as JSON: whole numbers as integers.
Json NumberJson(double n);

// The procedure that made a report: the part of its text after the last "###".
std::string ReportProcedure(const std::string& text);
// One line for a person reading standard error: time, procedure, number and description.
std::string ReportLine(const ReportRecord& record);

}  // namespace tolvaric::runtime
