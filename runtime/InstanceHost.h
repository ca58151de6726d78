#pragma once
// The host of one control instance: its children are the in-memory children (they keep every property,
// record each access and honour fail rules); variables, file names, operating-system services, the error
// report service and the texts are the runtime's, shared by every instance of the process.
#include <functional>
#include <string>

#include "host/memory/MemoryHost.h"
#include "host/real/ProjectFileNames.h"
#include "runtime/Events.h"
#include "runtime/Services.h"
#include "runtime/Variables.h"

namespace tolvaric::runtime {

struct SharedServices {
  ProcessVariables& variables;
  host::real::ProjectFileNames& file_names;
  RuntimePlatform& platform;
  ErrorReports& reports;
  Texts& texts;
  Events& events;
};

class InstanceHost : public host::memory::MemoryHost {
 public:
  // `variables` (a screen's own, outliving this host) replaces the process variables when given;
  // `language` ("" = the current one) is the language of the control's texts.
  explicit InstanceHost(SharedServices services, host::VariableService* variables = nullptr,
                        std::string language = "");
  host::VariableService& Variables() override {
    return variables_ ? *variables_ : static_cast<host::VariableService&>(services_.variables);
  }
  const std::string& Language() const { return language_; }
  host::FileNameService& FileNames() override { return services_.file_names; }
  host::Platform& Os() override { return services_.platform; }
  std::shared_ptr<host::ErrorReportService> CreateErrorReportService() override {
    return services_.reports.Create();
  }
  std::unique_ptr<host::LanguageSelector> CreateLanguageSelector() override;

  // Called for each picture name the control sends to a footer key (without a failure).
  std::function<void(int key, const std::string& name)> on_key_picture;

 private:
  SharedServices services_;
  host::VariableService* variables_;
  std::string language_;
};

}  // namespace tolvaric::runtime
