#include "pkg/sha256/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace dosacor::sha256 {
namespace {

// Only a failed allocation makes these fail: no way on is better than stopping.
void Must(int done) {
  if (done != 1) std::abort();
}

}  // namespace

void Hasher::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Hasher::Hasher() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) std::abort();
  Must(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Update(std::string_view piece) {
  Must(EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()));
}

std::string Hasher::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  Must(EVP_DigestFinal_ex(ctx_.get(), digest, &size));
  Must(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

std::string Hex(std::string_view data) {
  Hasher hasher;
  hasher.Update(data);
  return hasher.FinishHex();
}

}  // namespace dosacor::sha256
