#include "internals/run/removal_limit.h"

namespace dosacor::run {
namespace {

// Whether `part` is more than `limit` percent of `whole`, in whole numbers, so that a removal just
// above the limit is never rounded down to it.
bool Above(uint64_t part, uint64_t whole, unsigned limit) {
  return part * 100 > static_cast<uint64_t>(limit) * whole;
}

}  // namespace

Status CheckRemovalLimit(const report::Changes& c, const options::RunOptions& options,
                         bool revert) {
  const unsigned limit = options.RemovalLimit();
  const uint64_t formulas = c.formulas_before();
  if (!Above(c.removed, formulas, limit) && !Above(c.colours_removed, c.colours_before, limit)) {
    return Status();
  }
  using report::Percent;
  using report::Thousands;
  return Status::Limit(
      std::string(revert ? "a reversão" : "a nova carga") + " removeria " +
      Percent(c.removed_percent()) + " % das fórmulas (" + Thousands(c.removed) + " de " +
      Thousands(formulas) + ") e " + Percent(c.colours_removed_percent()) + " % das cores (" +
      Thousands(c.colours_removed) + " de " + Thousands(c.colours_before) + ") de " + c.table +
      ", mais que o limite de " + std::to_string(limit) + " % (" +
      (options.removal_limit ? "-limite-remocao"
                             : "o padrão; -limite-remocao 100 publica assim mesmo") +
      "); nada foi trocado e as fórmulas " + (revert ? "atuais" : "anteriores") +
      " foram mantidas");
}

}  // namespace dosacor::run
