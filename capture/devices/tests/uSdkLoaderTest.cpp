// The vendor-library loader: where it looks and in which order, the missing-function error and
// its retry, and the raw buffer copy into frames.

#include "capture/devices/uSdkLoader.h"

#include "capture/devices/uAsiCamera.h"
#include "testing/OrvoTesting.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace capture;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;

namespace
{

// Copies of the probe library share a file name and are told apart by the text their ProbeWhere
// returns, such as "lib" or "exe". A null library or one without that function gives "none"
// instead of a crash.
std::string ProbeOf(const platform::TDynLib* lib)
{
    const char* (*where)() = nullptr;
    return lib && lib->Bind("ProbeWhere", where) ? where() : "none";
}

} // namespace

TEST(SdkLoader, SdkDirWithoutDelimiterWinsAndNamesTheLoadedPath)
{
    const std::string dir = orvo::testing::TestProgramDir() + "/fake_asi";
    TScopedEnv env("QV_SDK_DIR", dir.c_str());
    std::string path;
    const platform::TDynLib* lib = SdkFindAndLoad(kAsiLibraryName, SdkVendorFolder(TSdkVendor::sdkAsi), path);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(path, dir + "/libASICamera2.so");
    EXPECT_NE(lib->Symbol("ASIOpenCamera"), nullptr);
}

TEST(SdkLoader, LibFolderBeatsProgramFolderAndBrokenFilesAreSkipped)
{
    TTempDir tmp;
    // The last pass below points QV_SDK_DIR at this text file. It has the right name but cannot be
    // loaded, so the search has to go on and end at the copy in lib.
    orvo::testing::WriteTextFile(tmp / "liborvoprobe.so", "not a library");
    for (const char* sdkDir : {static_cast<const char*>(nullptr), "", tmp.Path().c_str()})
    {
        TScopedEnv env("QV_SDK_DIR", sdkDir);
        std::string path;
        EXPECT_EQ(ProbeOf(SdkFindAndLoad("liborvoprobe.so", "", path)), "lib");
        EXPECT_EQ(path, orvo::testing::TestProgramDir() + "/lib/liborvoprobe.so");
    }
    // The preset text shows that a failed search empties the path rather than leaving the old
    // value.
    std::string path = "stale";
    EXPECT_EQ(SdkFindAndLoad("liborvoprobe_missing.so", "", path), nullptr);
    EXPECT_EQ(path, "");
    // Loading by full path proves that the copy beside the program exists and works, so the "lib"
    // results above come from the search order.
    EXPECT_EQ(ProbeOf(SdkLoadLibrary(orvo::testing::TestProgramDir() + "/liborvoprobe.so")), "exe");
}

TEST(SdkLoader, MissingLibraryAndMissingFunctionFailUntilAGoodCopyLoads)
{
    TTempDir empty;
    {
        TScopedEnv env("QV_SDK_DIR", empty.Path().c_str());
        try
        {
            AsiLoadSdk();
            FAIL() << "loaded without a library";
        }
        catch (const ECameraError& e)
        {
            EXPECT_STREQ(e.what(), "Library libASICamera2.so not found. Put it next to orvocapture.");
        }
    }
    const std::string old = orvo::testing::TestProgramDir() + "/fake_asi_old";
    // The second attempt must raise the same message: a library that lacks a function may not
    // count as loaded after the first failure.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        TScopedEnv env("QV_SDK_DIR", old.c_str());
        try
        {
            AsiLoadSdk();
            FAIL() << "an old library was accepted";
        }
        catch (const ECameraError& e)
        {
            EXPECT_STREQ(e.what(), "libASICamera2.so: function ASIGetSDKVersion is missing (different SDK version?)");
        }
        // The path names the rejected library, so a user can see which copy was picked up.
        EXPECT_EQ(AsiLibraryPath(), old + "/libASICamera2.so");
    }
    const std::string good = orvo::testing::TestProgramDir() + "/fake_asi";
    TScopedEnv env("QV_SDK_DIR", good.c_str());
    AsiLoadSdk();
    EXPECT_EQ(AsiLibraryPath(), good + "/libASICamera2.so");
}

TEST(SdkLoader, OptionalEntryPointsStayEmpty)
{
    const platform::TDynLib* lib = SdkLoadLibrary(orvo::testing::TestProgramDir() + "/lib/liborvoprobe.so");
    ASSERT_NE(lib, nullptr);
    // Starting from a non-null pointer shows that a failed Bind clears it itself.
    void (*missing)() = reinterpret_cast<void (*)()>(1);
    EXPECT_FALSE(lib->Bind("NoSuchFunction", missing));
    EXPECT_EQ(missing, nullptr);
    EXPECT_THROW(SdkRequireProc(*lib, "liborvoprobe.so", "NoSuchFunction"), ECameraError);
}

TEST(SdkLoader, BuffersCopyIntoFrames)
{
    struct TCase
    {
        int32_t Bpp;
        std::vector<uint8_t> Raw;
        std::vector<uint16_t> Expected;
    };
    // Two-byte samples are little-endian, so 0x34, 0x12 becomes 0x1234. One-byte samples keep
    // their value: 200 stays 200 and is not scaled to 16 bits.
    const TCase cases[] = {
        {1, {0, 200, 255, 7, 1, 2}, {0, 200, 255, 7, 1, 2}},
        {2, {0x34, 0x12, 0xff, 0xff, 0, 0, 1, 0, 0xc8, 0, 0, 0x80}, {0x1234, 0xffff, 0, 1, 200, 0x8000}},
    };
    for (const TCase& c : cases)
    {
        TQVFrame frame;
        frame.SetSize(10, 10, 3); // a larger frame before: size and planes must follow the buffer
        SdkBufferToFrame(c.Raw.data(), 3, 2, c.Bpp, frame);
        EXPECT_EQ(frame.Width, 3);
        EXPECT_EQ(frame.Height, 2);
        EXPECT_EQ(frame.Planes, 1);
        EXPECT_EQ(std::vector<uint16_t>(frame.Pixels.begin(), frame.Pixels.begin() + 6), c.Expected);
    }
}

TEST(SdkLoader, BoundedTextsStopAtTheBufferEnd)
{
    // All eight bytes are filled and no zero ends the text, so only the size argument can stop the
    // read.
    char full[8];
    std::memset(full, 'A', sizeof full);
    EXPECT_EQ(SdkBoundedText(full, sizeof full), "AAAAAAAA");
    const char shortText[8] = "AB";
    EXPECT_EQ(SdkBoundedText(shortText, sizeof shortText), "AB");
}
