#include <openssl/evp.h>

#include "local/platform/sha.hpp"
#include "protocol/hex_digest.hpp"

namespace rir {

struct ShaDigest::State {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

ShaDigest::ShaDigest(ShaKind kind) : s_(std::make_unique<State>()) {
  const EVP_MD* md = kind == ShaKind::sha1 ? EVP_sha1() : kind == ShaKind::sha256 ? EVP_sha256() : EVP_sha512();
  s_->ok = s_->ctx && EVP_DigestInit_ex(s_->ctx.get(), md, nullptr) == 1;
}

ShaDigest::~ShaDigest() = default;
ShaDigest::ShaDigest(ShaDigest&&) noexcept = default;
ShaDigest& ShaDigest::operator=(ShaDigest&&) noexcept = default;

void ShaDigest::update(const void* data, std::size_t size) {
  s_->ok = s_->ok && EVP_DigestUpdate(s_->ctx.get(), data, size) == 1;
}

Result<std::string> ShaDigest::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!s_->ok || EVP_DigestFinal_ex(s_->ctx.get(), out, &len) != 1) return fail("failed to compute digest");
  return hex_lower(out, len);
}

}  // namespace rir
