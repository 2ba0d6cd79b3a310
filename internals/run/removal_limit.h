#ifndef DOSACOR_INTERNALS_RUN_REMOVAL_LIMIT_H_
#define DOSACOR_INTERNALS_RUN_REMOVAL_LIMIT_H_

#include "internals/options/options.h"
#include "internals/report/changes.h"
#include "pkg/status/status.h"

namespace dosacor::run {

// Ok unless the new catalogue would remove more than the options' removal limit of the live
// table's formulas (by id) or of its colours; then the run's error, "a nova carga removeria 40,0 %
// das fórmulas (400 de 1.000) e 0,0 % das cores (0 de 120) de <table>, mais que o limite de 30 %
// (-limite-remocao); nada foi trocado e as fórmulas anteriores foram mantidas", the limit's
// source being "(o padrão; -limite-remocao 100 publica assim mesmo)" when none was given. For a
// `revert` the text reads "a reversão removeria … ; nada foi trocado e as fórmulas atuais foram
// mantidas". A limit of 100 never stops a run, 0 stops any removal.
Status CheckRemovalLimit(const report::Changes& changes, const options::RunOptions& options,
                         bool revert = false);

}  // namespace dosacor::run

#endif  // DOSACOR_INTERNALS_RUN_REMOVAL_LIMIT_H_
