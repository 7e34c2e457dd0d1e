#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "local/platform/sha.hpp"
#include "protocol/hex_digest.hpp"

namespace rir {

namespace {

// One provider per algorithm for the life of the process; they are safe to
// share between threads.
BCRYPT_ALG_HANDLE provider(ShaKind kind) {
  auto open = [](const wchar_t* name) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, name, nullptr, 0))) h = nullptr;
    return h;
  };
  static const BCRYPT_ALG_HANDLE sha1 = open(BCRYPT_SHA1_ALGORITHM);
  static const BCRYPT_ALG_HANDLE sha256 = open(BCRYPT_SHA256_ALGORITHM);
  static const BCRYPT_ALG_HANDLE sha512 = open(BCRYPT_SHA512_ALGORITHM);
  return kind == ShaKind::sha1 ? sha1 : kind == ShaKind::sha256 ? sha256 : sha512;
}

}  // namespace

struct ShaDigest::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::size_t length = 0;
  bool ok = false;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

ShaDigest::ShaDigest(ShaKind kind) : s_(std::make_unique<State>()) {
  s_->length = kind == ShaKind::sha1 ? 20 : kind == ShaKind::sha256 ? 32 : 64;
  BCRYPT_ALG_HANDLE alg = provider(kind);
  s_->ok = alg != nullptr && BCRYPT_SUCCESS(::BCryptCreateHash(alg, &s_->hash, nullptr, 0, nullptr, 0, 0));
}

ShaDigest::~ShaDigest() = default;
ShaDigest::ShaDigest(ShaDigest&&) noexcept = default;
ShaDigest& ShaDigest::operator=(ShaDigest&&) noexcept = default;

void ShaDigest::update(const void* data, std::size_t size) {
  auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
  // The call takes 32-bit lengths.
  while (s_->ok && size > 0) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    s_->ok = BCRYPT_SUCCESS(::BCryptHashData(s_->hash, p, n, 0));
    p += n;
    size -= n;
  }
}

Result<std::string> ShaDigest::hex() {
  std::vector<unsigned char> out(s_->length);
  if (!s_->ok || !BCRYPT_SUCCESS(::BCryptFinishHash(s_->hash, out.data(), static_cast<ULONG>(out.size()), 0)))
    return fail("failed to compute digest");
  s_->ok = false;
  return hex_lower(out.data(), out.size());
}

}  // namespace rir
