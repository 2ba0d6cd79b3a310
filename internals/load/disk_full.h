#ifndef DOSACOR_INTERNALS_LOAD_DISK_FULL_H_
#define DOSACOR_INTERNALS_LOAD_DISK_FULL_H_

#include "pkg/status/status.h"

namespace dosacor::load {

// Whether `error` says that the server ran out of space: a full table (server error 1114), a full
// disk (1021), a temporary file it could not write (1878) or a file operation that failed with
// ENOSPC (Status::os_error 28, under error 3, 1030 and others).
bool IsDiskFull(const Status& error);

// The line a run that failed for want of space adds to its report.
inline constexpr char kDiskFullNote[] =
    "o disco do servidor de banco de dados está cheio: o que esta importação gravou foi apagado "
    "para devolver o espaço, e as fórmulas anteriores foram mantidas; libere espaço no servidor "
    "antes de importar de novo";

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_DISK_FULL_H_
