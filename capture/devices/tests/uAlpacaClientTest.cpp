// The Alpaca client against the fake server (requests read from its log, errors with their exact
// messages) and the image transfer's three decoders on built bodies.

#include "capture/devices/uAlpacaClient.h"

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "platform/classlib/NetworkError.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoMemory.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>

namespace capture
{
namespace
{

using nlohmann::json;
using test::TFakeAlpacaServer;
using test::TFakeAnswer;

// Query or body parameter `name` of a logged request.
std::string Param(const std::string& query, const std::string& name)
{
    // The group before the name ties it to the start of a parameter, and group 2 takes the value
    // up to the next "&": "Axis=0&ClientID=12" with "ClientID" gives "12". The name goes into the
    // pattern unescaped, so it must not contain regex characters.
    const std::regex re("(^|&)" + name + "=([^&]*)");
    std::smatch m;
    return std::regex_search(query, m, re) ? m[2].str() : std::string("<none>");
}

// The server comes first because the device's initialiser reads its port. The device is new for
// each test, so its transaction numbers begin at 1, and its type is given with a capital to show
// that requests carry it in lower case.
class AlpacaClient : public ::testing::Test
{
protected:
    TFakeAlpacaServer fake;
    TAlpacaDevice device{"127.0.0.1", fake.Port(), "Camera", 0};
};

TEST_F(AlpacaClient, TransactionIdsCountUpAndClientIdStays)
{
    fake.Set("camera", "connected", TFakeAnswer::Val(true));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(device.GetBool("connected"));
    const auto log = fake.Requests("connected");
    // Fatal on a wrong count, because log[0] is read next.
    ASSERT_EQ(log.size(), 3u);
    const std::string id = Param(log[0].Query, "ClientID");
    EXPECT_EQ(id, std::to_string(device.ClientID));
    EXPECT_GE(device.ClientID, 1);
    EXPECT_LE(device.ClientID, 65000);
    for (size_t i = 0; i < log.size(); ++i)
    {
        EXPECT_EQ(Param(log[i].Query, "ClientTransactionID"), std::to_string(i + 1));
        EXPECT_EQ(Param(log[i].Query, "ClientID"), id);
        EXPECT_EQ(log[i].Accept, "application/json");
        EXPECT_EQ(log[i].DeviceType, "camera"); // the type is lower-cased
    }
    EXPECT_EQ(device.BaseUrl(), "http://127.0.0.1:" + std::to_string(fake.Port()) + "/api/v1/camera/0/");
}

TEST_F(AlpacaClient, CallersParametersComeFirst)
{
    fake.Set("camera", "canmoveaxis", TFakeAnswer::Val(true));
    device.GetValue("CanMoveAxis", "Axis=0");
    device.PutInt("gain", "Gain", 120);
    device.PutBool("cooleron", "CoolerOn", false);
    device.PutDouble("setccdtemperature", "SetCCDTemperature", -12.5);
    // Small values go out in exponent form with a capital E and no padding of the exponent: 1e-7
    // becomes "1E-7".
    device.PutDouble("setccdtemperature", "SetCCDTemperature", 1e-7);
    device.PutCommand("abortexposure");
    const auto log = fake.Log();
    // Fatal, because the loop below uses the log's index to read the table of six expected rows.
    ASSERT_EQ(log.size(), 6u);
    // The shared tail of all six requests up to the transaction number, which each row appends.
    // The number counts GET and PUT together, so the order of the calls above matters.
    const std::string ids = "ClientID=" + std::to_string(device.ClientID) + "&ClientTransactionID=";
    const struct
    {
        const char* method;
        const char* member;
        std::string query;
    } expected[] = {
        {"GET", "canmoveaxis", "Axis=0&" + ids + "1"},
        {"PUT", "gain", "Gain=120&" + ids + "2"},
        {"PUT", "cooleron", "CoolerOn=false&" + ids + "3"},
        {"PUT", "setccdtemperature", "SetCCDTemperature=-12.5&" + ids + "4"},
        {"PUT", "setccdtemperature", "SetCCDTemperature=1E-7&" + ids + "5"},
        {"PUT", "abortexposure", ids + "6"},
    };
    for (size_t i = 0; i < log.size(); ++i)
    {
        EXPECT_EQ(log[i].Method, expected[i].method) << i;
        EXPECT_EQ(log[i].Member, expected[i].member) << i;
        EXPECT_EQ(log[i].Query, expected[i].query) << i;
        if (log[i].Method == "PUT")
        {
            EXPECT_EQ(log[i].ContentType, "application/x-www-form-urlencoded") << i;
        }
    }
}

// The long limit is a lower bound, not a replacement: 5000 and 30000 rise to 180000, but a
// caller's 200000 stays. The member is matched without regard to case, and a GET keeps its
// time-out even for "park" and "connected".
TEST(AlpacaTimeout, LongOnlyForTheSlowPuts)
{
    const struct
    {
        const char* method;
        const char* member;
        int32_t current, expected;
    } cases[] = {
        {"PUT", "park", 30000, 180000},       {"PUT", "Park", 30000, 180000},      {"PUT", "unpark", 30000, 180000},
        {"PUT", "findhome", 30000, 180000},   {"PUT", "connected", 30000, 180000}, {"PUT", "connect", 5000, 180000},
        {"PUT", "disconnect", 30000, 180000}, {"PUT", "gain", 30000, 30000},       {"GET", "connected", 30000, 30000},
        {"GET", "park", 30000, 30000},        {"PUT", "park", 200000, 200000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AlpacaRequestTimeoutMs(c.method, c.member, c.current), c.expected) << c.method << " " << c.member;
}

TEST_F(AlpacaClient, TimeoutIsRestoredAfterALongRequest)
{
    // A value that is neither the long limit nor the 30000 used in the table above, so finding it
    // again shows that the caller's own setting was put back.
    device.SetTimeout(12000);
    device.PutCommand("Park");
    EXPECT_EQ(device.GetTimeout(), 12000);
    // The second half takes the error path: the time-out must be restored when the request throws
    // as well.
    fake.SetPut("camera", "park", TFakeAnswer::Http(500, "stuck"));
    EXPECT_THROW(device.PutCommand("park"), EAlpacaError);
    EXPECT_EQ(device.GetTimeout(), 12000);
}

TEST_F(AlpacaClient, CommaLocaleStillSendsAPoint)
{
    orvo::testing::TCommaLocale locale;
    // Fatal, because without the comma locale in force the test would pass without showing
    // anything.
    ASSERT_TRUE(locale.Active()) << "de_DE.UTF-8 could not be compiled with localedef";
    device.PutDouble("setccdtemperature", "SetCCDTemperature", -10.25);
    EXPECT_EQ(Param(fake.Log().at(0).Query, "SetCCDTemperature"), "-10.25");
}

// Every failure with its error number and exact message; one row per answer of the fake.
TEST_F(AlpacaClient, ErrorsNameTheMember)
{
    // Four blank characters and 400 letters. The expected message holds 296 letters, so the text
    // is first cut to 300 characters and then trimmed: 300 - 4 = 296. Trimming first would leave
    // 300.
    const std::string longText = "  \r\n" + std::string(400, 'x');
    const struct
    {
        TFakeAnswer answer;
        // -1 marks an HTTP failure and -3 an answer that cannot be used; other numbers come from
        // the device and reappear in hexadecimal at the end of the message, so 1024 is shown as
        // 0x400. For GetInt, 2.5 has a fraction and 1e12 does not fit 32 bits, so both count as a
        // wrong type.
        int32_t number;
        std::string message; // a prefix when it ends in "..."
    } cases[] = {
        {TFakeAnswer::Http(400, "Bad value"), -1, "gain: HTTP 400 Bad value"},
        {TFakeAnswer::Http(500, longText), -1, "gain: HTTP 500 " + std::string(296, 'x')},
        {TFakeAnswer::Raw("[1,2]"), -3, "gain: response is not a JSON object"},
        {TFakeAnswer::Raw("{\"Value\":"), -3, "gain: invalid JSON - ..."},
        {TFakeAnswer::Raw("<html>busy</html>", "text/html"), -3, "gain: invalid JSON - ..."},
        {TFakeAnswer::Error(1024, "not implemented"), 1024, "gain: not implemented (0x400)"},
        {TFakeAnswer::Error(0x500, "custom"), 0x500, "gain: custom (0x500)"},
        {TFakeAnswer::Raw(R"({"ErrorNumber":0,"ErrorMessage":""})"), -3, "gain: Value is missing"},
        {TFakeAnswer::Raw(R"({"ErrorNumber":"x","Value":1})"), -3, "gain: ErrorNumber has the wrong type (string)"},
        {TFakeAnswer::Val("high"), -3, "gain: Value has the wrong type (string)"},
        {TFakeAnswer::Val(2.5), -3, "gain: Value has the wrong type (number)"},
        {TFakeAnswer::Val(1e12), -3, "gain: Value has the wrong type (number)"},
        {TFakeAnswer::Raw("{\"Value\":\"" + std::string(1 << 20, 'a') + "\"}"), -3, "gain: response is too large"},
    };
    for (const auto& c : cases)
    {
        // One device serves all rows, so a refused answer, the oversized one included, must not
        // spoil the request after it.
        fake.Set("camera", "gain", c.answer);
        try
        {
            device.GetInt("gain");
            // Reached only when GetInt returned. ADD_FAILURE does not throw, so the remaining rows
            // still run.
            ADD_FAILURE() << "no error for " << c.message;
        }
        catch (const EAlpacaError& e)
        {
            EXPECT_EQ(e.ErrorNumber, c.number) << c.message;
            if (c.message.ends_with("..."))
                EXPECT_THAT(e.what(), ::testing::StartsWith(c.message.substr(0, c.message.size() - 3)));
            else
                EXPECT_EQ(e.what(), c.message);
        }
    }
    // The client still works after an answer it refused.
    fake.Set("camera", "gain", TFakeAnswer::Val(7));
    EXPECT_EQ(device.GetInt("gain"), 7);
}

// The lenient side of the conversions: null reads as an empty string, a value that is not an array
// as an empty list, an integer as a double, and a double without a fraction as an integer. -7.0 is
// accepted here where 2.5 is refused above.
TEST_F(AlpacaClient, ValuesConvert)
{
    fake.Set("camera", "sensorname", TFakeAnswer::Val(nullptr));
    EXPECT_EQ(device.GetString("sensorname"), "");
    fake.Set("camera", "readoutmodes", TFakeAnswer::Val(5));
    EXPECT_TRUE(device.GetStringArray("readoutmodes").empty());
    fake.Set("camera", "readoutmodes", TFakeAnswer::Val({"A", "B"}));
    EXPECT_EQ(device.GetStringArray("readoutmodes"), (std::vector<std::string>{"A", "B"}));
    fake.Set("camera", "pixelsizex", TFakeAnswer::Val(4));
    EXPECT_EQ(device.GetDouble("pixelsizex"), 4.0);
    fake.Set("camera", "gain", TFakeAnswer::Val(-7.0));
    EXPECT_EQ(device.GetInt("gain"), -7);
}

TEST(AlpacaErrors, NotImplementedNumbers)
{
    // Two numbers qualify, 1024 (0x400) and 1036 (0x40C). The neighbour 1025 does not, so this is
    // no range check.
    for (const auto& [number, expected] : {std::pair{1024, true}, {1036, true}, {1025, false}, {-1, false}, {0, false}})
        EXPECT_EQ(IsNotImplemented(EAlpacaError(number, "x")), expected) << number;
}

TEST(AlpacaErrors, NetworkFailuresAreNotDeviceErrors)
{
    // Nothing listens on the port just found free, so the connection itself fails. The second half
    // covers the other case, a server that takes the request and drops it.
    const int32_t port = platform::FreeLoopbackPort();
    TAlpacaDevice device("127.0.0.1", port, "camera", 0);
    try
    {
        device.GetBool("connected");
        ADD_FAILURE() << "no error";
    }
    catch (const platform::ENetworkError& e)
    {
        EXPECT_THAT(e.what(), ::testing::StartsWith("127.0.0.1:" + std::to_string(port) + ": "));
    }
    TFakeAlpacaServer fake;
    fake.Set("camera", "connected", TFakeAnswer::Drop());
    TAlpacaDevice dropped("127.0.0.1", fake.Port(), "camera", 0);
    EXPECT_THROW(dropped.GetBool("connected"), platform::ENetworkError);
}

// Peers that close after every answer, in HTTP/1.0 or with "Connection: Close".
TEST(AlpacaHttp, ClosingPeersStillAnswerEveryRequest)
{
    for (const auto mode : {test::TRawHttpResponder::TMode::Http10, test::TRawHttpResponder::TMode::ConnectionClose})
    {
        test::TRawHttpResponder peer(mode);
        TAlpacaDevice device("127.0.0.1", peer.Port(), "camera", 0);
        EXPECT_TRUE(device.GetBool("connected"));
        device.PutBool("connected", "Connected", true);
        EXPECT_TRUE(device.GetBool("connected"));
        // Three requests need three connections, since the peer closes after each answer and the
        // client has to open a new one without reporting an error.
        EXPECT_EQ(peer.Connections(), 3);
        const auto bodies = peer.Bodies();
        ASSERT_EQ(bodies.size(), 3u);
        // Index 1 is the PUT between the two reads. Transaction number 2 shows that reconnecting
        // neither restarts the count nor uses up a number.
        EXPECT_EQ(bodies[1], "Connected=true&ClientID=" + std::to_string(device.ClientID) + "&ClientTransactionID=2");
    }
}

// --- Image transfer ----------------------------------------------------------------------------

template <class T> std::string Bytes(std::initializer_list<T> values)
{
    std::string s;
    for (const T v : values)
    {
        // Copies each value's bytes as the host stores them, without converting the byte order.
        // memcpy avoids any alignment demand on the buffer.
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof v);
        s.append(b, sizeof v);
    }
    return s;
}

// Returns at most the first n samples. An array that is too short gives a shorter vector, so the
// comparison fails instead of reading past the end.
std::vector<uint16_t> Samples(const TFramePixels& p, size_t n)
{
    return std::vector<uint16_t>(p.begin(), p.begin() + std::ptrdiff_t(std::min(n, p.size())));
}

// A sensor-sized image through the three decoders: identical samples.
TEST(AlpacaImage, LargeImageIsTheSameThroughEveryPath)
{
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers the general path's JSON tree of 16 M numbers alone takes half a
    // minute: a quarter of the sensor each way keeps the run short and the paths the same.
    const int32_t w = 4656 / 4, h = 3520 / 4;
#else
    const int32_t w = 4656, h = 3520;
#endif
    std::vector<uint16_t> truth(size_t(w) * h);
    // A fixed start value makes the same image on each run. The unsigned arithmetic wraps at 32
    // bits by definition, and the upper half of the state becomes the sample, which spreads values
    // over the whole 16-bit range.
    uint32_t state = 12345;
    for (auto& v : truth)
        v = uint16_t((state = state * 1664525u + 1013904223u) >> 16);
    std::string data(truth.size() * 2, '\0');
    // Builds the transmission order, column by column, from the row-by-row truth: pixel (x, y)
    // goes to sample x * h + y. At full size (1, 0) is truth[1] and lands at sample 3520, byte
    // 7040.
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(&data[(size_t(x) * h + y) * 2], &truth[size_t(y) * w + x], 2);
    const std::string text = test::MakeJsonImage(truth, w, h, 1);

    TFramePixels binary, scanned, general;
    TAlpacaImage a, b, c;
    DecodeImageBytes(test::MakeImageBytes(8, 2, w, h, 1, data), binary, a);
    DecodeJsonImage(text, 200, scanned, b);
    // Called directly, because DecodeJsonImage turns to this path only when the fast scan
    // declines, which it need not do for a regular array.
    AlpacaJsonImage(json::parse(text), general, c);
    for (const TAlpacaImage* i : {&a, &b, &c})
    {
        EXPECT_EQ(i->Width, w);
        EXPECT_EQ(i->Height, h);
        EXPECT_EQ(i->Planes, 1);
    }
    EXPECT_TRUE(Samples(binary, truth.size()) == truth);
    EXPECT_TRUE(Samples(scanned, truth.size()) == truth);
    EXPECT_TRUE(Samples(general, truth.size()) == truth);
}

// Covers the numeric types that can arrive. Negative values become 0 and large ones 65535, NaN
// becomes 0, and halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 0.5 gives 0.
TEST(AlpacaImage, ImageBytesOfEveryTypeIsClamped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        int32_t type;
        std::string data;
        std::vector<uint16_t> expected;
    } cases[] = {
        {6, Bytes<uint8_t>({0, 255, 7}), {0, 255, 7}},
        {1, Bytes<int16_t>({-5, 300, 32767}), {0, 300, 32767}},
        {8, Bytes<uint16_t>({0, 65535, 7}), {0, 65535, 7}},
        {2, Bytes<int32_t>({-5, 70000, 65535}), {0, 65535, 65535}},
        {9, Bytes<uint32_t>({70000, 5, 0}), {65535, 5, 0}},
        {7, Bytes<int64_t>({-5, 70000, int64_t(1) << 40}), {0, 65535, 65535}},
        {5, Bytes<uint64_t>({0x8000000000000005ull, 70000, 0xFFFFFFFFFFFFFFFFull}), {5, 65535, 65535}},
        {4, Bytes<float>({-5.f, 70000.f, 2.5f, 3.5f, float(nan), 65534.6f}), {0, 65535, 2, 4, 0, 65535}},
        {3, Bytes<double>({-5, 70000, 2.5, 3.5, nan, 0.5}), {0, 65535, 2, 4, 0, 0}},
    };
    for (const auto& c : cases)
    {
        // The image is one column of n rows, so transmission order and stored order coincide and
        // the expected list reads like the input.
        const int32_t n = int32_t(c.expected.size());
        TFramePixels pixels;
        TAlpacaImage image;
        DecodeImageBytes(test::MakeImageBytes(c.type, 2, 1, n, 1, c.data), pixels, image);
        EXPECT_EQ(Samples(pixels, size_t(n)), c.expected) << "type " << c.type;
        EXPECT_EQ(int32_t(image.TransmissionType), c.type);
        // The header names the element type separately from the transmission type. It stays 2 in
        // all rows, so a decoder that mixed the two up would fail here.
        EXPECT_EQ(int32_t(image.ElementType), 2);
    }
}

TEST(AlpacaImage, RankThreeIsStoredPixelByPixel)
{
    // Transmission order: X slowest, then Y, then the plane; value 100x + 10y + plane.
    std::string data;
    for (int32_t x = 0; x < 2; ++x)
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t p = 0; p < 3; ++p)
                data += Bytes<int32_t>({100 * x + 10 * y + p});
    // The old content is 9, a value that does not occur in the image, so a sample left unwritten
    // would show.
    TFramePixels pixels(4, 9); // shorter than needed: grown
    TAlpacaImage image;
    DecodeImageBytes(test::MakeImageBytes(2, 3, 2, 2, 3, data), pixels, image);
    EXPECT_EQ(image.Planes, 3);
    // Stored by rows with the planes of a pixel together: (0,0) gives 0, 1, 2, then (1,0) gives
    // 100, 101, 102, and only then the second row starts with 10, 11, 12.
    const std::vector<uint16_t> expected = {0, 1, 2, 100, 101, 102, 10, 11, 12, 110, 111, 112};
    EXPECT_EQ(Samples(pixels, 12), expected);
    // A longer array is not shrunk.
    TFramePixels big(100, 9);
    DecodeImageBytes(test::MakeImageBytes(2, 3, 2, 2, 3, data), big, image);
    EXPECT_EQ(big.size(), 100u);
    // The 12 samples fill indexes 0 to 11, and the rest keeps its old content. Users of the array
    // must therefore go by the image's dimensions, not by the array's size.
    EXPECT_EQ(big[12], 9);
}

