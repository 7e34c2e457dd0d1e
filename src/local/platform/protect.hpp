// Per-user protection of a short secret. On Windows, the user's data protection
// with the context as its optional entropy; elsewhere a stand-in for it:
// AES-256-GCM under a random key that only this user can read.
#pragma once

#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace rir {

// The stand-in's key file inside the per-user data folder, created with mode 0600 on first use.
inline constexpr std::string_view kProtectKeyFileName = "login_ticket.key";

// The text form: a fixed marker, then Base64 of nonce, ciphertext and tag (on
// Windows, of the system's protected value). The marker and `context` (what
// the secret belongs to) are bound in, so the text unprotects only with the
// same context.
Result<std::string> protect_for_user(std::string_view secret, std::string_view context);

// True when the text carries the marker of the protected form.
bool is_protected_text(std::string_view text);

// Fails for a text without the marker, one that was altered, or one protected under
// another key or for another context. Error texts never contain the secret.
Result<std::string> unprotect_for_user(std::string_view text, std::string_view context);

}  // namespace rir
