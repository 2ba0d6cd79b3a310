#ifndef DOSACOR_INTERNALS_RUN_DELIVERY_STAMP_H_
#define DOSACOR_INTERNALS_RUN_DELIVERY_STAMP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internals/brands/brand.h"
#include "pkg/status/status.h"

namespace dosacor::run {

// One file of a delivery as it stood at one moment.
struct FileStamp {
  std::string path;
  uint64_t size = 0;
  int64_t modified_ns = 0;  // the modification time, in nanoseconds since the epoch
  bool operator==(const FileStamp&) const = default;
};
using DeliveryStamp = std::vector<FileStamp>;

// The files the brand reads from `paths` now, in the order it loads them, with their sizes and
// modification times; nullopt when the delivery cannot be listed (the load then says why).
std::optional<DeliveryStamp> StampDelivery(const loader::Loader& brand, const loader::Paths& paths);

// The path of the first file that differs between `then` and `now`, appeared or went (the first
// known one when either could not be taken); nullopt when they are the same.
std::optional<std::string> FirstChanged(const std::optional<DeliveryStamp>& then,
                                        const std::optional<DeliveryStamp>& now);

// Ok when `now` is `then`; else "o arquivo <path> mudou durante a importação; nada foi trocado",
// naming the first file that differs, appeared or went (the first of `then` when `now` could not
// be taken).
Status SameDelivery(const DeliveryStamp& then, const std::optional<DeliveryStamp>& now);

}  // namespace dosacor::run

#endif  // DOSACOR_INTERNALS_RUN_DELIVERY_STAMP_H_
