/*
 * Checks encode_base64 against known encodings of inputs of every length up to six bytes, and
 * checks encode_vectors_base64's layout, its empty results and its zero padding of short rows.
 */
#include "vector_base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Base64, Rfc4648Vectors) {
    // Lengths 0 to 6 cover every remainder and padding case, but none reaches the eight bytes the
    // six-byte path needs.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\xfd\x00\x3e\x3f", 6), "//79AD4/"},
    };
    for (const auto& [raw, encoded] : cases) {
        EXPECT_EQ(encode_base64(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()), encoded);
    }
}

TEST(Base64, VectorsAreLittleEndianFloatRowsBackToBack) {
    // Four bytes take one three-byte step and a padded byte. The next case's 16 bytes take two
    // six-byte steps, one three-byte step and a padded byte.
    EXPECT_EQ(encode_vectors_base64({{1.0f}}, 1), "AACAPw==");  // 00 00 80 3F
    // Rows 1.0, -2.0 | 0.5, 0.0: 0000803F 000000C0 0000003F 00000000
    EXPECT_EQ(encode_vectors_base64({{1.0f, -2.0f}, {0.5f, 0.0f}}, 2), "AACAPwAAAMAAAAA/AAAAAA==");
    EXPECT_EQ(encode_vectors_base64({}, 16), "");
    EXPECT_EQ(encode_vectors_base64({{1.0f}}, 0), "");
    // A row shorter than dim is padded with zeros, never read past its end.
    EXPECT_EQ(encode_vectors_base64({{1.0f}}, 2), "AACAPwAAAAA=");
}

}  // namespace
