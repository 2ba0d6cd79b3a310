#ifndef DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_DELIVERY_H_
#define DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_DELIVERY_H_

#include <cstddef>
#include <string>
#include <vector>

#include "pkg/openfile/openfile.h"

namespace dosacor::loader {

// The groups of `files` whose files hold the same bytes: each group's indexes ascending, the
// groups in the order of their first file. Only ok files that share their size with another are
// read, each opened again (File::Reopen) and closed once read, so that a delivery of any size holds
// at most two descriptors here; a file that cannot be read, or was replaced, is in no group. Time
// grows with the bytes read, not with the pairs of files.
std::vector<std::vector<size_t>> IdenticalGroups(const std::vector<openfile::File>& files);

// The findings for the identical groups of `files`, in their order: one per group for the first
// 10 (`arquivos idênticos: "a.txt", "b.txt" e "c.txt"`, naming at most 10 files, then "e outros
// N"), then `mais N grupos de arquivos idênticos` for the rest, so that the report stays small
// whatever the delivery.
std::vector<std::string> IdenticalFindings(const std::vector<openfile::File>& files);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_DELIVERY_H_
