/*
 * Runs the base64, URL, hex, MD5 and AES-CFB helpers of a crypto object against fixed outputs and
 * round trips. The cipher tests lean on the encoders: encrypted text is two base64 parts joined by
 * a semicolon, the vector first and the cipher text second, and the tests split that form or build
 * bad ones from it. Refused input shows as an empty string.
 */
#include "crypto.h"

#include <gtest/gtest.h>

TEST(CryptoTest, Base64WrapsAt72AndRoundTrips)
{
    crypto cr;
    struct {
        std::string in, out;
    } cases[] = {{"", ""}, {"abc", "YWJj"}, {"ab", "YWI="}, {std::string("\xff\xfe", 2), "//4="}};
    for (const auto &c : cases) {
        EXPECT_EQ(cr.base64_encode(c.in), c.out);
        EXPECT_EQ(cr.base64_decode(c.out), c.in);
    }
    // 17 bytes make six groups of three, the last one padded, so 6 * 4 = 24 characters with no
    // line break.
    EXPECT_EQ(cr.base64_encode(std::string(17, 'x')).size(), 24u);
    std::string sixty = cr.base64_encode(std::string(60, 'x'));
    // 60 bytes encode to 80 characters: 72 on the first line, a line feed, then 8 with nothing
    // after them.
    ASSERT_EQ(sixty.size(), 72u + 1u + 8u);
    EXPECT_EQ(sixty[72], '\n');
    EXPECT_NE(sixty.back(), '\n');
    std::string blob;
    // 7 and 256 share no factor, so 500 steps pass through all byte values, NUL included.
    for (int i = 0; i < 500; ++i)
        blob += char(i * 7);
    EXPECT_EQ(cr.base64_decode(cr.base64_encode(blob)), blob);
}

TEST(CryptoTest, InPlaceRewriters)
{
    crypto cr;
    std::string b = "a+b/c=";
    cr.b64UrlEncode(b);
    EXPECT_EQ(b, "a-b.c_");

    struct {
        std::string in, out;
    } cases[] = {{"a=b&c", "a%3Db%26c"},
                 {"plain text 100%", "plain text 100%"},
                 {":/?#[]@", "%3A%2F%3F%23%5B%5D%40"},
                 {"!$&'()*+,;=", "%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
                 {"{\"k\":\"v\"}", "{\"k\"%3A\"v\"}"}};
    for (const auto &c : cases) {
        std::string s = c.in;
        cr.urlEncode(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(CryptoTest, HexAndMd5)
{
    crypto cr;
    EXPECT_EQ(cr.bin2hex(std::string("\x01\xab\xff", 3)), "01ABFF");
    EXPECT_EQ(cr.md5(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(cr.md5("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(CryptoTest, AesCfbRoundTripWithPaddedKeys)
{
    crypto cr;
    const std::string text = "settings payload of odd length!";
    std::string one = cr.encrypt_aes_cfb128("short", text);
    std::string two = cr.encrypt_aes_cfb128("short", text);
    EXPECT_NE(one, two); // a new vector each call
    EXPECT_EQ(cr.decrypt_aes_cfb128("short", one), text);
    EXPECT_EQ(cr.decrypt_aes_cfb128("short", two), text);
    // A short key is the key followed by "X" up to 16 bytes.
    EXPECT_EQ(cr.decrypt_aes_cfb128("shortXXXXXXXXXXX", one), text);
    EXPECT_NE(cr.decrypt_aes_cfb128("other", one), text);
    // The cipher text keeps the text's length.
    size_t semi = one.find(';');
    // Without this stop, npos + 1 wraps to 0 and the whole string would be decoded as cipher text.
    ASSERT_NE(semi, std::string::npos);
    EXPECT_EQ(cr.base64_decode(one.substr(semi + 1)).size(), text.size());

    for (size_t len : {16u, 24u, 32u})
        EXPECT_EQ(cr.decrypt_aes_cfb128(std::string(len, 'k'),
                                        cr.encrypt_aes_cfb128(std::string(len, 'k'), text)),
                  text);
}

TEST(CryptoTest, AesRefusesMalformedInput)
{
    crypto cr;
    EXPECT_EQ(cr.decrypt_aes_cfb128("k", "no separator here"), "");
    // 20 bytes is past the padding limit of 16 but is no AES key length, so both directions refuse
    // it.
    EXPECT_EQ(cr.encrypt_aes_cfb128(std::string(20, 'k'), "text"), "");
    EXPECT_EQ(cr.decrypt_aes_cfb128(std::string(20, 'k'), "AAAA;AAAA"), "");
    // A vector of the wrong size is refused rather than read past.
    EXPECT_EQ(cr.decrypt_aes_cfb128("k", cr.base64_encode("tiny") + ";" + cr.base64_encode("data")), "");
}
