/*
 * Encrypts short texts with AES-256-GCM under a random key kept in a file of the yx folder. Both
 * directions get the key through load_key, which reads the file and creates it on first use; the
 * folder itself must already exist. The result is a text: the marker, then the base64 of nonce,
 * ciphertext and tag. The context is not stored in it, so the caller must give the same one again
 * to get the secret back.
 */
#include "local/platform/protect.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "local/platform/config_dir.hpp"
#include "protocol/file_io.hpp"
#include "protocol/base64.hpp"

namespace rir {
namespace {

// Tells protected texts from clear ones and is also bound into the tag by add_aad, so changing it
// makes every text stored so far unreadable.
constexpr std::string_view kMarker = "yxp1:";
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

// Wipes the key when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeyLen> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string key_error(std::string_view what, int err) {
  return "failed to " + std::string(what) + " login ticket key: " + os_error_text(err);
}

// Reads the key, or reports ENOENT through `missing` so that the caller creates it.
Result<void> read_key(const std::string& path, Key& key, bool& missing) {
  // Cleared first because load_key passes the same flag to both of its reads.
  missing = false;
  // O_NOFOLLOW makes a symbolic link under the key's name an error instead of reading whatever it
  // points to.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) {
      missing = true;
      return {};
    }
    return fail(key_error("open", errno));
  }
  // One byte more than a key, so that an overlong file shows.
  std::array<unsigned char, kKeyLen + 1> buf{};
  std::size_t got = 0;
  // read may return fewer bytes than asked, so it is repeated until the end of the file or a full
  // buffer; a signal only repeats the call.
  while (got < buf.size()) {
    ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(key_error("read", errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Exactly 32 bytes count as a key: 31 is too short, and 33 or more fill the buffer and are
  // refused as well.
  bool ok = got == kKeyLen;
  if (ok) std::copy_n(buf.begin(), kKeyLen, key.bytes.begin());
  OPENSSL_cleanse(buf.data(), buf.size());
  if (!ok) return fail("login ticket key file is damaged");
  return {};
}

// The key is written whole under a private temporary name and then linked into
// place: link fails when another process won the race, and nobody ever sees a
// half-written key.
Result<bool> create_key(const std::string& path, Key& key) {
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1)
    return fail("failed to create login ticket key");
  // mkostemp writes the chosen name over the X's in place, so `temp` then holds the real one. It
  // lies beside `path` because a hard link cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // O_CREAT|O_EXCL, mode 0600
  if (!fd) return fail(key_error("create", errno));
  // Drops the temporary name on every return from here on. After a successful link the file lives
  // on under `path`.
  struct TempGuard {
    const std::string& name;
    ~TempGuard() { ::unlink(name.c_str()); }
  } guard{temp};
  // The umask may have taken bits from the mode given at creation; this sets it outright.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return fail(key_error("create", errno));
  if (auto w = write_fd_all(fd.get(), key.bytes.data(), key.bytes.size()); !w)
    return fail("failed to write login ticket key: " + w.error());
  // The bytes must reach the disk before the name does, or a crash could leave an empty or partial
  // key under `path`.
  if (::fsync(fd.get()) != 0) return fail(key_error("write", errno));
  fd.reset();
  if (::link(temp.c_str(), path.c_str()) != 0) {
    // `key` now holds the bytes that lost; load_key overwrites them with the winner's.
    if (errno == EEXIST) return false;
    return fail(key_error("create", errno));
  }
  // Make the new name itself durable.
  std::string dir = path.substr(0, path.rfind('/') + 1);
  // Best effort: the key is already in place and usable, so a failure here is not reported. A path
  // without a slash gives an empty `dir`, for which "." is opened.
  if (UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd)
    ::fsync(dfd.get());
  return true;
}

Result<void> load_key(Key& key) {
  auto dir = yx_folder_path();
  if (!dir) return std::unexpected(dir.error());
  std::string path = *dir + "/" + std::string(kProtectKeyFileName);
  bool missing = false;
  // Returns both on an error and when the key was read; only a missing file goes on to creation. A
  // damaged file is never replaced, since texts protected earlier depend on its key.
  if (auto r = read_key(path, key, missing); !r || !missing) return r;
  auto created = create_key(path, key);
  if (!created) return std::unexpected(created.error());
  if (*created) return {};
  // Another process created it first: use its key.
  if (auto r = read_key(path, key, missing); !r) return r;
  // The file was there when link failed and is gone again; this gives up instead of trying in a
  // loop.
  if (missing) return fail("login ticket key file is damaged");
  return {};
}

// The marker and the context are bound as associated data, so a ciphertext is
// only valid in this form and for what it was protected for.
bool add_aad(EVP_CIPHER_CTX* ctx, bool encrypt, std::string_view context) {
  const std::string bound = std::string(kMarker) + std::string(context);
  int len = 0;
  auto aad = reinterpret_cast<const unsigned char*>(bound.data());
  int n = static_cast<int>(bound.size());
  // A null output buffer marks the input as associated data: authenticated, but not part of the
  // result. It has to follow the key and nonce set-up and come before the text, with the same
  // bytes in both directions.
  return (encrypt ? EVP_EncryptUpdate(ctx, nullptr, &len, aad, n) : EVP_DecryptUpdate(ctx, nullptr, &len, aad, n)) == 1;
}

}  // namespace

