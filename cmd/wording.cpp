#include "cmd/wording.h"

#include "internals/report/report.h"
#include "pkg/plural/plural.h"

namespace dosacor::driver {

// The line that ends a run that succeeded; `reverted`, the rows a revert found
// (run::Run::Reverted). After a revert the live catalogue is not always the older one (a second
// revert brings the newer back): the line says which one it is by what the last swap did, and the
// rows tell them apart.
std::string Completed(const Command& command, const publish::RowCounts& reverted) {
  if (command.action == Action::kRevert && command.options.validate) {
    return "Validação da reversão da máquina " + command.machine + " concluída; nada foi trocado";
  }
  if (command.action == Action::kRevert) {
    return "Reversão da máquina " + command.machine +
           " concluída: voltou a valer o catálogo que a última troca tinha substituído (" +
           report::Thousands(reverted.work) + " " +
           std::string(plural::Word(reverted.work, "linha", "linhas")) +
           "); o que valia até agora (" + report::Thousands(reverted.table) + " " +
           std::string(plural::Word(reverted.table, "linha", "linhas")) + ") ficou como anterior";
  }
  if (command.options.validate) {
    return "Validação da máquina " + command.machine + " concluída; nada foi trocado";
  }
  return "Importação da máquina " + command.machine + " concluída";
}

// How a stop names the run and what it left: a validation swaps nothing, and a revert's swap puts
// the previous catalogue in use.
app::StopWords StopWordsOf(const Command& command) {
  const bool revert = command.action == Action::kRevert;
  if (command.options.validate) {
    return {revert ? "Validação da reversão" : "Validação", "nada foi trocado", ""};
  }
  if (revert) {
    return {"Reversão", "as fórmulas atuais foram mantidas",
            "as fórmulas restauradas já estão em uso"};
  }
  return {};
}

}  // namespace dosacor::driver
