#ifndef DOSACOR_PKG_DOTENV_DOTENV_H_
#define DOSACOR_PKG_DOTENV_DOTENV_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/status/status.h"

namespace dosacor::dotenv {

// One name=value entry of an environment file, in the order of first appearance; a later line
// with the same name has replaced the value.
using Entries = std::vector<std::pair<std::string, std::string>>;

// Parses the content of an environment file. Fails with
// "failed to parse line, expected 2 parts got 1" on a non-empty, non-comment line without "=".
Result<Entries> Parse(std::string_view content);

// Parses `content`, the content of the file `path`; a parse error gives
// "failed to parse file at <path>: <the parse error>".
Result<Entries> ParseFile(const std::string& path, std::string_view content);

// Reads `path` whole and parses it. A file that cannot be opened gives
// "open <path>: <the system's reason>" (one that fails while being read, "read <path>: …");
// a parse error gives
// "failed to parse file at <path>: <the parse error>".
Result<Entries> ReadFile(const std::string& path);

// Sets every entry whose variable is unset or empty in the process environment; a non-empty
// variable keeps its value. Names the environment refuses are reported together, after the rest
// were set: "failed to set the following environment variables: <names separated by blanks>".
Status Apply(const Entries& entries);

// ReadFile then Apply.
Status Load(const std::string& path);

}  // namespace dosacor::dotenv

#endif  // DOSACOR_PKG_DOTENV_DOTENV_H_
