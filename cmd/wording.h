#ifndef DOSACOR_CMD_WORDING_H_
#define DOSACOR_CMD_WORDING_H_

#include <string>

#include "cmd/command_line.h"
#include "internals/app/stop.h"
#include "internals/publish/row_counts.h"

namespace dosacor::driver {

// The line that ends a run that succeeded; `reverted`, the rows a revert found
// (run::Run::Reverted). After a revert the live catalogue is not always the older one (a second
// revert brings the newer back): the line says which one it is by what the last swap did, and the
// rows tell them apart.
std::string Completed(const Command& command, const publish::RowCounts& reverted);

// How a stop names the run and what it left: a validation swaps nothing, and a revert's swap puts
// the previous catalogue in use.
app::StopWords StopWordsOf(const Command& command);

}  // namespace dosacor::driver

#endif  // DOSACOR_CMD_WORDING_H_
