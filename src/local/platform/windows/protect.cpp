#include <windows.h>
#include <dpapi.h>

#include "local/platform/protect.hpp"
#include "protocol/base64.hpp"

namespace rir {

namespace {

constexpr std::string_view kMarker = "yxp1:";

struct LocalText {
  DATA_BLOB blob{};
  ~LocalText() {
    if (blob.pbData != nullptr) {
      ::SecureZeroMemory(blob.pbData, blob.cbData);
      ::LocalFree(blob.pbData);
    }
  }
};

DATA_BLOB blob_of(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

bool is_protected_text(std::string_view text) { return text.starts_with(kMarker); }

// The user's data protection; the marker and the context go into the optional
// entropy, which must be given again to unprotect, so a value pasted into
// another row fails there.
Result<std::string> protect_for_user(std::string_view secret, std::string_view context) {
  const std::string bound = std::string(kMarker) + std::string(context);
  DATA_BLOB in = blob_of(secret), entropy = blob_of(bound);
  LocalText out;
  if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return fail("failed to protect login ticket");
  return std::string(kMarker) +
         encode_base64(std::string_view(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData));
}

Result<std::string> unprotect_for_user(std::string_view text, std::string_view context) {
  const std::string failed = "failed to unprotect login ticket";
  if (!is_protected_text(text)) return fail(failed);
  auto raw = decode_base64(text.substr(kMarker.size()));
  if (!raw) return fail(failed);
  const std::string bound = std::string(kMarker) + std::string(context);
  DATA_BLOB in = blob_of(*raw), entropy = blob_of(bound);
  LocalText out;
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return fail(failed);
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace rir
