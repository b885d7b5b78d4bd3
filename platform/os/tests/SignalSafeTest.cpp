#include "platform/os/SignalSafe.h"

#include "platform/os/DynLib.h"
#include "platform/os/System.h"
#include "testing/OrvoTesting.h"

#include <csignal>
#include <dlfcn.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace platform;
using orvo::testing::TTempDir;

TEST(SignalSafe, FilePrimitives)
{
    TTempDir tmp;
    const std::string dir = tmp / "a/b/c";
    CreateFolders(dir.c_str());
    CreateFolders(dir.c_str()); // already there
    EXPECT_TRUE(std::filesystem::is_directory(dir));

    const std::string file = dir + "/f.tmp";
    ASSERT_TRUE(WriteFileNow(file.c_str(), "longer text", 11, false));
    ASSERT_TRUE(WriteFileNow(file.c_str(), "abc\0d", 5, true)); // truncates, writes every byte
    EXPECT_EQ(orvo::testing::ReadTextFile(file), std::string("abc\0d", 5));
    EXPECT_FALSE(WriteFileNow((tmp / "missing/f").c_str(), "x", 1, false));

    const std::string target = dir + "/f";
    ASSERT_TRUE(WriteFileNow(target.c_str(), "old", 3, false));
    EXPECT_TRUE(RenameFile(file.c_str(), target.c_str()));
    EXPECT_EQ(orvo::testing::ReadTextFile(target), std::string("abc\0d", 5));
    EXPECT_FALSE(RenameFile(file.c_str(), target.c_str()));
}

// The module of an address, from the mappings as they are now: the test program, the C library,
// a library loaded just now; nothing for an address no file maps.
TEST(SignalSafe, FindModuleOfReadsTheMappingsNow)
{
    char name[256];
    uintptr_t offset = 0;
    const uintptr_t own = reinterpret_cast<uintptr_t>(&UnixTimeNow);
    ASSERT_TRUE(FindModuleOf(own, name, sizeof name, offset));
    EXPECT_EQ(std::string(name), std::filesystem::read_symlink("/proc/self/exe").filename().string());
    EXPECT_GT(offset, 0u);
    // The offset is the address as the file's symbols give it (what addr2line takes), not its
    // place in the file: a linker may put the code at another file offset than address.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(own), &info), 0);
    EXPECT_EQ(offset, own - reinterpret_cast<uintptr_t>(info.dli_fbase));
    // The C library's own entry: under a sanitizer `&std::abort` is its interceptor of that name.
    TDynLib libc;
    ASSERT_TRUE(libc.Load("libc.so.6")) << libc.Error();
    const uintptr_t inLibc = reinterpret_cast<uintptr_t>(libc.Symbol("abort"));
    ASSERT_TRUE(FindModuleOf(inLibc, name, sizeof name, offset));
    EXPECT_EQ(std::string(name), "libc.so.6");

    TDynLib z;
    ASSERT_TRUE(z.Load("libz.so.1")) << z.Error();
    ASSERT_TRUE(FindModuleOf(reinterpret_cast<uintptr_t>(z.Symbol("zlibVersion")), name, sizeof name, offset));
    EXPECT_TRUE(std::string(name).starts_with("libz.so")) << name;
    ASSERT_NE(dladdr(z.Symbol("zlibVersion"), &info), 0);
    EXPECT_EQ(offset, reinterpret_cast<uintptr_t>(z.Symbol("zlibVersion")) - reinterpret_cast<uintptr_t>(info.dli_fbase));

    char cut[5];
    ASSERT_TRUE(FindModuleOf(inLibc, cut, sizeof cut, offset));
    EXPECT_EQ(std::string(cut), "libc");
    EXPECT_FALSE(FindModuleOf(16, name, sizeof name, offset));
    EXPECT_EQ(std::string(name), "");
}

TEST(SignalSafe, ProcessFacts)
{
    EXPECT_EQ(CurrentThreadId(), CurrentProcessId()); // gtest runs the cases on the main thread
    EXPECT_GT(UnixTimeNow(), 1600000000);
    EXPECT_GE(LocalUtcOffsetNow(), -14 * 3600);
    EXPECT_LE(LocalUtcOffsetNow(), 14 * 3600);
    EXPECT_STREQ(SymbolAt(reinterpret_cast<uintptr_t>(&std::abort) + 1), "abort");
    EXPECT_EQ(SymbolAt(0x10), nullptr);
}

namespace
{

void ReportAndExit(TFault fault, uintptr_t address)
{
    ExitNow(address != 0 ? 40 + int(fault) : 99);
}

void ReportAndReturn(TFault, uintptr_t) {}

} // namespace

TEST(SignalSafeDeathTest, FaultHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<int, TFault> faults[] = {
        {SIGSEGV, TFault::AccessViolation},   {SIGBUS, TFault::BusError}, {SIGFPE, TFault::ArithmeticError},
        {SIGILL, TFault::IllegalInstruction}, {SIGABRT, TFault::Abort},
    };
    for (const auto& [signalNumber, fault] : faults)
    {
        EXPECT_EXIT(
            {
                InstallFaultHandler(ReportAndExit);
                raise(signalNumber);
            },
            ::testing::ExitedWithCode(40 + int(fault)), "")
            << signalNumber;
    }
    // A handler that returns leaves the signal's default action.
    EXPECT_EXIT(
        {
            InstallFaultHandler(ReportAndReturn);
            raise(SIGFPE);
        },
        ::testing::KilledBySignal(SIGFPE), "");
}
