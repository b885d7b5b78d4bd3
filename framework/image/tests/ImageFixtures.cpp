/*
 * Turns generated files into sample arrays that tests compare against, and runs work in a separate
 * process to measure it. Fixture paths go through one cached folder name, so the generator is
 * asked for once per process. Both readers fill the same record, row by row with a pixel's planes
 * side by side, and throw rather than return a partial picture.
 */
#include "framework/image/tests/ImageFixtures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace framework::test
{
namespace
{

std::string ReadText(const std::string& fileName)
{
    // A file that cannot be opened gives an empty string, which ReadTruth rejects through its
    // length check.
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string GeneratedDir(const std::string& generator)
{
    return orvo::testing::GeneratedDir("framework/image/tests/" + generator);
}

const std::string& FixtureDir()
{
    // If the generator throws, the static stays uninitialised and the next call tries again.
    static const std::string dir = GeneratedDir("make_image_fixtures.py");
    return dir;
}

std::string Fixture(const std::string& name)
{
    return FixtureDir() + "/" + name;
}

TTruth ReadTruth(const std::string& fileName)
{
    const std::string bytes = ReadText(fileName);
    TTruth t;
    if (bytes.size() < 6)
        throw std::runtime_error("truth file missing: " + fileName);
    // Words are little-endian: bytes 34 12 (hex) give 0x1234. The casts through uint8_t stop a
    // signed char from spreading its sign bit.
    auto word = [&bytes](size_t i) { return uint16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)); };
    t.Height = word(0);
    t.Width = word(2);
    t.Planes = word(4);
    const size_t n = size_t(t.Height) * size_t(t.Width) * size_t(t.Planes);
    // The length must match exactly: 2 x 3 pixels with one plane need 6 + 12 = 18 bytes.
    if (bytes.size() != 6 + 2 * n)
        throw std::runtime_error("truth file of the wrong size: " + fileName);
    t.Samples.resize(n);
    for (size_t i = 0; i < n; ++i)
        t.Samples[i] = word(6 + 2 * i);
    return t;
}

TTruth ReadPpm(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    TTruth t;
    in >> magic >> t.Width >> t.Height >> maxValue;
    // Consumes the single whitespace byte after the maximum value; otherwise each sample would be
    // shifted by one byte.
    in.get();
    if (magic != "P6" || !in)
        throw std::runtime_error("not a binary PPM: " + fileName);
    t.Planes = 3;
    const size_t n = size_t(t.Width) * size_t(t.Height) * 3;
    t.Samples.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        // The high byte is read in its own statement because the operands of | have no fixed
        // evaluation order.
        const int hi = in.get();
        t.Samples[i] = maxValue > 255 ? uint16_t((hi << 8) | in.get()) : uint16_t(hi);
    }
    if (!in)
        throw std::runtime_error("short PPM: " + fileName);
    return t;
}

void SetFileAge(const std::string& fileName, int secondsAgo)
{
    const auto now = fs::file_time_type::clock::now();
    const auto whole = std::chrono::time_point_cast<std::chrono::seconds>(now - std::chrono::seconds(secondsAgo));
    fs::last_write_time(fileName, whole);
}

TChildRun RunInChild(const std::function<int()>& work, unsigned seconds)
{
    TChildRun run;
    // Flushes stdio first, so buffered output is not copied into the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return run;
    if (pid == 0)
    {
        // SIGALRM's default action ends the child, and the parent then finds it in Signal.
        alarm(seconds);
        int code = 99;
        try
        {
            code = work();
        }
        catch (...)
        {
            code = 98;
        }
        // _exit skips the atexit handlers and static destructors inherited from the parent. Only
        // the low 8 bits of the code survive, so 256 arrives as 0.
        _exit(code);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    if (WIFEXITED(status))
        run.ExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.Signal = WTERMSIG(status);
    // Linux reports ru_maxrss in KiB: 204800 becomes 200 MiB.
    run.PeakMiB = double(usage.ru_maxrss) / 1024.0;
    return run;
}

} // namespace framework::test
