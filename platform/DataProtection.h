#pragma once
// Per-user protection of a secret string (the stored proxy password).
//
// The text is encrypted with AES-256-GCM under a random per-user 32-byte key. The key lives in the
// desktop's secret store (service "Vemlodesk"); where no secret store answers, in a key file created
// 0600 inside a 0700 folder under the application-data folder. The protected text names the key source
// it was made with:
//   vemlo-dp1:ss:<base64(nonce | ciphertext | tag)>   key from the secret store
//   vemlo-dp1:kf:<base64(nonce | ciphertext | tag)>   key from the key file
// so reading never depends on which source happens to answer today. Text without the prefix is a value
// stored in clear and is returned as it stands.
//
// Call from one thread (the user-interface thread): the secret-store calls run a short local event loop
// with a deadline of a few seconds and never hang when no secret service answers.
#include <QString>

namespace platform {

struct SecretResult {
    bool ok = false;
    QString text;   // the protected text (protect) or the plain secret (unprotect)
    QString error;  // Russian, for the user; set when !ok
};

// True when the stored text carries the protected-form prefix (well-formed or not).
bool isProtected(const QString& stored);

// Encrypts `plain`; fails (ok false, error set) when no key can be had. Never returns the plain text.
SecretResult protect(const QString& plain);

// Decrypts a protected text, or returns a plain stored text unchanged. Tampered, truncated or foreign
// text, or a key that cannot be had, is an error; the text is never returned as garbage.
SecretResult unprotect(const QString& stored);

// Where the fallback key file lives (for diagnostics and tests).
QString keyFilePath();

} // namespace platform