// An ImageBytes body whose header claims another data start.
std::string WithDataStart(std::string body, int32_t dataStart)
{
    // The data start is the 4-byte field at byte 16 of the header, so the body must hold at least
    // 20 bytes. It is taken by value, which leaves the caller's copy as it was.
    std::memcpy(&body[16], &dataStart, 4);
    return body;
}

TEST(AlpacaImage, ImageBytesErrors)
{
    // Eight bytes, exactly a 2 x 2 image of 16-bit samples. Declared as 32-bit samples the same
    // bytes are only half of the 16 needed.
    const std::string four = Bytes<uint16_t>({1, 2, 3, 4});
    const struct
    {
        // After the data, the builder's arguments are the error number, the data start and the
        // metadata version. The rows use them to break one thing at a time: 43 bytes is one short
        // of the 44-byte header, and a data start of 40, inside the header, counts as no data at
        // all, both for the error text and for the samples.
        std::string body;
        int32_t number;
        std::string message;
    } cases[] = {
        {std::string(43, '\0'), -3, "ImageBytes: response is too short"},
        {test::MakeImageBytes(8, 2, 2, 2, 1, "Not connected", 1031), 1031, "imagearray: Not connected (0x407)"},
        {test::MakeImageBytes(8, 2, 2, 2, 1, "", 1031), 1031, "imagearray:  (0x407)"},
        {test::MakeImageBytes(8, 2, 2, 2, 1, "Not connected", 1031, 40), 1031, "imagearray:  (0x407)"},
        {test::MakeImageBytes(8, 2, 2, 2, 1, four, 0, 44, 2), -3, "ImageBytes: unsupported metadata version 2"},
        {test::MakeImageBytes(10, 2, 2, 2, 1, four), -3, "ImageBytes: unknown element type 10"},
        {test::MakeImageBytes(0, 2, 2, 2, 1, four), -3, "ImageBytes: unknown element type 0"},
        {test::MakeImageBytes(8, 3, 2, 2, 4, four), -3, "ImageBytes: invalid dimensions 2x2x4"},
        {test::MakeImageBytes(8, 2, 0, 2, 1, four), -3, "ImageBytes: invalid dimensions 0x2x1"},
        {test::MakeImageBytes(8, 2, 2, -1, 1, four), -3, "ImageBytes: invalid dimensions 2x-1x1"},
        {test::MakeImageBytes(8, 2, 30000, 30000, 1, four), -3, "ImageBytes: invalid dimensions 30000x30000x1"},
        // W x H x P overflows 64 bits when computed in one go.
        {test::MakeImageBytes(8, 3, 0x77777777, 0x77777777, 3, four), -3,
         "ImageBytes: invalid dimensions 2004318071x2004318071x3"},
        {test::MakeImageBytes(8, 2, 2, 2, 1, four, 0, 40), -3, "ImageBytes: incomplete data (0 of 8 B)"},
        {WithDataStart(test::MakeImageBytes(8, 2, 2, 2, 1, four), 1000), -3, "ImageBytes: incomplete data (0 of 8 B)"},
        {test::MakeImageBytes(8, 2, 2, 2, 1, four.substr(0, 6)), -3, "ImageBytes: incomplete data (6 of 8 B)"},
        {test::MakeImageBytes(2, 2, 2, 2, 1, four), -3, "ImageBytes: incomplete data (8 of 16 B)"},
    };
    for (const auto& c : cases)
    {
        TFramePixels pixels;
        TAlpacaImage image;
        try
        {
            DecodeImageBytes(c.body, pixels, image);
            ADD_FAILURE() << "no error for " << c.message;
        }
        catch (const EAlpacaError& e)
        {
            EXPECT_EQ(e.ErrorNumber, c.number) << c.message;
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_TRUE(pixels.empty()) << c.message; // nothing grown for a refused answer
    }
}

std::string Envelope(const std::string& value)
{
    // Type and Rank are fixed, so the rank-3 arrays put in here by the scan tests contradict the
    // stated rank of 2.
    return R"({"Type":2,"Rank":2,"Value":)" + value + R"(,"ErrorNumber":0,"ErrorMessage":""})";
}

TEST(AlpacaImage, FastScanReadsRegularArrays)
{
    const struct
    {
        // The outer array runs over X, so "[[1,2,3],[4,5,6]]" has 2 columns of 3 rows and is
        // stored by rows as 1, 4, 2, 5, 3, 6. The scan has to round and clamp like the binary
        // decoder, and a number of a thousand digits must end at 65535 instead of wrapping.
        std::string value;
        int32_t w, h, p;
        std::vector<uint16_t> samples;
    } cases[] = {
        {"[[1,2,3],[4,5,6]]", 2, 3, 1, {1, 4, 2, 5, 3, 6}},
        {"[ [ 1 , 2 ] ,\r\n\t[ 3 , 4 ] ]", 2, 2, 1, {1, 3, 2, 4}},
        {"[[[1,2,3]],[[4,5,6]]]", 2, 1, 3, {1, 2, 3, 4, 5, 6}},
        {"[[-5,70000,1e6],[2.5,3.5,1.5E1]]", 2, 3, 1, {0, 2, 65535, 4, 65535, 15}},
        {"[[12345678901234567890,7,-0.5,65534.5]]", 1, 4, 1, {65535, 7, 0, 65534}},
        {"[[" + std::string(1000, '9') + ",1]]", 1, 2, 1, {65535, 1}},
    };
    for (const auto& c : cases)
    {
        TFramePixels pixels;
        int32_t w = 0, h = 0, p = 0;
        std::string envelope;
        // Fatal, because the sizes and samples checked below are results of a successful scan.
        ASSERT_TRUE(AlpacaFastImageScan(Envelope(c.value), pixels, w, h, p, envelope)) << c.value;
        EXPECT_EQ(w, c.w) << c.value;
        EXPECT_EQ(h, c.h) << c.value;
        EXPECT_EQ(p, c.p) << c.value;
        EXPECT_EQ(Samples(pixels, c.samples.size()), c.samples) << c.value;
        // The scan also hands back the text around the image with the array replaced by 0, so the
        // other members can be parsed without a tree of all samples.
        EXPECT_EQ(envelope, Envelope("0")) << c.value;
    }
}

TEST(AlpacaImage, FastScanDeclinesOrRaises)
{
    // One column of 50000 values followed by 40000 empty ones: some 220 kB of text that claims
    // 40001 x 50000, about two thousand million samples. The size has to be refused before memory
    // is taken for it.
    std::string wide = "[[";
    for (int i = 0; i < 50000; ++i)
        wide += i ? ",1" : "1";
    wide += "]";
    for (int i = 0; i < 40000; ++i)
        wide += ",[]";
    wide += "]";
    // The same shape within the allowed dimensions: 10001 x 1000 is ten million samples claimed by
    // about 32 kB of text. Here the scan declines, again before the array grows.
    std::string sparse = "[[";
    for (int i = 0; i < 1000; ++i)
        sparse += i ? ",1" : "1";
    sparse += "]";
    for (int i = 0; i < 10000; ++i)
        sparse += ",[]";
    sparse += "]";
    const struct
    {
        std::string value;
        // The scan has three outcomes: true when it read the image, false when it leaves the text
        // to the general path, and an exception when the array is certainly no image. Columns in
        // the messages count from 0, so a fault in the third column is reported as column 2.
        bool declines;
        std::string message; // empty: accepted
    } cases[] = {
        {"[[1,2,3],[4,5]]", false, "imagearray: the JSON array is not a regular image (column 1)"},
        {"[[1,2],[3,4],[5,6,7]]", false, "imagearray: the JSON array is not a regular image (column 2)"},
        {"[[[1,2,3]],[[4,5]]]", false, "imagearray: the JSON array is not a regular image (column 1)"},
        {"[[1,2],[3,[4]]]", true, ""},
        {"[[[1],[2]],[3,[4]]]", false, "imagearray: the JSON array is not a regular image (column 1)"},
        {"[[[1,2,3,4]]]", false, "ImageBytes: invalid dimensions 1x1x4"},
        {"[[1,2],[3,4x]]", false, "imagearray: the JSON array is not a regular image (column 1)"},
        {"[[1,2],[3,1e]]", false, "imagearray: the JSON array is not a regular image (column 1)"},
        {"[[1,2],[3,1e999]]", false, "imagearray: the JSON array is not a regular image (column 1)"},
        {wide, false, "ImageBytes: invalid dimensions 40001x50000x1"},
        {"[[1,null]]", true, ""},
        {"[[1,true]]", true, ""},
        {"[[1,\"2\"]]", true, ""},
        {"[[{}]]", true, ""},
        {"[1,2]", true, ""},
        {"[[[[1]]]]", true, ""},
        {"[[[],[]]]", true, ""},
        {sparse, true, ""},
    };
    for (const auto& c : cases)
    {
        TFramePixels pixels;
        int32_t w = 0, h = 0, p = 0;
        std::string envelope;
        try
        {
            EXPECT_EQ(AlpacaFastImageScan(Envelope(c.value), pixels, w, h, p, envelope), !c.declines)
                << c.value.substr(0, 40);
            // Reached only when nothing was thrown, so it fails for a row that names a message.
            // For a row without one, an exception fails in the handler, where its text is compared
            // with the empty string.
            EXPECT_TRUE(c.message.empty()) << "no error for " << c.message;
        }
        catch (const EAlpacaError& e)
        {
            EXPECT_EQ(e.ErrorNumber, -3);
            EXPECT_EQ(e.what(), c.message);
        }
        // An irregular column can turn up after samples have been stored, so the empty array is
        // demanded just for declined scans and refused dimensions.
        if (c.declines || c.message.starts_with("ImageBytes"))
        {
            EXPECT_TRUE(pixels.empty()) << c.value.substr(0, 40);
        }
    }
    // Text that ends inside the array, and no array at all.
    TFramePixels pixels;
    // Left uninitialised on purpose of the calls below: they return false, and the values are not
    // read afterwards.
    int32_t w, h, p;
    std::string envelope;
    EXPECT_FALSE(AlpacaFastImageScan(R"({"Value":[[1,2],[3)", pixels, w, h, p, envelope));
    EXPECT_FALSE(AlpacaFastImageScan(R"({"Value":5})", pixels, w, h, p, envelope));
    // The missing colon makes "Value" unusable. The array under "x" must not be picked up in its
    // place.
    EXPECT_FALSE(AlpacaFastImageScan(R"({"Value" 5, "x":[[1]]})", pixels, w, h, p, envelope));
}

// The whole JSON form: envelope errors, types, the general path after a declined scan.
TEST(AlpacaImage, JsonFormErrorsAndTypes)
{
    const struct
    {
        std::string body;
        // With a status other than 200 the body is reported as text and not parsed. With 200 a
        // device error takes precedence: the row with number 1031 raises it although its array is
        // a valid image.
        int32_t status;
        int32_t number;
        std::string message;
    } cases[] = {
        {Envelope("[[1,null]]"), 200, -3, "imagearray: Value has the wrong type (null)"},
        {Envelope("[]"), 200, -3, "imagearray: empty image"},
        {Envelope("[[],[]]"), 200, -3, "imagearray: empty image"},
        {Envelope("[[1],[\"a\"]]"), 200, -3, "imagearray: Value has the wrong type (string)"},
        {Envelope("[[1,2],[3]]"), 200, -3, "imagearray: the JSON array is not a regular image (column 1)"},
        {Envelope("5"), 200, -3, "imagearray: Value is not an array"},
        {R"({"Rank":3,"Value":[[[1,2,3,4]]]})", 200, -3, "ImageBytes: invalid dimensions 1x1x4"},
        {R"({"Rank":3,"Value":[[null]]})", 200, -3, "imagearray: Value is not an array"},
        {R"({"Rank":3,"Value":[[[1,2,3]],[[1,2,"x"]]]})", 200, -3, "imagearray: Value is not an array"},
        {R"({"Value":[[1]],"ErrorNumber":1031,"ErrorMessage":"Not connected"})", 200, 1031,
         "imagearray: Not connected (0x407)"},
        {"Camera busy", 503, -1, "imagearray: HTTP 503 Camera busy"},
        {R"([[1]])", 200, -3, "imagearray: response is not a JSON object"},
        {R"({"Value":[[1])", 200, -3, "imagearray: invalid JSON - ..."},
    };
    for (const auto& c : cases)
    {
        TFramePixels pixels;
        TAlpacaImage image;
        try
        {
            DecodeJsonImage(c.body, c.status, pixels, image);
            ADD_FAILURE() << "no error for " << c.message;
        }
        catch (const EAlpacaError& e)
        {
            EXPECT_EQ(e.ErrorNumber, c.number) << c.message;
            if (c.message.ends_with("..."))
                EXPECT_THAT(e.what(), ::testing::StartsWith(c.message.substr(0, c.message.size() - 3)));
            else
                EXPECT_EQ(e.what(), c.message);
        }
    }
    TFramePixels pixels;
    TAlpacaImage image;
    // The Type member of the JSON sets the element type (8 is ietUInt16). The next call leaves it
    // out and finds the transmission type reported as ietInt32.
    DecodeJsonImage(R"({"Type":8,"Value":[[1,2]]})", 200, pixels, image);
    EXPECT_EQ(image.ElementType, TImageElementType::ietUInt16);
    DecodeJsonImage(R"({"Value":[[1,2]]})", 200, pixels, image);
    EXPECT_EQ(image.TransmissionType, TImageElementType::ietInt32);
    // The general path (after a declined scan) on a rank-3 image.
    AlpacaJsonImage(json::parse(R"({"Rank":3,"Value":[[[1,2,3]],[[4,5,70000]]]})"), pixels, image);
    // Two columns of one row with three planes; 70000 is clamped here as in the other decoders.
    EXPECT_EQ(Samples(pixels, 6), (std::vector<uint16_t>{1, 2, 3, 4, 5, 65535}));
}

// An answer that cannot be an image of the sensor is refused while it is parsed, before its tree
// of values costs many times the text: nesting deeper than an image (in the image or in the rest
// of the envelope) or more values than the sensor delivers.
TEST(AlpacaImage, AnswersBeyondAnImageAreRefusedWhileParsed)
{
    const std::string deep(200000, '[');
    // The image itself is fine; the excess sits in another member, with 20001 values against the 4
    // allowed. This shows that the limit covers the whole answer and not just the array under
    // "Value".
    std::string flat = R"({"Value":[[1,2],[3,4]],"Extra":[)";
    for (int i = 0; i < 20000; ++i)
        flat += "1,";
    flat += "1]}";
    const struct
    {
        // The third row reuses the tail of the flat text: the offset of 8 skips the characters
        // from the E of Extra to the opening bracket, so the list continues with its first "1,".
        // Its image array is written with blanks, unlike the one in the fourth row.
        std::string body;
        std::string message;
    } cases[] = {
        {R"({"Value":)" + deep, "imagearray: the JSON answer is nested deeper than an image"},
        {R"({"Value":[[1]],"Other":)" + deep + "}", "imagearray: the JSON answer is nested deeper than an image"},
        {R"({"Value": [ [1,2] , [3,4] ],"Extra":[)" + flat.substr(flat.find("Extra") + 8),
         "imagearray: the JSON answer holds more values than the sensor delivers"},
        {flat, "imagearray: the JSON answer holds more values than the sensor delivers"},
    };
    for (const auto& c : cases)
    {
        TFramePixels pixels;
        TAlpacaImage image;
        try
        {
            // The last argument is the number of samples the sensor delivers. The earlier calls
            // leave it out.
            DecodeJsonImage(c.body, 200, pixels, image, "imagearray", 4);
            ADD_FAILURE() << "no error for " << c.body.substr(0, 40);
        }
        catch (const EAlpacaError& e)
        {
            EXPECT_EQ(e.ErrorNumber, -3);
            EXPECT_EQ(e.what(), c.message) << c.body.substr(0, 40);
        }
    }
    // An image of the sensor's size still reads through both paths.
    TFramePixels pixels;
    TAlpacaImage image;
    DecodeJsonImage(R"({"Value":[[1,2],[3,4]]})", 200, pixels, image, "imagearray", 4);
    EXPECT_EQ(Samples(pixels, 4), (std::vector<uint16_t>{1, 3, 2, 4}));
    // The limit counts samples, planes included: 2 x 1 x 3 = 6.
    DecodeJsonImage(R"({"Rank":3,"Value":[ [[1,2,3]] , [[4,5,6]] ]})", 200, pixels, image, "imagearray", 6);
    EXPECT_EQ(Samples(pixels, 6), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
}

// A server that sends its answer one byte every 50 ms never runs into the socket's read
// time-out; the request's deadline as a whole ends it.
TEST(AlpacaHttp, TricklingServerMeetsTheRequestDeadline)
{
    test::TRawHttpResponder peer(test::TRawHttpResponder::TMode::Trickle);
    TAlpacaDevice device("127.0.0.1", peer.Port(), "camera", 0);
    // At 50 ms a byte, about eight bytes arrive within the 400 ms. Each of them would restart a
    // time-out that measures silence, so only a limit on the whole request can end this.
    device.SetTimeout(400);
    const auto start = std::chrono::steady_clock::now();
    TFramePixels pixels;
    TAlpacaImage image;
    try
    {
        device.ReadImageArray("imagearray", pixels, image);
        ADD_FAILURE() << "no error";
    }
    catch (const platform::ENetworkError& e)
    {
        EXPECT_THAT(e.what(), ::testing::EndsWith(": no complete answer within 400 ms"));
    }
    // A generous bound, so that a slow machine does not fail the test while an endless read still
    // does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A string in an image answer is bounded by what any other member may answer, before the answer
// is copied or parsed: 64 MB of text costs little more than the body itself.
TEST(AlpacaJsonImage, LongStringsAreRefusedBeforeTheyAreCopied)
{
    const std::string big(64u << 20, 'x');
    // The long string sits in the error message, in Value itself, and behind an escaped quote. In
    // the last body the string has passed 1000 characters when the quote comes, and taking it for
    // the end of the string would hide the length that follows. All three bodies exist before the
    // loop starts, so they are part of the baseline measured below.
    for (const std::string& body : {R"({"Value":[[1,2],[3,4]],"ErrorNumber":0,"ErrorMessage":")" + big + "\"}",
                                    R"({"Value":")" + big + R"(","ErrorNumber":0})",
                                    R"({"Value":[[1,2],[3,4]],"Note":")" + big.substr(0, 1000) + "\\\"" + big})
    {
        TFramePixels pixels;
        TAlpacaImage image;
        // The peak is reset before the baseline is read, so the difference covers what decoding
        // adds and not what building the bodies took.
        orvo::testing::ResetPeakResident();
        const int64_t before = orvo::testing::ResidentBytes();
        try
        {
            DecodeJsonImage(body, 200, pixels, image);
            ADD_FAILURE() << "no error";
        }
        catch (const EAlpacaError& e)
        {
            EXPECT_EQ(e.ErrorNumber, kAlpacaBadAnswer);
            // Cutting the message keeps the output short should an error quote the body; the
            // expected text is shorter than 80 characters and is still compared in full.
            EXPECT_EQ(std::string(e.what()).substr(0, 80), "imagearray: response is too large");
        }
        // One copy of the string would add 64 MB, so staying below 16 MB shows that none was made.
        EXPECT_LT(orvo::testing::PeakResidentBytes() - before, int64_t(16u << 20));
    }
    // Strings up to the bound, escapes included, still read.
    TFramePixels pixels;
    TAlpacaImage image;
    DecodeJsonImage(R"({"Value":[[1,2],[3,4]],"ErrorNumber":0,"ErrorMessage":"a \"quoted\" \\ text"})", 200, pixels,
                    image);
    EXPECT_EQ(image.Width, 2);
}

