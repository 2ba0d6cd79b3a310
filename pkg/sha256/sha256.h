#ifndef DOSACOR_PKG_SHA256_SHA256_H_
#define DOSACOR_PKG_SHA256_SHA256_H_

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace dosacor::sha256 {

// A SHA-256 digest taken over input given in pieces (OpenSSL's libcrypto). The result does not
// depend on how the input is split. Movable, not copyable.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void Update(std::string_view piece);
  // The digest of everything given, as 64 lower-case hexadecimal digits; the hasher then starts
  // over, empty.
  std::string FinishHex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The digest of `data` as 64 lower-case hexadecimal digits.
std::string Hex(std::string_view data);

}  // namespace dosacor::sha256

#endif  // DOSACOR_PKG_SHA256_SHA256_H_
