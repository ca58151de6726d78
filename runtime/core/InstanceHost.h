#pragma once
// The host of one control instance: its children are the in-memory children (they keep every property,
// record each access and honour fail rules); variables, file names, operating-system services, the error
// report service and the texts are the runtime's, shared by every instance of the process.
#include <functional>
#include <string>

#include "host/memory/MemoryHost.h"
#include "host/real/ProjectFileNames.h"
#include "runtime/core/Events.h"
#include "runtime/core/Services.h"
#include "runtime/core/Variables.h"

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
  // `language` ("" = the current one) is the language of the control's texts.
  explicit InstanceHost(SharedServices services, std::string language = "");
  host::VariableService& Variables() override {
    return variables_through ? *variables_through : services_.variables;
  }
  host::FileNameService& FileNames() override {
    return file_names_through ? *file_names_through : services_.file_names;
  }
  const std::string& Language() const { return language_; }
  host::Platform& Os() override { return services_.platform; }
  std::shared_ptr<host::ErrorReportService> CreateErrorReportService() override {
    return services_.reports.Create();
  }
  std::unique_ptr<host::LanguageSelector> CreateLanguageSelector() override;

  // Called for each picture name the control sends to a footer key (without a failure).
  std::function<void(int key, const std::string& name)> on_key_picture;

  // When set, the control's variable and file-name calls pass through these (the audit trail's view of
  // this instance); they wrap the shared services.
  std::unique_ptr<host::VariableService> variables_through;
  std::unique_ptr<host::FileNameService> file_names_through;

 private:
  SharedServices services_;
  std::string language_;
};

}  // namespace tolvaric::runtime
