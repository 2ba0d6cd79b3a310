#include "testing/reported_run.h"

namespace dosacor::testing {

RunOutput ReportedRunTest::Run(const std::string& machine, const std::string& input,
                               std::vector<std::string> more) const {
  std::vector<std::string> args = {
      "-maquina",    machine,      machine == "coral" ? "-pasta" : "-arquivo",
      input,         "-relatorio", "r.json",
      "-rejeitadas", "r.csv"};
  args.insert(args.end(), more.begin(), more.end());
  return RunTool(args);
}

nlohmann::json ReportedRunTest::Json() const {
  return nlohmann::json::parse(FileContent(dir_.path() + "/r.json"));
}

}  // namespace dosacor::testing
