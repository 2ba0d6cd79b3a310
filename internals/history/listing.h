#ifndef DOSACOR_INTERNALS_HISTORY_LISTING_H_
#define DOSACOR_INTERNALS_HISTORY_LISTING_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "internals/history/table.h"
#include "pkg/status/status.h"

namespace dosacor::history {

// The history as -historico shows it: `runs`, newest first, as a table aligned in columns
// (when, in local time; brand; operation; outcome; delivery: the fingerprint's first 8 digits and
// the first file's name; changes: +new -removed ~changed; rows before → after; duration), then,
// per brand of `live` (LiveCatalogues), the catalogue it has in use and since when. A line says
// so when there is no run yet.
std::string ListingText(const std::vector<Row>& runs, const std::vector<Row>& live);

// The same as JSON: {"execucoes": [...], "em_uso": [...]}, each row with the table's columns.
nlohmann::json ListingJson(const std::vector<Row>& runs, const std::vector<Row>& live);

// Writes ListingJson, indented, to `path` as every report file is written (outputfile::Output): a
// file of its own that takes the name's place whole, or standard output ("-"), a device or a FIFO
// written into as it is. The system's error.
Status WriteListingJson(const std::string& path, const std::vector<Row>& runs,
                        const std::vector<Row>& live);

}  // namespace dosacor::history

#endif  // DOSACOR_INTERNALS_HISTORY_LISTING_H_
