#ifndef DOSACOR_INTERNALS_LOAD_DISK_FULL_H_
#define DOSACOR_INTERNALS_LOAD_DISK_FULL_H_

#include <string_view>

namespace dosacor::loader {

// Whether the client's error `error` says that the server ran out of space: a full table (1114),
// a full disk (1021), a write that failed with ENOSPC (errno 28, in error 3 and others) or a
// temporary file it could not write (1878).
bool IsDiskFull(std::string_view error);

// The line a run that failed for want of space adds to its report.
inline constexpr char kDiskFullNote[] =
    "o disco do servidor de banco de dados está cheio: o que esta importação gravou foi apagado "
    "para devolver o espaço, e as fórmulas anteriores foram mantidas; libere espaço no servidor "
    "antes de importar de novo";

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOAD_DISK_FULL_H_
