/*
 * Checks the Base64 encoder and decoder against fixed text pairs in both directions, then the
 * decoder's tolerance of stray characters and a round trip over every byte value.
 */
#include "platform/classlib/Base64.h"

#include <gtest/gtest.h>

using namespace platform;

// The test vectors of RFC 4648, section 10.
TEST(Base64, StandardVectorsBothWays)
{
    // Lengths 0 to 6 cover each remainder by three: one byte left over ends in "==", two in "=",
    // none without padding.
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : cases)
    {
        EXPECT_EQ(EncodeBase64(plain), encoded) << plain;
        EXPECT_EQ(DecodeBase64(encoded), plain) << encoded;
    }
}

TEST(Base64, DecoderSkipsForeignCharactersAndAllBytesRoundTrip)
{
    EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(DecodeBase64(" Zm 9v\tYg"), "foob"); // missing padding does no harm
    std::string all;
    // 256 bytes are 85 groups of three and one byte over, so the padded ending is run as well.
    for (int i = 0; i < 256; ++i)
        all += char(i);
    EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
}