// The time-out is for silence, not for size: an image that takes several time-outs to arrive at
// a steady pace is read whole (4 MB at about 3 MB/s against 300 ms).
TEST(AlpacaHttp, SteadyLargeImageOutlastsTheTimeOut)
{
    const int32_t w = 1024, h = 2048;
    std::string data(size_t(w) * size_t(h) * 2, '\0');
    // Writes the low byte of each 16-bit sample and leaves the high byte 0, so the samples run
    // from 0 to 250 and repeat. As 251 does not divide the column height of 2048, neighbouring
    // columns differ: column 1 starts with 2048 % 251 = 40.
    for (size_t i = 0; i < data.size(); i += 2)
        data[i] = char(i / 2 % 251);
    test::TRawHttpResponder peer(test::TRawHttpResponder::TMode::Steady,
                                 test::MakeImageBytes(8, 2, w, h, 1, data, 0, 44, 1, 8), "application/imagebytes");
    TAlpacaDevice device("127.0.0.1", peer.Port(), "camera", 0);
    device.SetTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    TFramePixels pixels;
    TAlpacaImage image;
    device.ReadImageArray("imagearray", pixels, image);
    // Two full time-outs must have passed, or the transfer was too quick to show that it can
    // outlast one.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600)) << "not slow enough to show";
    EXPECT_EQ(image.Width, w);
    EXPECT_EQ(image.Height, h);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[size_t(w)], uint16_t(1 % 251)); // (x 0, y 1) was sent second: columns first
}

