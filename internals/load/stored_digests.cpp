#include "internals/load/stored_digests.h"

#include <zlib.h>

#include <string>

namespace dosacor::load {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint32_t Crc(const char* data, size_t size) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

}  // namespace

StoredDigests::StoredDigests() : sums_(3 * kBuckets) {}

void StoredDigests::Add(std::string_view id, std::string_view row) {
  size_t bucket = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int digit = i < id.size() ? HexValue(id[i]) : -1;
    // Only ids of the tool's own form are summed here; anything else the server must sum.
    if (digit < 0) {
      Spoil();
      return;
    }
    bucket = bucket * 16 + static_cast<size_t>(digit);
  }
  thread_local std::string backwards;
  backwards.assign(row.rbegin(), row.rend());
  sums_[3 * bucket].fetch_add(1, std::memory_order_relaxed);
  sums_[3 * bucket + 1].fetch_add(Crc(row.data(), row.size()), std::memory_order_relaxed);
  sums_[3 * bucket + 2].fetch_add(Crc(backwards.data(), backwards.size()),
                                  std::memory_order_relaxed);
  rows_.fetch_add(1, std::memory_order_relaxed);
}

void StoredDigests::Reset() {
  for (std::atomic<uint64_t>& sum : sums_) sum.store(0);
  rows_.store(0);
  spoiled_.store(false);
}

void StoredDigests::ForEach(const Each& each) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t bucket = 0; bucket < kBuckets; ++bucket) {
    const uint64_t rows = sums_[3 * bucket].load();
    if (rows == 0) continue;
    const char name[4] = {kDigits[(bucket >> 12) & 15], kDigits[(bucket >> 8) & 15],
                          kDigits[(bucket >> 4) & 15], kDigits[bucket & 15]};
    each(std::string_view(name, 4), rows, sums_[3 * bucket + 1].load(),
         sums_[3 * bucket + 2].load());
  }
}

}  // namespace dosacor::load
