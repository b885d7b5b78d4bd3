// The text rules of the Alpaca server as tables: JSON strings and numbers (the number texts
// printed by Free Pascal's FloatToStr), request parameters from a query and a form body, their
// readers and texts, the client's transaction id, the loopback test and the management answers.

#include "skysim/engine/SkySimAlpaca.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace
{

using namespace skysim;

// Compares the server's text helpers with exact expected results, mostly row by row from tables.
// The parameter tests share one form of data, a list of "name=value" strings: CollectParams builds
// it from a query and a body, and the readers search it by name. A reader that rejects a value
// throws EAlpaca, whose number and message are both checked. No state passes between the tests, so
// they can run in any order.
TEST(SkySimAlpacaJson, Strings)
{
    struct TCase
    {
        std::string text, json;
    };
    // The row of control characters gives its length, 3, because a string made from the bare
    // literal would end at the zero byte. In the last row the complete four-byte character is
    // kept, while the two bytes of the cut one are replaced separately.
    const TCase cases[] = {
        {"", "\"\""},
        {"abc", "\"abc\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
        {"\xC2\xB0 \xE2\x82\xAC", "\"\xC2\xB0 \xE2\x82\xAC\""}, // UTF-8 passes through
        {"/ \x7f", "\"/ \x7f\""},
        // Bytes that begin no well-formed UTF-8 sequence become U+FFFD, one for each byte.
        {"\xff\xfe", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a\xC3", "\"a\xEF\xBF\xBD\""},                         // cut at the end
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},             // overlong "/"
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // a surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // above U+10FFFF
        {"\xF0\x9F\x94\xAD\xE2\x82", "\"\xF0\x9F\x94\xAD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(JsonString(c.text), c.json) << c.text;
    EXPECT_EQ(JsonStringArray({}), "[]");
    // Array elements are escaped in the same way as single strings.
    EXPECT_EQ(JsonStringArray({"Normal", "F\"ast"}), "[\"Normal\",\"F\\\"ast\"]");
    EXPECT_EQ(JsonBool(true), "true");
    EXPECT_EQ(JsonBool(false), "false");
}

TEST(SkySimAlpacaJson, Numbers)
{
    // Expected texts printed by Free Pascal 3.2.2's FloatToStr with "." as decimal separator.
    struct TCase
    {
        double value;
        const char* text;
    };
    // Texts carry at most 15 significant digits, so 123456789012345678 rounds to
    // 1.23456789012346E17. The exponent has neither plus sign nor padding, and it is already in
    // use at 1E15 and at 1E-6, while -0.000123 stays plain. JSON has no text for NaN or the
    // infinities, so they become 0.
    const TCase cases[] = {
        {0, "0"},
        {1, "1"},
        {-1, "-1"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {123456789012345678.0, "1.23456789012346E17"},
        {1e-6, "1E-6"},
        {1.5e20, "1.5E20"},
        {2.9, "2.9"},
        {575.5, "575.5"},
        {-0.000123, "-0.000123"},
        {1e15, "1E15"},
        {1e16, "1E16"},
        {3.14159265358979, "3.14159265358979"},
        {std::nan(""), "0"},
        {INFINITY, "0"},
        {-INFINITY, "0"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(JsonFloat(c.value), c.text) << c.value;
}

TEST(SkySimAlpacaParams, CollectAndFind)
{
    const TAlpacaParams p =
        CollectParams("ClientID=7&Duration=1%2E5&Light=true&Empty=&Flag&A+B=c%20d&bad=%zz",
                      "application/x-www-form-urlencoded; charset=utf-8", "duration=9&Body=x&light=false");
    // Seven entries come from the query and three from the body. Repeated names such as Duration
    // and Light are all kept, and the search decides which one counts.
    EXPECT_EQ(p.size(), 10u);
    std::string v;
    // Names match without regard to case. The value also shows that %2E was decoded to a point.
    EXPECT_TRUE(FindParam(p, "DURATION", v));
    EXPECT_EQ(v, "1.5"); // the query wins over the body
    EXPECT_TRUE(FindParam(p, "body", v));
    EXPECT_EQ(v, "x");
    EXPECT_TRUE(FindParam(p, "empty", v));
    EXPECT_EQ(v, "");
    // A name without "=" still counts as present.
    EXPECT_TRUE(FindParam(p, "flag", v));
    EXPECT_TRUE(FindParam(p, "a b", v));
    EXPECT_EQ(v, "c d");
    EXPECT_TRUE(FindParam(p, "bad", v));
    // A malformed escape stays as typed instead of failing the request.
    EXPECT_EQ(v, "%zz");
    EXPECT_FALSE(FindParam(p, "missing", v));
    // A body of another type is not read.
    EXPECT_FALSE(FindParam(CollectParams("", "application/json", "Duration=1"), "Duration", v));
    EXPECT_TRUE(CollectParams("", "", "").empty());
    // Empty pieces between separators add no entries.
    EXPECT_EQ(CollectParams("&&a=1&&", "", "").size(), 1u);
}

TEST(SkySimAlpacaParams, ReadersAndTheirTexts)
{
    // Spaces around a value are accepted. A decimal comma, hexadecimal, an overflowing 1e999 and a
    // fraction for an integer are not; IBig is one above the largest 32-bit signed integer,
    // 2147483647.
    const TAlpacaParams p = {"F=2.5",           "FBad=2,5",  "FBig=1e999", "FHex=0x10",      "FPad= 5 ", "I=-12",
                             "IBig=2147483648", "IFrac=1.0", "B=TRUE",     "BFalse= false ", "BBad=1"};
    EXPECT_EQ(ParamFloat(p, "F"), 2.5);
    EXPECT_EQ(ParamFloat(p, "FPad"), 5);
    EXPECT_EQ(ParamInt(p, "I"), -12);
    EXPECT_TRUE(ParamBool(p, "B"));
    EXPECT_FALSE(ParamBool(p, "BFalse"));
    struct TBad
    {
        // Wrapping each call delays it until the try block below. The lambdas refer to the
        // parameter list, which must therefore outlive the table.
        std::function<void()> call;
        const char* message;
    };
    const TBad bad[] = {
        {[&] { ParamFloat(p, "FBad"); }, "invalid value of FBad: 2,5"},
        {[&] { ParamFloat(p, "FBig"); }, "invalid value of FBig: 1e999"},
        {[&] { ParamFloat(p, "FHex"); }, "invalid value of FHex: 0x10"},
        {[&] { ParamInt(p, "IBig"); }, "invalid value of IBig: 2147483648"},
        {[&] { ParamInt(p, "IFrac"); }, "invalid value of IFrac: 1.0"},
        {[&] { ParamBool(p, "BBad"); }, "invalid value of BBad: 1"},
        {[&] { ParamFloat(p, "Duration"); }, "missing parameter Duration"},
        {[&] { RequireParam(p, "Position"); }, "missing parameter Position"},
    };
    for (const TBad& b : bad)
    {
        try
        {
            b.call();
            // Reached only when the call returned without throwing, which is itself a failure.
            ADD_FAILURE() << b.message;
        }
        catch (const EAlpaca& e)
        {
            EXPECT_EQ(e.ErrorNumber, AlpacaInvalidValue);
            EXPECT_STREQ(e.what(), b.message);
        }
    }
    // This call stands outside the try block, so an exception for a connected device would fail
    // the test.
    RequireConnected(true);
    try
    {
        RequireConnected(false);
        ADD_FAILURE();
    }
    catch (const EAlpaca& e)
    {
        EXPECT_EQ(e.ErrorNumber, 1031);
        EXPECT_STREQ(e.what(), "the device is not connected");
    }
}

TEST(SkySimAlpacaParams, ClientTransactionId)
{
    struct TCase
    {
        const char* entry;
        uint32_t id;
    };
    // An id that cannot be read gives 0 rather than an error. The limit is that of 32 unsigned
    // bits: 4294967295 is kept, 4294967296 is one too many. A sign is refused even in +3, but
    // spaces around the digits are allowed.
    const TCase cases[] = {{"ClientTransactionID=17", 17},
                           {"clienttransactionid= 42 ", 42},
                           {"ClientTransactionID=abc", 0},
                           {"ClientTransactionID=-5", 0},
                           {"ClientTransactionID=4294967296", 0},
                           {"ClientTransactionID=4294967295", 4294967295u},
                           {"ClientTransactionID=", 0},
                           {"ClientTransactionID=+3", 0},
                           {"Other=5", 0}};
    for (const TCase& c : cases)
        EXPECT_EQ(ClientTransactionID({c.entry}), c.id) << c.entry;
}

TEST(SkySimAlpacaControl, LoopbackAddresses)
{
    struct TCase
    {
        const char* address;
        bool loopback;
    };
    const TCase cases[] = {
        {"127.0.0.1", true},        {"127.255.1.2", true},      {"::1", true},  {"::ffff:127.0.0.1", true},
        {"::FFFF:127.0.0.5", true}, {"192.168.1.5", false},     {"::2", false}, {"", false},
        {"12.7.0.0", false},        {"::ffff:10.0.0.1", false}, {"127", false}};
    for (const TCase& c : cases)
        EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
}

TEST(SkySimAlpacaControl, ManagementAnswers)
{
    const std::string prefix =
        "[{\"DeviceName\":\"OrvoSkySim Camera\",\"DeviceType\":\"Camera\",\"DeviceNumber\":0,\"UniqueID\":";
    // The fixed start ends just before the first id, and the ids are then searched for anywhere in
    // the text.
    EXPECT_EQ(std::string(ConfiguredDevicesJson).substr(0, prefix.size()), prefix);
    for (const char* id : {"8d1f3a52-4b1c-4f0e-9a51-6c75a1e0c001", "8d1f3a52-4b1c-4f0e-9a51-6c75a1e0c004"})
        EXPECT_NE(std::string(ConfiguredDevicesJson).find(id), std::string::npos);
    // The whole text is compared, so reordering the keys or adding spaces fails the test even
    // though the JSON would mean the same.
    EXPECT_EQ(ManagementDescriptionJson(), "{\"ServerName\":\"OrvoSkySim\",\"Manufacturer\":\"OrvoAnalyser\","
                                           "\"ManufacturerVersion\":\"1.0\",\"Location\":\"localhost\"}");
}

} // namespace
