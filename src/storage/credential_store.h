#pragma once

#include <QString>
#include <optional>

// Credentials at rest: AES-256-GCM under a per-user key file (mode 0600, outside the data
// folder) whose key is bound to this machine and user, so a copied settings.json is useless
// elsewhere.

inline constexpr const char *PROTECTED_MARKER = "corvane-protected:v1:";

bool is_protected_value(const QString &stored);

// The stored form of a plain value (marker + Base64 of nonce, ciphertext and tag).
// Throws AppError when no key can be had.
QString protect_value(const QString &plain);

// The plain value, or nothing when it cannot be recovered (another machine or user, a
// damaged value, a lost key file).
std::optional<QString> unprotect_value(const QString &stored);

// Where the key file lives: $XDG_DATA_HOME (or ~/.local/share)/CorvaneDesktop/credential.key.
QString credential_key_path();

// Where nonces and new keys come from (OpenSSL's generator). Tests put in a failing source to
// see that a failure is an error; nullptr restores the default.
using RandomBytesFn = bool (*)(unsigned char *out, int n);
void set_random_bytes_source(RandomBytesFn fn);