bool is_protected_text(std::string_view text) { return text.starts_with(kMarker); }

Result<std::string> protect_for_user(std::string_view secret, std::string_view context) {
  Key key;
  if (auto r = load_key(key); !r) return std::unexpected(r.error());

  // nonce || ciphertext || tag
  std::vector<unsigned char> out(kNonceLen + secret.size() + kTagLen);
  unsigned char* nonce = out.data();
  unsigned char* cipher = out.data() + kNonceLen;
  // A fresh nonce for each call, because GCM loses its protection when one repeats under the same
  // key. Protecting the same secret twice therefore gives different texts.
  if (RAND_bytes(nonce, static_cast<int>(kNonceLen)) != 1) return fail("failed to protect login ticket");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  // The chain stops at the first failure, and `len` then keeps its last value; the later steps
  // test `ok` before they use the buffers.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
            add_aad(ctx.get(), true, context) &&
            EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                              static_cast<int>(secret.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) == 1;
  total += len;
  // GCM does not pad, so the ciphertext is as long as the secret, and the tag exists only after
  // the final call. A secret of 20 bytes gives 12 + 20 + 16 = 48 bytes, which is 64 base64
  // characters after the marker.
  ok = ok && static_cast<std::size_t>(total) == secret.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), cipher + total) == 1;
  if (!ok) return fail("failed to protect login ticket");
  return std::string(kMarker) + encode_base64(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

Result<std::string> unprotect_for_user(std::string_view text, std::string_view context) {
  const std::string failed = "failed to unprotect login ticket";
  if (!is_protected_text(text)) return fail(failed);
  auto decoded = decode_base64(text.substr(kMarker.size()));
  // Anything under 28 bytes cannot hold nonce and tag, and cipher_len below would wrap around.
  // Exactly 28 is a protected empty secret.
  if (!decoded || decoded->size() < kNonceLen + kTagLen) return fail(failed);
  std::vector<unsigned char> raw(decoded->begin(), decoded->end());

  Key key;
  // Key file errors keep their own text, unlike the single text for a bad input. If the file is
  // missing, a new key is made here too, and the tag check then fails.
  if (auto r = load_key(key); !r) return std::unexpected(r.error());

  std::size_t cipher_len = raw.size() - kNonceLen - kTagLen;
  const unsigned char* nonce = raw.data();
  const unsigned char* cipher = raw.data() + kNonceLen;
  unsigned char* tag = raw.data() + kNonceLen + cipher_len;
  std::string clear(cipher_len, '\0');
  auto* clear_bytes = reinterpret_cast<unsigned char*>(clear.data());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
            add_aad(ctx.get(), false, context) &&
            EVP_DecryptUpdate(ctx.get(), clear_bytes, &len, cipher, static_cast<int>(cipher_len)) == 1;
  total = len;
  // The tag must be set before the final call, which compares it. Until that succeeds, the bytes
  // in `clear` are unverified: another key, another context or a changed byte shows only here.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), clear_bytes + total, &len) == 1;
  if (!ok) {
    // Unverified output is wiped and never handed to the caller.
    OPENSSL_cleanse(clear.data(), clear.size());
    return fail(failed);
  }
  return clear;
}

}  // namespace rir
