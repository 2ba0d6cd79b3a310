#ifndef DOSACOR_INTERNALS_LOAD_STORED_DIGESTS_H_
#define DOSACOR_INTERNALS_LOAD_STORED_DIGESTS_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace dosacor::load {

// The bucket sums of a new catalogue, taken on the client from the rows it sent the server in
// their stored form, so that the comparison need not read them back. A bucket is the first four
// hexadecimal digits of a row's id; each holds its rows and the sums of two CRC32 checksums of
// every row as text (its fields joined by '|' in the order id, cor_codigo, produto, base,
// capacidade, corante, mls, colecao, cor_nome, embalagem) and of that text backwards: what the
// server's own summing of the stored table gives.
//
// The sums stand for the table only while every row of it went through Add: whatever loads rows
// by other means must Spoil them. Add may be called from several threads at once.
class StoredDigests {
 public:
  static constexpr size_t kBuckets = 65536;

  StoredDigests();

  // One stored row: its id (32 lower-case hexadecimal digits) and its text as above.
  void Add(std::string_view id, std::string_view row);
  // The table holds rows these sums miss.
  void Spoil() { spoiled_.store(true); }
  // The table was emptied: no row summed, none missed. Not while rows are being added.
  void Reset();
  // Whether every row of the table came through Add, and at least one did.
  bool whole() const { return !spoiled_.load() && rows_.load() > 0; }
  uint64_t rows() const { return rows_.load(); }

  // Each bucket that holds a row, in the byte order of the buckets: its four digits, rows and
  // both sums.
  using Each =
      std::function<void(std::string_view bucket, uint64_t rows, uint64_t sum, uint64_t sum_c)>;
  void ForEach(const Each& each) const;

 private:
  std::vector<std::atomic<uint64_t>> sums_;  // rows, sum, sum_c of each bucket
  std::atomic<uint64_t> rows_{0};
  std::atomic<bool> spoiled_{false};
};

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_STORED_DIGESTS_H_
