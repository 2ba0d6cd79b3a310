#ifndef DOSACOR_INTERNALS_LOAD_CONVERSION_H_
#define DOSACOR_INTERNALS_LOAD_CONVERSION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkg/db/db.h"
#include "pkg/sha256/sha256.h"

namespace dosacor::load {

// Turns a part of a brand's file, as it is sent, into the rows the server would store for its
// lines, as far as it can be sure of them: it stops before the first line it cannot convert
// exactly, and the server then reads the rest of the part itself.
class PartConverter : public db::SendFilter {
 public:
  // The bytes of the part converted and sent, from its start, and the lines they hold.
  virtual uint64_t taken() const = 0;
  virtual uint64_t lines() const = 0;
  // The rows sent.
  virtual uint64_t rows() const = 0;
  // Whether it stopped before the part's end.
  virtual bool stopped() const = 0;
  // The hash of the bytes taken, which the caller may go on feeding.
  virtual sha256::Hasher& taken_hash() = 0;
};

// How a brand has its file's lines sent converted: the statement that loads the converted rows,
// and a converter for each part, told whether the part starts with the header.
struct Conversion {
  std::function<std::string()> statement;
  std::function<std::unique_ptr<PartConverter>(bool header)> converter;
  // The rows that went converted, over every part.
  std::atomic<uint64_t> rows{0};
};

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_CONVERSION_H_
