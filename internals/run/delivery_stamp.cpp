/*
 * Records the path, size and modification time of each file in a delivery, so that two moments can
 * be compared. A stamp is all or nothing: one failed listing or stat yields none. Two stamps are
 * compared position by position, and the first difference becomes the path in SameDelivery's
 * error.
 */
#include "internals/run/delivery_stamp.h"

#include <sys/stat.h>

#include "internals/history/delivery.h"
#include "internals/load/load_file.h"

namespace dosacor::run {

std::optional<DeliveryStamp> StampDelivery(const loader::Loader& brand,
                                           const loader::Paths& paths) {
  Result<history::Listed> listed = history::ListDelivery(brand, paths);
  if (!listed.ok()) return std::nullopt;
  DeliveryStamp stamp;
  for (const openfile::File& file : listed.value().opened) {
    struct stat info {};
    if (::stat(file.path().c_str(), &info) != 0) return std::nullopt;
    // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
    stamp.push_back({file.path(), static_cast<uint64_t>(info.st_size),
                     int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec});
  }
  return stamp;
}

std::optional<std::string> FirstChanged(const std::optional<DeliveryStamp>& then,
                                        const std::optional<DeliveryStamp>& now) {
  if (!then || !now) {
    // Two missing stamps count as equal.
    if (then == now) return std::nullopt;
    const DeliveryStamp& known = then ? *then : *now;
    return known.empty() ? "" : known.front().path;
  }
  // Runs to the end of the longer list: {a} then and {a, b} now gives b.
  for (size_t i = 0; i < then->size() || i < now->size(); ++i) {
    if (i >= then->size()) return (*now)[i].path;
    if (i >= now->size() || (*then)[i] != (*now)[i]) return (*then)[i].path;
  }
  return std::nullopt;
}

Status SameDelivery(const DeliveryStamp& then, const std::optional<DeliveryStamp>& now) {
  std::optional<std::string> changed = FirstChanged(then, now);
  return changed ? load::ChangedUnderTheRun(*changed) : Status();
}

}  // namespace dosacor::run