TEST_F(AlpacaClient, ReadImageArrayInBothForms)
{
    const std::vector<uint16_t> truth = {1, 2, 3, 4, 5, 6};
    std::string data;
    // Puts the row-by-row truth into transmission order: 1, 4, 2, 5, 3, 6.
    for (int32_t x = 0; x < 3; ++x)
        for (int32_t y = 0; y < 2; ++y)
            data += Bytes<uint16_t>({truth[size_t(y * 3 + x)]});
    // The final 8 declares 16-bit elements, which the check of ElementType below relies on.
    const std::string bytes = test::MakeImageBytes(8, 2, 3, 2, 1, data, 0, 44, 1, 8);
    fake.Set("camera", "imagearray", TFakeAnswer::Raw(bytes, "application/imagebytes"));
    TFramePixels pixels;
    TAlpacaImage image;
    device.ReadImageArray("imagearray", pixels, image);
    EXPECT_TRUE(image.Binary);
    // The count is that of the whole body, header included: 44 + 6 * 2 = 56 bytes.
    EXPECT_EQ(image.ResponseBytes, int64_t(bytes.size()));
    EXPECT_EQ(image.ElementType, TImageElementType::ietUInt16);
    EXPECT_EQ(Samples(pixels, 6), truth);
    // The request prefers the binary form and accepts JSON at a lower weight; the answer's content
    // type then decides which decoder runs.
    EXPECT_EQ(fake.Log().back().Accept, "application/imagebytes, application/json;q=0.5");

    const std::string text = test::MakeJsonImage(truth, 3, 2, 1);
    // The charset parameter after the media type must not keep the answer from being read as JSON.
    fake.Set("camera", "imagearray", TFakeAnswer::Raw(text, "application/json; charset=utf-8"));
    TFramePixels other;
    // The image record still holds the binary result, so Binary has to be written on this path too
    // and not just left alone.
    device.ReadImageArray("imagearray", other, image);
    EXPECT_FALSE(image.Binary);
    EXPECT_EQ(image.ResponseBytes, int64_t(text.size()));
    EXPECT_EQ(image.Width, 3);
    EXPECT_EQ(Samples(other, 6), truth);

    // The media type is written with capitals and must still select the binary decoder, which
    // takes the device's error from the header and its text from the data part.
    fake.Set("camera", "imagearray",
             TFakeAnswer::Raw(test::MakeImageBytes(8, 2, 2, 2, 1, "Not connected", 1031), "Application/ImageBytes"));
    try
    {
        device.ReadImageArray("imagearray", other, image);
        ADD_FAILURE() << "no error";
    }
    catch (const EAlpacaError& e)
    {
        EXPECT_EQ(e.ErrorNumber, 1031);
        EXPECT_STREQ(e.what(), "imagearray: Not connected (0x407)");
    }
}

} // namespace
} // namespace capture
