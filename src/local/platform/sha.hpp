// SHA-1, SHA-256 and SHA-512 fed in pieces, from the system's cryptography
// (libcrypto here, the system's own provider on Windows).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "protocol/error.hpp"

namespace rir {

enum class ShaKind { sha1, sha256, sha512 };

class ShaDigest {
 public:
  explicit ShaDigest(ShaKind kind);
  ~ShaDigest();
  ShaDigest(ShaDigest&&) noexcept;
  ShaDigest& operator=(ShaDigest&&) noexcept;

  void update(const void* data, std::size_t size);
  // The lowercase hex digest; once only. A failure anywhere before shows here.
  Result<std::string> hex();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace rir
