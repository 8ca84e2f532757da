/*
 * Encodes, digests and encrypts strings, mostly through Crypto++ pipelines: a StringSource pushes
 * its input through a filter into a StringSink that fills the result. With its second argument
 * true it pumps everything within the constructor, so the result is complete on the next line, and
 * each filter deletes the sink attached to it. Encryption and decryption share makeKey and one
 * text form, which is split at its ";".
 */
#include "crypto.h"

// Has to stand before md5.h, which warns without it.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include <cstdio>
#include <cstring>
#include <iostream>

using namespace CryptoPP;

std::string crypto::base64_encode(const std::string &bindata) const
{
    std::string out;
    StringSource ss(bindata, true,
                    new Base64Encoder(new StringSink(out), true, 72));
    // The encoder ends its last line with a line feed too; only that one goes, the breaks between
    // lines stay.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string crypto::base64_decode(const std::string &ascdata) const
{
    std::string out;
    StringSource ss(ascdata, true, new Base64Decoder(new StringSink(out)));
    return out;
}

// base64_decode does not undo this mapping: its decoder skips characters outside the standard
// alphabet, so they have to be mapped back first.
void crypto::b64UrlEncode(std::string &b64) const
{
    for (char &c : b64) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '.';
        else if (c == '=')
            c = '_';
    }
}

void crypto::urlEncode(std::string &enc) const
{
    static const char reserved[] = ":/?#[]@!$&'()*+,;=";
    std::string out;
    out.reserve(enc.size());
    for (char c : enc) {
        // strchr also finds the terminating NUL, so without the first test a zero byte would
        // become %00. "%" is not in the list and passes unchanged.
        if (c != '\0' && std::strchr(reserved, c)) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    enc.swap(out);
}

std::string crypto::bin2hex(const std::string &bin) const
{
    std::string out;
    StringSource ss(bin, true, new HexEncoder(new StringSink(out), true));
    return out;
}

std::string crypto::md5(const std::string &text) const
{
    Weak1::MD5 hash;
    std::string digest;
    StringSource ss(text, true, new HashFilter(hash, new StringSink(digest)));
    return bin2hex(digest);
}

bool crypto::makeKey(const std::string &key, std::string &out)
{
    // A 4-byte key gets twelve "X"; a 20-byte one is refused, as AES takes only 16, 24 or 32
    // bytes.
    if (key.size() < 16) {
        out = key + std::string(16 - key.size(), 'X');
        return true;
    }
    if (key.size() == 16 || key.size() == 24 || key.size() == 32) {
        out = key;
        return true;
    }
    return false;
}

std::string crypto::encrypt_aes_cfb128(const std::string &key, const std::string &text) const
{
    std::string k;
    if (!makeKey(key, k))
        return std::string();
    AutoSeededRandomPool rng;
    byte iv[AES::BLOCKSIZE];
    rng.GenerateBlock(iv, sizeof iv);

    std::string cipher;
    CFB_Mode<AES>::Encryption enc(reinterpret_cast<const byte *>(k.data()), k.size(), iv);
    StringSource ss(text, true,
                    new StreamTransformationFilter(enc, new StringSink(cipher),
                                                   StreamTransformationFilter::NO_PADDING));
    return base64_encode(std::string(reinterpret_cast<const char *>(iv), sizeof iv)) + ";" +
           base64_encode(cipher);
}

std::string crypto::decrypt_aes_cfb128(const std::string &key, const std::string &text) const
{
    std::vector<std::string> parts = fn.split(text, ';');
    if (parts.size() < 2) {
        std::cout << "bad data: " << text << std::endl;
        return std::string();
    }
    std::string iv = base64_decode(parts[0]);
    std::string cipher = base64_decode(parts[1]);
    std::string k;
    // A vector of another size would make the cipher read past it.
    if (iv.size() != AES::BLOCKSIZE || !makeKey(key, k))
        return std::string();

    std::string plain;
    CFB_Mode<AES>::Decryption dec(reinterpret_cast<const byte *>(k.data()), k.size(),
                                  reinterpret_cast<const byte *>(iv.data()));
    // CFB works as a stream, so 20 bytes of cipher text give 20 bytes of text, with no padding to
    // strip.
    StringSource ss(cipher, true,
                    new StreamTransformationFilter(dec, new StringSink(plain),
                                                   StreamTransformationFilter::NO_PADDING));
    return plain;
}
