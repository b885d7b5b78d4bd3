// The real devices' helpers as tables: server addresses, filter bands, focuser steps per pixel.

#include "skysim/engine/SkySimExtDevices.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{

using namespace skysim;

TEST(SkySimExtDevices, HostAndPort)
{
    struct TCase
    {
        const char* Address;
        int32_t Default;
        const char* Host;
        int32_t Port;
    };
    // The address is trimmed, scheme and path are dropped, and an empty host becomes 127.0.0.1.
    // The port is split off at the last colon, so "fe80::1" without brackets turns into host
    // "fe80:" and port 1. A port that is empty, not a number or too large gives way to the
    // default.
    const TCase cases[] = {
        {"localhost", 7624, "localhost", 7624},
        {"192.168.1.20", 11111, "192.168.1.20", 11111},
        {" 192.168.1.20:4567 ", 11111, "192.168.1.20", 4567},
        {"http://example.net:8080/api/v1", 11111, "example.net", 8080},
        {"", 11111, "127.0.0.1", 11111},
        {":5000", 11111, "127.0.0.1", 5000},
        {"[fe80::1]", 11111, "[fe80::1]", 11111},
        {"[fe80::1]:7000", 11111, "[fe80::1]", 7000},
        {"host:abc", 7624, "host", 7624},
        {"host:99999999999", 7624, "host", 7624},
        {"host:", 7624, "host", 7624},
        {"fe80::1", 11111, "fe80:", 1},
    };
    for (const TCase& c : cases)
    {
        std::string host;
        int32_t port = 0;
        ParseHostPort(c.Address, c.Default, host, port);
        EXPECT_EQ(host, c.Host) << c.Address;
        EXPECT_EQ(port, c.Port) << c.Address;
    }
}

TEST(SkySimExtDevices, FilterBands)
{
    struct TCase
    {
        const char* Name;
        int32_t Band;
    };
    // A narrow-band name wins over a colour word in it: "OIII-Blue" is 4, not 3. An unknown or
    // empty name counts as luminance, 0.
    const TCase cases[] = {{"Ha 7nm", 4}, {"L", 0},         {"Red", 1},       {"OIII-Blue", 4}, {"", 0},
                           {"  r ", 1},   {"G", 2},         {"green", 2},     {"B", 3},         {"Blue", 3},
                           {"S_II", 4},   {"Luminance", 0}, {"UV/IR cut", 0}, {"Clear", 0},     {"xyz", 0}};
    for (const TCase& c : cases)
        EXPECT_EQ(FilterBand(c.Name), c.Band) << c.Name;
}

TEST(SkySimExtDevices, StepsPerPixel)
{
    // That 30 is also 2 x 5 x 3 is chance: a first argument of 1000 ends at the lower limit 0.5, a
    // tiny one at the upper limit 100000.
    EXPECT_DOUBLE_EQ(SuggestStepsPerPx(2.0, 5.0, 3.0), 30.0);
    // NaN, zero or a negative argument gives 50.
    EXPECT_DOUBLE_EQ(SuggestStepsPerPx(std::nan(""), 5, 3), 50);
    EXPECT_DOUBLE_EQ(SuggestStepsPerPx(0, 5, 3), 50);
    EXPECT_DOUBLE_EQ(SuggestStepsPerPx(2, 0, 3), 50);
    EXPECT_DOUBLE_EQ(SuggestStepsPerPx(2, 5, -1), 50);
    EXPECT_DOUBLE_EQ(SuggestStepsPerPx(1000, 1, 1), 0.5);
    EXPECT_DOUBLE_EQ(SuggestStepsPerPx(1e-9, 20, 10), 100000);
}

} // namespace
