#ifndef CRYPTO_H
#define CRYPTO_H

#include "functs.h"

#include <string>

// Stateless text encoders and digests of the WiFi daemon. Every call builds
// its cipher objects afresh, so calls from several threads do not interfere.
class crypto
{
public:
    // Base64, a line feed after every 72 characters, none at the end.
    std::string base64_encode(const std::string &bindata) const;
    std::string base64_decode(const std::string &ascdata) const;
    // "+" -> "-", "/" -> ".", "=" -> "_" in place.
    void b64UrlEncode(std::string &b64) const;
    // Percent-encodes the reserved characters (gen-delims and sub-delims) in place.
    void urlEncode(std::string &enc) const;
    // Upper-case hexadecimal, two digits per byte.
    std::string bin2hex(const std::string &bin) const;
    // 32 upper-case hexadecimal digits.
    std::string md5(const std::string &text) const;
    // Base64(vector) ";" Base64(cipher text); a fresh random vector per call.
    // Empty when the key cannot be used (17-23, 25-31 or over 32 bytes).
    std::string encrypt_aes_cfb128(const std::string &key, const std::string &text) const;
    // Plain text, or empty for malformed input or an unusable key/vector.
    std::string decrypt_aes_cfb128(const std::string &key, const std::string &text) const;

private:
    // Short keys are padded with "X" to 16 bytes; false for unusable lengths.
    static bool makeKey(const std::string &key, std::string &out);

    functs fn{functs::CM_KEEP};
};

#endif
