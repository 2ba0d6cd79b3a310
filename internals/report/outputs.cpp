#include <utility>

#include "internals/report/report.h"
#include "pkg/outputfile/output_file.h"

namespace dosacor::report {

Status RefuseInputs(const Outputs& outputs, const std::vector<std::string>& files,
                    const std::vector<std::string>& folders) {
  const std::pair<const char*, const std::string*> named[] = {
      {"-relatorio", &outputs.json},
      {"-rejeitadas", &outputs.rejects},
      {"-mudancas", &outputs.changes},
      {"-relatorio-html", &outputs.html},
  };
  for (const auto& [option, path] : named) {
    Status refused = outputfile::RefuseInput(option, *path, files, folders);
    if (!refused.ok()) return refused;
  }
  return Status();
}

}  // namespace dosacor::report
