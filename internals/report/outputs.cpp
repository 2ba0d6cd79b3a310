#include <string>
#include <utility>
#include <vector>

#include "internals/report/report.h"
#include "pkg/logging/logging.h"
#include "pkg/outputfile/output_file.h"

namespace dosacor::report {

namespace {

// Each output with the option that names it, in the order of the usage listing.
std::vector<std::pair<std::string, std::string>> Named(const Outputs& outputs) {
  return {
      {"-relatorio", outputs.json},
      {"-rejeitadas", outputs.rejects},
      {"-mudancas", outputs.changes},
      {"-relatorio-html", outputs.html},
  };
}

}  // namespace

Status RefuseInputs(const Outputs& outputs, const std::vector<std::string>& files,
                    const std::vector<std::string>& folders) {
  for (const auto& [option, path] : Named(outputs)) {
    Status refused = outputfile::RefuseInput(option, path, files, folders);
    if (!refused.ok()) return refused;
  }
  return Status();
}

Status RefuseUnsafe(const Outputs& outputs) {
  for (const auto& [option, path] : Named(outputs)) {
    Status refused = outputfile::RefuseUnsafe(option, path);
    if (!refused.ok()) return refused;
  }
  return Status();
}

Status RefuseShared(const Outputs& outputs) {
  const auto named = Named(outputs);
  for (size_t i = 0; i < named.size(); ++i) {
    for (size_t j = i + 1; j < named.size(); ++j) {
      Status refused = outputfile::RefuseSame(named[i], named[j]);
      if (!refused.ok()) return refused;
    }
  }
  return Status();
}

void Finish(const Report& report, const Outputs& outputs, const std::string& failure) {
  stages::Stages::Timer writing = report.stages().Time("saidas");
  if (!outputs.rejects.empty()) {
    Status written = report.WriteRejectsFile(outputs.rejects);
    if (!written.ok()) logging::Log("linhas rejeitadas não gravadas: " + written.message());
  }
  if (!outputs.html.empty()) {
    Status written = report.WriteHtml(outputs.html, failure);
    if (!written.ok()) logging::Log("página do relatório não gravada: " + written.message());
  }
  if (!outputs.changes.empty() && report.change_rows()) {
    Status written = report.change_rows()->WriteTo(outputs.changes);
    if (!written.ok()) logging::Log("mudanças não gravadas: " + written.message());
  }
  if (!outputs.json.empty()) {
    Status written = report.WriteJson(outputs.json, failure);
    if (!written.ok()) logging::Log("relatório não gravado: " + written.message());
  }
  writing.Stop();
  // A run that failed before it read its delivery was set up wrong, and ends in its one line.
  const stages::Stages& spent = report.stages();
  if (spent.Began(kFirstStage) && (failure.empty() || spent.Began(kLookStage))) {
    logging::Log(spent.LargestLine());
  }
}

}  // namespace dosacor::report
