// The simulator's Alpaca server: the router's table (paths, envelope, transaction ids, control
// endpoints with a remote address handed in), the camera members and the image download in both
// forms, then the server on 127.0.0.1 with a port of the system's choosing, spoken to by a
// cpp-httplib client and by the device layer's own Alpaca camera, and stopped with a bounded wait.

#include "skysim/engine/SkySimServer.h"

#include "capture/devices/uAlpacaCamera.h"
#include "capture/devices/uAlpacaDevices.h"
#include "platform/os/Sockets.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <iostream>
#include <sstream>
#include <sys/socket.h>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;
using nlohmann::json;

// Gives each test a fresh simulator server on a hand-moved clock. Most tests pass requests
// straight to `Route`, which opens no socket; those that need a real connection replace `Server`
// by one on a free port and call `Start`. `Server` works on `Clock` and `State` by reference, as
// later changes to them show in its answers, so it is declared last and destroyed first.
struct SkySimServerRoute : ::testing::Test
{
    ot::TTempDir Temp;
    // Members are initialised in the order they are declared, so `Temp` must stand above this
    // line, and the variable must be set before `SetUp` makes the server.
    ot::TScopedEnv Config{"ORVO_CONFIG_DIR", (Temp / "config").c_str()};
    capture::TManualSimClock Clock;
    TSimSkyState State;
    std::unique_ptr<TSkySimServer> Server;

    // The size set here is the base of the numbers in the tests: 96 x 64 samples of 2 bytes are
    // 12288 bytes, and an image download with its 44 header bytes is 12332.
    void SetUp() override
    {
        State.SensorWidth = 96;
        State.SensorHeight = 64;
        Server = std::make_unique<TSkySimServer>(32245, "127.0.0.1", Clock, State);
    }
    // Builds a request as the HTTP layer would hand it over and runs it through the router on the
    // calling thread. `remote` stands for the client's address, so a test can pose as another
    // machine without a network.
    TAlpacaResponse Call(const std::string& method, const std::string& path, const std::string& query = "",
                         const std::string& body = "", const std::string& accept = "",
                         const std::string& remote = "127.0.0.1")
    {
        TAlpacaRequest r;
        r.Method = method;
        r.Path = path;
        r.Query = query;
        r.Body = body;
        // The form type is set only together with a body, so a request without one looks like a
        // plain GET.
        r.ContentType = body.empty() ? "" : "application/x-www-form-urlencoded";
        r.Accept = accept;
        r.RemoteAddress = remote;
        TAlpacaResponse answer = Server->Route(r);
        // For a streamed image this runs the whole stream at once, so callers can read `Body` for
        // every kind of answer. A test that must act while the image is being written has to call
        // `Route` itself.
        answer.Body = answer.WholeBody(); // an image answer is written by its stream
        return answer;
    }
    // Parameters go into the query here and into the body in `Put`. Status 200 is expected even
    // when the device refuses, because an Alpaca error is told by `ErrorNumber` in the JSON. The
    // check is an EXPECT since the ASSERT macros need a function that returns void; an answer that
    // is not JSON makes `parse` throw, which fails the test.
    json Get(const std::string& member, const std::string& query = "")
    {
        const TAlpacaResponse r = Call("GET", "/api/v1/camera/0/" + member, query);
        EXPECT_EQ(r.Status, 200) << member;
        return json::parse(r.Body);
    }
    json Put(const std::string& member, const std::string& body)
    {
        const TAlpacaResponse r = Call("PUT", "/api/v1/camera/0/" + member, "", body);
        EXPECT_EQ(r.Status, 200) << member;
        return json::parse(r.Body);
    }
};

TEST_F(SkySimServerRoute, PathsAndEnvelope)
{
    struct TCase
    {
        // `body` doubles as the switch between the two kinds of answer: a text means that the
        // router refused the path in plain text, an empty one that only the status is checked.
        const char* path;
        int32_t status;
        const char* body; // text answers; empty for JSON
    };
    // A path is taken in any letter case and with a query still attached. A known device type with
    // an unknown number, an unknown type and a number that is no number all get the same 404 text,
    // while a path that does not have the full form is an unknown request and is quoted whole.
    const TCase cases[] = {
        {"/API/V1/Camera/0/Connected", 200, ""},
        {"/api/v1/camera/0/connected?x=1", 200, ""},
        {"/api/v1/camera/1/connected", 404, "unknown device camera/1"},
        {"/api/v1/dome/0/connected", 404, "unknown device dome/0"},
        {"/api/v1/camera/x/connected", 404, "unknown device camera/x"},
        {"/api/v1/camera/0", 404, "unknown request /api/v1/camera/0"},
        {"/api/v2/camera/0/connected", 404, "unknown request /api/v2/camera/0/connected"},
        {"/nothing", 404, "unknown request /nothing"},
        {"/management/v9/x", 404, "unknown management request"},
    };
    for (const TCase& c : cases)
    {
        const TAlpacaResponse r = Call("GET", c.path);
        EXPECT_EQ(r.Status, c.status) << c.path;
        // True when the text has at least one character, so the JSON answers skip the comparison.
        if (*c.body)
        {
            EXPECT_EQ(r.Body, c.body) << c.path;
            EXPECT_EQ(r.ContentType, "text/plain");
        }
    }
    // Management answers and consecutive server ids; the status endpoint takes none.
    json a = json::parse(Call("GET", "/management/apiversions", "ClientTransactionID=9").Body);
    EXPECT_EQ(a["Value"], json::array({1}));
    EXPECT_EQ(a["ClientTransactionID"], 9);
    // The first id is read and not assumed, because the requests of the loop above came before it.
    // The later checks count from here: the device list gets first + 1, the description first + 2
    // and the camera's name first + 3, while the status request in between uses up none. A new
    // request added among them shifts these numbers.
    const uint32_t first = a["ServerTransactionID"];
    json s = json::parse(Call("GET", "/orvoskysim/status").Body);
    EXPECT_EQ(s["Server"], "OrvoSkySim");
    EXPECT_EQ(s["Connected"], false);
    json d = json::parse(Call("GET", "/management/v1/configureddevices").Body);
    EXPECT_EQ(d["ServerTransactionID"], first + 1);
    EXPECT_EQ(d["Value"].size(), 4u);
    EXPECT_EQ(d["Value"][1]["DeviceType"], "Telescope");
    json desc = json::parse(Call("GET", "/management/v1/description").Body);
    EXPECT_EQ(desc["Value"]["ServerName"], "OrvoSkySim");
    EXPECT_EQ(Get("name")["ServerTransactionID"], first + 3);

    // A GET that fails and a PUT answer carry no Value; an Alpaca error keeps status 200.
    json g = Get("gain");
    EXPECT_EQ(g["ErrorNumber"], 1031);
    EXPECT_EQ(g["ErrorMessage"], "the device is not connected");
    // `contains` is used since a plain lookup with `[]` on a non-const JSON object would add the
    // missing key and so hide the difference.
    EXPECT_FALSE(g.contains("Value"));
    EXPECT_EQ(Get("nosuchmember")["ErrorNumber"], 1031); // not connected comes first
    json p = Put("connected", "Connected=true&ClientTransactionID=4294967295");
    EXPECT_FALSE(p.contains("Value"));
    EXPECT_EQ(p["ErrorNumber"], 0);
    // 4294967295 is the largest unsigned 32-bit number; an id kept in a signed 32-bit integer
    // would come back as -1.
    EXPECT_EQ(p["ClientTransactionID"], 4294967295u);
    json unknown = Get("nosuchmember");
    // The same member gave 1031 before the connect and gives 1024 now, so a client learns that a
    // member is unknown only once it is connected.
    EXPECT_EQ(unknown["ErrorNumber"], 1024);
    EXPECT_EQ(unknown["ErrorMessage"], "nosuchmember is not implemented");
    // The mount's members need the client's own connect.
    EXPECT_EQ(json::parse(Call("PUT", "/api/v1/telescope/0/tracking", "", "Tracking=true").Body)["ErrorNumber"], 1031);
    // The interface version is answered although no client has connected to the focuser or the
    // wheel. The telescope is still not connected either, while the camera is: connecting one
    // device does not connect the others.
    EXPECT_EQ(json::parse(Call("GET", "/api/v1/focuser/0/interfaceversion").Body)["Value"], 3);
    EXPECT_EQ(json::parse(Call("GET", "/api/v1/filterwheel/0/interfaceversion").Body)["Value"], 2);
    EXPECT_EQ(json::parse(Call("GET", "/api/v1/telescope/0/connected").Body)["Value"], false);
    // Parameter names in any case; the query wins over the body.
    EXPECT_EQ(json::parse(Call("GET", "/api/v1/camera/0/connected", "clienttransactionid=5", "ClientTransactionID=6")
                              .Body)["ClientTransactionID"],
              5);
}

TEST_F(SkySimServerRoute, ControlEndpoints)
{
    // Only the address differs from the accepted requests below. The refusal must leave no trace,
    // hence the check of `QuitRequested` after two tries.
    EXPECT_EQ(Call("GET", "/orvoskysim/quit", "", "", "", "192.168.1.5").Status, 403);
    EXPECT_EQ(Call("GET", "/orvoskysim/quit", "", "", "", "192.168.1.5").Body, "{\"Value\":false}");
    EXPECT_FALSE(Server->QuitRequested());
    EXPECT_EQ(Call("GET", "/orvoskysim/setup").Body, "{\"Value\":true}");
    Call("GET", "/orvoskysim/minimize"); // a setup request is pending: it stays
    // Taking a request also clears it, so the second call gives 0. The value 1 means setup, and it
    // proves that the minimize sent after it did not take its place.
    EXPECT_EQ(Server->TakeUiRequest(), 1);
    EXPECT_EQ(Server->TakeUiRequest(), 0);
    Call("GET", "/orvoskysim/minimize", "", "", "", "::1");
    Call("GET", "/orvoskysim/setup"); // replaces the minimize request
    EXPECT_EQ(Server->TakeUiRequest(), 1);
    // This is how an IPv4 loopback client appears on an IPv6 socket; it has to count as local just
    // like 127.0.0.1.
    Call("GET", "/orvoskysim/quit", "", "", "", "::ffff:127.0.0.1");
    EXPECT_TRUE(Server->QuitRequested());
}

TEST_F(SkySimServerRoute, CameraMembersAndImages)
{
    Put("connected", "Connected=true");
    EXPECT_EQ(Get("cameraxsize")["Value"], 96);
    EXPECT_EQ(Get("sensortype")["Value"], 0);
    EXPECT_EQ(Get("readoutmodes")["Value"], json::array({"Normal", "Fast"}));
    // Binning is kept equal on both axes, so setting x also changes y, and the frame follows: 96 /
    // 2 = 48 columns. The refused value 5 below changes nothing that the following steps rely on.
    EXPECT_EQ(Put("binx", "BinX=2")["ErrorNumber"], 0);
    EXPECT_EQ(Get("biny")["Value"], 2);
    EXPECT_EQ(Get("numx")["Value"], 48);
    EXPECT_EQ(Put("binx", "BinX=5")["ErrorMessage"], "binning out of range");
    // At binning 2 the sensor is 48 columns wide. A start of 10 with a width of 48 would end at
    // column 58, so the start goes back to 0 and the width wins.
    Put("startx", "StartX=10");
    Put("numx", "NumX=48");
    EXPECT_EQ(Get("startx")["Value"], 0); // moved back so that the width fits
    // Back to the unbinned frame; the sizes of 96 x 64 checked further down depend on it.
    Put("binx", "BinX=1");
    EXPECT_EQ(Put("gain", "Gain=abc")["ErrorMessage"], "invalid value of Gain: abc");
    // A missing parameter, then values on both sides of the range. A tiny positive duration is
    // refused, although exactly 0 is taken in other tests. None of these requests may start an
    // exposure, or the check for "no image is ready" below would fail.
    EXPECT_EQ(Put("startexposure", "Light=true")["ErrorMessage"], "missing parameter Duration");
    EXPECT_EQ(Put("startexposure", "Duration=-1&Light=true")["ErrorMessage"], "exposure out of range");
    EXPECT_EQ(Put("startexposure", "Duration=0.00001&Light=true")["ErrorMessage"], "exposure out of range");
    EXPECT_EQ(Put("startexposure", "Duration=601&Light=true")["ErrorMessage"], "exposure out of range");

    // No image yet: the error forms of both answers.
    TAlpacaResponse bytes =
        Call("GET", "/api/v1/camera/0/imagearray", "ClientTransactionID=3", "", "application/imagebytes");
    // An error in the binary form is the same 44-byte header, eleven 32-bit words, followed by the
    // message as text: "no image is ready" has 17 characters, so 61 bytes in all.
    ASSERT_EQ(bytes.Body.size(), 44u + 17u);
    uint32_t header[11];
    std::memcpy(header, bytes.Body.data(), 44);
    // In Alpaca's ImageBytes layout the words are the metadata version, the error number, the
    // client's transaction id and the server's, then the start of the data, two element types, the
    // rank and three dimensions.
    EXPECT_EQ(header[0], 1u);
    EXPECT_EQ(header[1], 1035u);
    EXPECT_EQ(header[2], 3u);
    // With an error there is no image to describe, so the types, the rank and the dimensions are
    // zero. Word 4, the start of the data, is left out of the check.
    for (int k = 5; k < 11; ++k)
        EXPECT_EQ(header[k], 0u);
    EXPECT_EQ(bytes.Body.substr(44), "no image is ready");
    // Without the `Accept` text the same request is answered in JSON, and the same error number
    // must appear there.
    json jsonError = json::parse(Call("GET", "/api/v1/camera/0/imagearray").Body);
    EXPECT_EQ(jsonError["ErrorNumber"], 1035);

    // The progress follows the clock alone: 1000 ms of 2 s is 50 percent. The second step is 1001
    // ms, so the exposure is over by one millisecond and the test does not hang on how the exact
    // end is treated.
    Put("startexposure", "Duration=2&Light=true");
    EXPECT_EQ(Get("percentcompleted")["Value"], 0);
    Clock.Advance(1000);
    EXPECT_EQ(Get("percentcompleted")["Value"], 50);
    Clock.Advance(1001);
    EXPECT_EQ(Get("imageready")["Value"], true);
    EXPECT_EQ(Get("percentcompleted")["Value"], 100);
    const std::string start = Get("lastexposurestarttime")["Value"];
    // Date, T and time with milliseconds take 10 + 1 + 12 = 23 characters. There is no Z at the
    // end, unlike the mount's `utcdate`, which has 24.
    EXPECT_EQ(start.size(), 23u);
    EXPECT_EQ(start[10], 'T');

    bytes = Call("GET", "/api/v1/camera/0/imagearray", "", "", "application/imagebytes");
    std::memcpy(header, bytes.Body.data(), 44);
    EXPECT_EQ(header[1], 0u);
    // Word 5 is the type the client should present, a 32-bit integer, and word 6 the type actually
    // sent, an unsigned 16-bit integer. That is why the body below has two bytes for each sample.
    EXPECT_EQ(header[5], 2u);
    EXPECT_EQ(header[6], 8u);
    EXPECT_EQ(header[8], 96u);
    EXPECT_EQ(header[9], 64u);
    ASSERT_EQ(bytes.Body.size(), 44u + 96u * 64u * 2u);
    // Downloading again must give the same picture: only the server's transaction id moves on by
    // one, and every byte after the header stays as it was.
    const TAlpacaResponse again = Call("GET", "/api/v1/camera/0/imagearray", "", "", "application/imagebytes");
    uint32_t header2[11];
    std::memcpy(header2, again.Body.data(), 44);
    EXPECT_EQ(header2[3], header[3] + 1);
    EXPECT_EQ(again.Body.substr(44), bytes.Body.substr(44));
    // The JSON form: the same samples, column after column.
    const json image = json::parse(Call("GET", "/api/v1/camera/0/imagearray").Body);
    ASSERT_EQ(image["Value"].size(), 96u);
    uint64_t ms = 0;
    int32_t seq = 0;
    capture::TQVFrame served;
    ASSERT_TRUE(Server->TakeServedFrame(ms, seq, served));
    // Three downloads, two binary and one in JSON, have gone out by now, yet the number is 1: it
    // counts served frames and not downloads.
    EXPECT_EQ(seq, 1);
    // The edges and one inner point are enough to catch swapped axes. The download runs column
    // after column, the frame row after row: for x = 17 and y = 31 the sample lies at byte 44 +
    // (17 * 64 + 31) * 2 = 2282 of the answer and at index 31 * 96 + 17 = 2993 of the frame.
    for (int32_t x : {0, 17, 95})
        for (int32_t y : {0, 31, 63})
        {
            uint16_t sample = 0;
            // Copied byte by byte because the text buffer holds no real `uint16_t` objects to
            // point at.
            std::memcpy(&sample, bytes.Body.data() + 44 + (size_t(x) * 64 + size_t(y)) * 2, 2);
            EXPECT_EQ(sample, served.Pixels[size_t(y) * 96 + size_t(x)]);
            EXPECT_EQ(image["Value"][size_t(x)][size_t(y)], sample);
        }
    // `ms` and `seq` still carry what the first call filled in, so the same frame is not handed
    // out twice.
    EXPECT_FALSE(Server->TakeServedFrame(ms, seq, served));
}

// Values no device can take and texts that are not UTF-8: every answer is valid JSON in UTF-8
// with the Alpaca error number; nothing reaches the device.
TEST_F(SkySimServerRoute, BadValuesGetAlpacaErrors)
{
    Put("connected", "Connected=true");
    for (const char* d : {"telescope", "focuser", "filterwheel"})
        Call("PUT", std::string("/api/v1/") + d + "/0/connected", "", "Connected=true");
    // Unparked so that a refusal below can come only from the values and not from the state of the
    // mount.
    Server->SimMount().Unpark();
    struct TCase
    {
        const char* Path;
        const char* Params;
        int32_t Error;
        const char* Message;
    };
    // A byte that is not valid UTF-8 is replaced by U+FFFD, written EF BF BD. FF FE gives two of
    // them; C3 A9 is a whole character and stays, while the C3 after it lacks its second byte; ED
    // A0 80 encodes a surrogate, which UTF-8 forbids, and gives three. The number 1e308 is a valid
    // double, so it passes the parsing as such and must be stopped by the integer conversion or by
    // the device's range. Right ascension ends below 24, so 24 itself is refused.
    const TCase cases[] = {
        {"camera/0/gain", "Gain=%FF%FE", 1025, "invalid value of Gain: \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"camera/0/gain", "Gain=%C3%A9%C3", 1025, "invalid value of Gain: \xC3\xA9\xEF\xBF\xBD"},
        {"camera/0/gain", "Gain=%ED%A0%80", 1025, "invalid value of Gain: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"camera/0/gain", "Gain=1e308", 1025, "invalid value of Gain: 1e308"},
        {"camera/0/startexposure", "Duration=1e308&Light=true", 1025, "exposure out of range"},
        {"camera/0/setccdtemperature", "SetCCDTemperature=1e308", 1025, "set-point out of range"},
        {"camera/0/setccdtemperature", "SetCCDTemperature=-1e308", 1025, "set-point out of range"},
        {"telescope/0/slewtocoordinatesasync", "RightAscension=1e308&Declination=0", 1025, "coordinates out of range"},
        {"telescope/0/slewtocoordinates", "RightAscension=1&Declination=1e308", 1025, "coordinates out of range"},
        {"telescope/0/synctocoordinates", "RightAscension=-1&Declination=10", 1025, "coordinates out of range"},
        {"telescope/0/synctocoordinates", "RightAscension=24&Declination=10", 1025, "coordinates out of range"},
        {"telescope/0/pulseguide", "Direction=0&Duration=1e308", 1025, "invalid value of Duration: 1e308"},
        {"focuser/0/move", "Position=1e308", 1025, "invalid value of Position: 1e308"},
        {"filterwheel/0/position", "Position=1e308", 1025, "invalid value of Position: 1e308"},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.Path) + " " + c.Params);
        const TAlpacaResponse r = Call("PUT", std::string("/api/v1/") + c.Path, "", c.Params);
        EXPECT_EQ(r.Status, 200);
        // The last argument turns exceptions off, so bad text gives a discarded value and the test
        // can print the body. The ASSERT below keeps such a value from being indexed.
        const json j = json::parse(r.Body, nullptr, false); // refuses text that is not UTF-8
        ASSERT_FALSE(j.is_discarded()) << r.Body;
        EXPECT_EQ(j["ErrorNumber"], c.Error);
        EXPECT_EQ(j["ErrorMessage"], c.Message);
    }
    // The two refused set-points must not have been stored on the way to the error.
    EXPECT_EQ(Get("setccdtemperature")["Value"], -10); // the set-point as it was
    const json dec = json::parse(Call("GET", "/api/v1/telescope/0/slewing").Body);
    EXPECT_EQ(dec["Value"], false); // no slew was started
    // The limits themselves are values a device takes.
    EXPECT_EQ(Put("setccdtemperature", "SetCCDTemperature=-273.15")["ErrorNumber"], 0);
    // Right ascension 0 and declination -90 are the closed ends of their ranges, in contrast to
    // the refused 24 above.
    EXPECT_EQ(json::parse(Call("PUT", "/api/v1/telescope/0/synctocoordinates", "", "RightAscension=0&Declination=-90")
                              .Body)["ErrorNumber"],
              0);
    // Unknown device numbers, also beyond 32 bits, are the router's 404.
    for (const char* number : {"1", "-1", "4294967296", "99999999999999999999"})
        EXPECT_EQ(Call("GET", std::string("/api/v1/camera/") + number + "/connected").Status, 404) << number;
}

TEST_F(SkySimServerRoute, ColourChangeWaitsForTheNextConnect)
{
    // The sensor type answers 2 for a colour camera and 0 for a mono one. A change made while a
    // client is connected is held back, because the client has already read the type and would
    // misread the next frames.
    Server->SetCameraColor(true); // not connected: at once
    EXPECT_FALSE(Server->ColorChangePending());
    Put("connected", "Connected=true");
    EXPECT_EQ(Get("sensortype")["Value"], 2);
    Server->SetCameraColor(false); // connected: waits
    EXPECT_TRUE(Server->ColorChangePending());
    EXPECT_EQ(Get("sensortype")["Value"], 2);
    // Only the client's own disconnect and connect puts the waiting change into effect;
    // `ColorChangePending` then falls back to false without another call to `SetCameraColor`.
    Put("connected", "Connected=false");
    Put("connected", "Connected=true");
    EXPECT_FALSE(Server->ColorChangePending());
    EXPECT_EQ(Get("sensortype")["Value"], 0);
}

// While a frame renders (held open by a latch in the star source) the other devices answer and
// camera requests wait; the rendering request leaves with its answer as it entered.
class TLatchSource : public TSkyStarSource
{
public:
    // Each promise is a one-way signal between two threads: the rendering thread fulfils
    // `Entered`, the test fulfils `Release`. Both work once only, so the source serves a single
    // query; a second one would make `set_value` throw.
    std::promise<void> Entered, Release;
    bool IsReady() const override { return true; }
    int32_t QueryStars(TOrvoDbStars& stars, double, double, double, double) override
    {
        // Signalled before the wait, so the test knows that the render is under way and stands
        // still inside it.
        Entered.set_value();
        Release.get_future().wait();
        // The list is emptied and the query marked complete, so the frame is finished without
        // stars and nothing is left to ask for.
        stars.clear();
        Complete_ = true;
        return 0;
    }
};

TEST_F(SkySimServerRoute, OtherDevicesAnswerWhileAFrameRenders)
{
    Put("connected", "Connected=true");
    PublishRealPointing(State, Clock, false, false, 1.0, 40.0, 50, 15);
    auto source = std::make_unique<TLatchSource>();
    // The plain pointer is taken before the move, as `source` is empty afterwards. From then on
    // the camera owns the object, and `latch` is good only while it keeps this source.
    TLatchSource* latch = source.get();
    State.SetStarSource(2, "latch");
    // The key handed over with the source is made of the number and the text just set in `State`,
    // joined by a bar.
    Server->Camera().SetStarSourceForTest(std::move(source), "2|latch");
    // With a duration of 0 the image is ready without moving the clock. The star query is made by
    // the download and not by this request; otherwise this thread would wait here for a release
    // that only it can give.
    Put("startexposure", "Duration=0&Light=true");
    auto download =
        std::async(std::launch::async,
                   [&] { return Call("GET", "/api/v1/camera/0/imagearray", "", "", "application/imagebytes"); });
    // The steps below make sense only once the render has reached the latch, so the test waits for
    // the signal and does not rely on a delay.
    ASSERT_EQ(latch->Entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The mount answers at once; a camera request waits for the frame.
    EXPECT_EQ(json::parse(Call("GET", "/api/v1/telescope/0/name").Body)["Value"], "OrvoSkySim Mount");
    // The request runs on its own thread because it has to block. A time-out after 100 ms is the
    // wanted result here: the camera's answer is held back by the render.
    auto camera = std::async(std::launch::async, [&] { return Get("gain"); });
    EXPECT_EQ(camera.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Lets the render end. The download must then finish with the full 12332 bytes, and the
    // waiting camera request gets its normal answer.
    latch->Release.set_value();
    ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(download.get().Body.size(), 44u + 96u * 64u * 2u);
    ASSERT_EQ(camera.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(camera.get()["Value"], 100);
    // The lock is free again.
    EXPECT_TRUE(Server->TryLock());
    // A successful `TryLock` has taken the lock, so it must be given back before the fixture ends.
    Server->Unlock();
}

// On 127.0.0.1: a cpp-httplib client, the device layer's Alpaca camera, a second server on the
// same port, and Stop within a bounded time.
TEST_F(SkySimServerRoute, OverTheLoopback)
{
    const auto port = uint16_t(platform::FreeLoopbackPort());
    // Real sockets need real time, hence the system clock in place of the manual one. The
    // fixture's first server was never started, so replacing it closes no connection.
    Server = std::make_unique<TSkySimServer>(port, "127.0.0.1", capture::SystemSimClock(), State);
    ASSERT_TRUE(Server->Start()) << Server->LastError();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    auto r = client.Get("/management/apiversions?ClientTransactionID=12");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The server ends the connection after each answer; the client opens a new one for its next
    // request.
    EXPECT_EQ(r->get_header_value("Connection"), "close");
    EXPECT_EQ(json::parse(r->body)["ClientTransactionID"], 12);
    r = client.Put("/api/v1/camera/0/connected", "Connected=true&ClientTransactionID=13",
                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["ErrorNumber"], 0);
    // Exactly the two requests sent so far. Anything added above has to be counted here.
    EXPECT_EQ(Server->RequestCount(), 2);

    // A second server on the same port fails with the port named.
    TSkySimServer second(port, "127.0.0.1", capture::SystemSimClock(), State);
    EXPECT_FALSE(second.Start());
    // The message names the port, so the user can tell which one is taken.
    EXPECT_EQ(second.LastError(), "port " + std::to_string(port) + " is already used (another OrvoSkySim?)");

    // The device layer's Alpaca camera takes an exposure from this server.
    client.Put("/api/v1/camera/0/connected", "Connected=false", "application/x-www-form-urlencoded");
    {
        // The inner block ends the camera's life before the later clients connect.
        capture::TAlpacaCamera camera("127.0.0.1", port, 0);
        camera.Connect();
        EXPECT_EQ(camera.Info.CameraXSize, 96);
        camera.StartExposure(0.05, true);
        // The wait is limited by the steady clock, which does not jump when the system time is
        // set. If the image never comes, the loop still ends and the read below shows the failure.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!camera.ImageReady() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        capture::TQVFrame frame;
        camera.ReadImage(frame);
        EXPECT_EQ(frame.Width, 96);
        EXPECT_EQ(frame.Height, 64);
        camera.Disconnect();
    }

    // A second start's requests to the running one.
    EXPECT_TRUE(PingRunningInstance(port));
    EXPECT_TRUE(SendControlRequest(port, "setup"));
    // The request sent over the network arrives in the same place as one routed directly, where 1
    // stands for setup.
    EXPECT_EQ(Server->TakeUiRequest(), 1);
    EXPECT_FALSE(SendControlRequest(port, "nothing"));
    // A port that was just found free has no listener, so both helpers must report failure and not
    // wait for an answer.
    const auto silent = uint16_t(platform::FreeLoopbackPort());
    EXPECT_FALSE(PingRunningInstance(silent));
    EXPECT_FALSE(SendControlRequest(silent, "quit"));

    // An independent client: Python's http.client.
    client.Put("/api/v1/camera/0/connected", "Connected=false", "application/x-www-form-urlencoded");
    const ot::TToolResult py =
        ot::RunTool({ot::Python(), ot::SourcePath("skysim/engine/tests/alpaca_client.py"), std::to_string(port)});
    ASSERT_EQ(py.ExitCode, 0) << py.Output;
    std::vector<std::string> lines;
    std::istringstream pyOut(py.Output);
    for (std::string line; std::getline(pyOut, line);)
        lines.push_back(line);
    // One line for each answer of the script. The count is an ASSERT because the lines are indexed
    // without a further check.
    ASSERT_EQ(lines.size(), 6u) << py.Output;
    for (const std::string& line : lines)
        EXPECT_NE(line.find(" close "), std::string::npos) << line;
    // A line starts with the status and the connection header, so the JSON is everything from the
    // first brace on.
    const auto body = [&](size_t i) { return json::parse(lines[i].substr(lines[i].find('{'))); };
    EXPECT_EQ(body(0)["ClientTransactionID"], 21);
    EXPECT_EQ(body(1)["ClientTransactionID"], 22);
    EXPECT_EQ(body(1)["ErrorNumber"], 0);
    EXPECT_EQ(body(2)["Value"], 100);
    // The script's requests follow each other with no other client in between, so the two ids must
    // be neighbours.
    EXPECT_EQ(body(2)["ServerTransactionID"], uint32_t(body(1)["ServerTransactionID"]) + 1);
    EXPECT_EQ(body(3)["ErrorNumber"], 1024);
    EXPECT_EQ(lines[4], "404 close unknown device camera/7");
    EXPECT_EQ(body(5)["Server"], "OrvoSkySim");

    // Run on another thread so that the time can be measured. Five seconds is the limit for ending
    // all connections.
    auto stopped = std::async(std::launch::async, [&] { Server->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(Server->Running());
    EXPECT_TRUE(Server->Start()) << Server->LastError(); // the lock file was released
    Server->Stop();
}

// Clients that half-close after their request, or keep writing after it, hold no connection
// thread: the connection ends within the 5 s the server allows after an answer and other clients
// are served meanwhile. Both get their whole answer.
TEST_F(SkySimServerRoute, ClientsThatHalfCloseOrKeepSending)
{
    const auto port = uint16_t(platform::FreeLoopbackPort());
    Server = std::make_unique<TSkySimServer>(port, "127.0.0.1", capture::SystemSimClock(), State);
    ASSERT_TRUE(Server->Start()) << Server->LastError();
    // The empty line at the end completes the head, so the server can answer at once and whatever
    // a client does afterwards must not change that answer.
    const std::string request = "GET /management/apiversions?ClientTransactionID=5 HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const bool halfClose : {true, false})
    {
        std::string error;
        auto socket = platform::TTcpSocket::Connect("127.0.0.1", port, 2000, error);
        ASSERT_TRUE(socket) << error;
        // The short time-out lets `Read` come back quickly with a retry code, so the loop can keep
        // writing and watch its own limit.
        socket->SetTimeouts(20, 1000);
        ASSERT_EQ(socket->Write(request.data(), request.size()), int64_t(request.size()));
        // Closes only the sending side: the server sees the end of the client's data, while the
        // answer can still be read.
        if (halfClose)
            ::shutdown(socket->Handle(), SHUT_WR);
        std::string answer;
        bool ended = false;
        const std::string junk(1024, 'x');
        const auto start = std::chrono::steady_clock::now();
        // The server ends a silent connection after its read time-out (5 s); the bounds leave room
        // for a loaded machine.
        while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        {
            char buffer[4096];
            const int64_t n = socket->Read(buffer, sizeof buffer);
            // Three results of a read: data is collected; 0 means that the server closed the
            // connection; an error ends the loop too, unless it is a retry code, which only says
            // that nothing has come yet.
            if (n > 0)
                answer.append(buffer, size_t(n));
            else if (n == 0 || !platform::TTcpSocket::IsRetryCode(platform::TTcpSocket::ErrorCode(n)))
                ended = true;
            // The second client sends 1 KB more on every pass. A failing write is as good a sign
            // of the closed connection as the end of reading.
            if (!halfClose && !ended && socket->Write(junk.data(), junk.size()) < 0)
                ended = true;
        }
        EXPECT_TRUE(ended) << "half-close " << halfClose;
        // Tighter than the 20 s of the loop, so a connection that ends only just before the loop
        // gives up still fails.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        const size_t bodyAt = answer.find("\r\n\r\n");
        ASSERT_NE(bodyAt, std::string::npos) << answer;
        // With a start position of 0, `rfind` finds the text only at the very beginning, which
        // makes it a test of the prefix.
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        EXPECT_EQ(json::parse(answer.substr(bodyAt + 4))["ClientTransactionID"], 5);
        EXPECT_TRUE(PingRunningInstance(port));
    }
    auto stopped = std::async(std::launch::async, [&] { Server->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Reads one answer on a raw connection: until the head and the body it announces are in, the
// server closes, or `limit` passes. Empty when nothing came.
std::string ReadAnswer(platform::TTcpSocket& socket, std::chrono::milliseconds limit)
{
    // A read waits only briefly, so `limit` is looked at often even when the server stays silent.
    socket.SetTimeouts(50, 1000);
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until)
    {
        const size_t headEnd = answer.find("\r\n\r\n");
        const size_t lengthAt = answer.find("Content-Length: ");
        // The answer is whole when it holds the head, the 4 bytes of the empty line and the
        // announced body; 16 is the length of "Content-Length: ", and `stoull` stops at the end of
        // the digits. An answer without that header, such as a 100 Continue, is read until the
        // server closes or the limit passes.
        if (headEnd != std::string::npos && lengthAt != std::string::npos &&
            answer.size() >= headEnd + 4 + std::stoull(answer.substr(lengthAt + 16)))
            break;
        char buffer[4096];
        const int64_t n = socket.Read(buffer, sizeof buffer);
        if (n > 0)
            answer.append(buffer, size_t(n));
        else if (n == 0 || !platform::TTcpSocket::IsRetryCode(platform::TTcpSocket::ErrorCode(n)))
            break;
    }
    return answer;
}

// Hostile and slow clients on 127.0.0.1, with a short request deadline: seventy clients that
// trickle their requests a byte at a time do not shut out a well-behaved one and are closed once
// their deadline has passed; a body or a header beyond the bounds is refused at once, unread.
TEST_F(SkySimServerRoute, SlowAndOversizedRequests)
{
    const auto port = uint16_t(platform::FreeLoopbackPort());
    Server = std::make_unique<TSkySimServer>(port, "127.0.0.1", capture::SystemSimClock(), State);
    THttpLimits limits;
    // Far shorter than the waits of the test, so the trickling clients run out of time soon. The
    // limits are set before `Start`, when no connection can be using them yet.
    limits.RequestDeadline = std::chrono::milliseconds(400);
    Server->SetHttpLimits(limits);
    ASSERT_TRUE(Server->Start()) << Server->LastError();

    std::vector<std::unique_ptr<platform::TTcpSocket>> slow;
    for (int k = 0; k < 70; ++k)
    {
        std::string error;
        slow.push_back(platform::TTcpSocket::Connect("127.0.0.1", port, 2000, error));
        ASSERT_TRUE(slow.back()) << error;
        slow.back()->SetTimeouts(10, 1000);
        // A single letter is the start of a request that never gets complete. The socket stays
        // open and holds its place at the server.
        ASSERT_EQ(slow.back()->Write("G", 1), 1);
    }
    // Asked while all seventy connections have sent their first byte, so it fails if they use up
    // what the server has for its clients.
    EXPECT_TRUE(PingRunningInstance(port)); // its own time-outs are 1.5 s
    // Every trickling client is closed by the server: a read ends, or a write fails.
    size_t closed = 0;
    // Marks the clients already counted, so that none is counted twice or read again after its
    // end.
    std::vector<bool> ended(slow.size(), false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (closed < slow.size() && std::chrono::steady_clock::now() < until)
        for (size_t k = 0; k < slow.size(); ++k)
        {
            if (ended[k])
                continue;
            char byte = 0;
            const int64_t n = slow[k]->Read(&byte, 1);
            // The read is judged first, and only a connection that still seems open gets another
            // byte. That write has two uses: it keeps the client trickling, which must not extend
            // its deadline, and it fails once the server has closed.
            const bool gone = n == 0 || (n < 0 && !platform::TTcpSocket::IsRetryCode(platform::TTcpSocket::ErrorCode(n))) ||
                              slow[k]->Write("E", 1) < 0;
            if (gone)
            {
                ended[k] = true;
                ++closed;
            }
        }
    EXPECT_EQ(closed, slow.size());
    slow.clear();

    struct TCase
    {
        // A `std::string`, since one request is put together at run time and the length is needed
        // for the write.
        std::string Request;
        const char* Status;
    };
    // The first case announces 2000000000 bytes but sends 14, so a server that waited for the body
    // would not answer in time. The others are a header of 20000 characters, a chunked body
    // without a length and a first line that is no request. The last client holds its 14-byte body
    // back until it is told to go on, so the interim answer must come before any of the body.
    const TCase cases[] = {
        {"PUT /api/v1/camera/0/connected HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 2000000000\r\n\r\nConnected=true",
         "HTTP/1.1 413"},
        {"GET /management/apiversions HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
        {"PUT /api/v1/camera/0/connected HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411"},
        {"NONSENSE\r\n\r\n", "HTTP/1.1 400"},
        {"PUT /api/v1/camera/0/connected HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 14\r\nExpect: 100-continue\r\n\r\n",
         "HTTP/1.1 100 Continue"},
    };
    for (const TCase& c : cases)
    {
        std::string error;
        auto socket = platform::TTcpSocket::Connect("127.0.0.1", port, 2000, error);
        ASSERT_TRUE(socket) << error;
        ASSERT_EQ(socket->Write(c.Request.data(), c.Request.size()), int64_t(c.Request.size()));
        // The 100 Continue has no length, so that case reads on until the connection ends; the
        // check looks only at the start of what was collected.
        const std::string answer = ReadAnswer(*socket, std::chrono::seconds(10));
        EXPECT_EQ(answer.rfind(c.Status, 0), 0u) << c.Status << ": " << answer.substr(0, 200);
    }
    EXPECT_TRUE(PingRunningInstance(port));
    auto stopped = std::async(std::launch::async, [&] { Server->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// An image answer is written from the exposure's frame after the device lock was left: meanwhile
// the lock is free, other devices answer, and even a new exposure with its own download changes
// nothing in the answer under way. A sub-frame whose width is no multiple of the strips.
TEST_F(SkySimServerRoute, ImageAnswersAreWrittenOutsideTheDeviceLock)
{
    // 37 columns of 11 rows are 407 samples, which makes the binary answer 44 + 814 = 858 bytes
    // long.
    Put("connected", "Connected=true");
    Put("numx", "NumX=37");
    Put("numy", "NumY=11");
    Put("startexposure", "Duration=0&Light=true");
    // Goes to `Route` directly, because `Call` would run the stream to its end before the test
    // could act in the middle of it.
    TAlpacaRequest get;
    get.Path = "/api/v1/camera/0/imagearray";
    get.Accept = "application/imagebytes";
    const TAlpacaResponse bytes = Server->Route(get);
    ASSERT_TRUE(bytes.Stream);
    EXPECT_EQ(bytes.StreamLength, 44u + 37u * 11u * 2u);
    uint64_t ms = 0;
    int32_t seq = 0;
    capture::TQVFrame first, second;
    // The frame behind the first answer is kept now, before the callback below has a second
    // exposure take its place as the served one.
    ASSERT_TRUE(Server->TakeServedFrame(ms, seq, first));
    std::string streamed;
    bool lockFree = false;
    std::string otherAnswer;
    ASSERT_TRUE(bytes.Stream(
        [&](const char* data, size_t size)
        {
            // True only in the first call, as the data is appended after the block. The
            // interruption therefore comes when the answer has begun but nothing of it has been
            // stored.
            if (streamed.empty())
            {
                lockFree = Server->TryLock();
                // Given back before the next calls, since those requests need the device lock
                // themselves.
                if (lockFree)
                    Server->Unlock();
                otherAnswer = Call("GET", "/api/v1/telescope/0/name").Body;
                Put("startexposure", "Duration=0&Light=true");
                // Downloading the second exposure makes it the served frame, which is what gives
                // `seq` the value 2 below.
                Call("GET", "/api/v1/camera/0/imagearray", "", "", "application/imagebytes");
            }
            streamed.append(data, size);
            return true;
        }));
    EXPECT_TRUE(lockFree);
    EXPECT_EQ(json::parse(otherAnswer)["Value"], "OrvoSkySim Mount");
    ASSERT_TRUE(Server->TakeServedFrame(ms, seq, second));
    EXPECT_EQ(seq, 2);
    ASSERT_EQ(streamed.size(), bytes.StreamLength);
    get.Accept = "";
    const TAlpacaResponse text = Server->Route(get);
    ASSERT_TRUE(text.Stream);
    const std::string body = text.WholeBody();
    EXPECT_EQ(body.size(), text.StreamLength);
    const json image = json::parse(body);
    ASSERT_EQ(image["Value"].size(), 37u);
    ASSERT_EQ(image["Value"][36].size(), 11u);
    // The binary text must still hold the first exposure, the JSON answer asked for later the
    // second. For the last sample, x = 36 and y = 10, the offset is 44 + (36 * 11 + 10) * 2 = 856,
    // so it ends exactly at byte 858.
    for (int32_t x = 0; x < 37; ++x)
        for (int32_t y = 0; y < 11; ++y)
        {
            uint16_t sample = 0;
            std::memcpy(&sample, streamed.data() + 44 + (size_t(x) * 11 + size_t(y)) * 2, 2);
            ASSERT_EQ(sample, first.Pixels[size_t(y) * 37 + size_t(x)]) << x << "," << y;
            ASSERT_EQ(image["Value"][size_t(x)][size_t(y)], second.Pixels[size_t(y) * 37 + size_t(x)]) << x << "," << y;
        }
    // A client gone half-way ends the writing.
    size_t calls = 0;
    // `++calls < 1` is false at the first call already, so the writing must stop after one piece
    // and report that it was cut short. The same answer was written once before by `WholeBody`;
    // its stream can be run again.
    EXPECT_FALSE(text.Stream([&](const char*, size_t) { return ++calls < 1; }));
    EXPECT_EQ(calls, 1u);
}

// The JSON answer is byte for byte the text a plain writer makes of the served frame, column after
// column, for a frame of several formatting pieces and for a sub-frame whose last piece is short,
// in the download that formats the text, in one that waits for it and in one that shares it.
TEST_F(SkySimServerRoute, JsonImageTextIsThePlainWritersText)
{
    // The reference is kept as simple as possible: one number after the other, a comma before each
    // but the first, a bracket pair for each column. It also fixes the order of the fields, which
    // a comparison of parsed JSON would not notice.
    const auto plainText = [](const capture::TQVFrame& f, uint32_t clientId, uint32_t serverId)
    {
        std::string out = "{\"Type\":2,\"Rank\":2,\"Value\":[";
        for (int32_t x = 0; x < f.Width; ++x)
        {
            out += x ? ",[" : "[";
            for (int32_t y = 0; y < f.Height; ++y)
                out += (y ? "," : "") + std::to_string(f.Pixels[size_t(y) * size_t(f.Width) + size_t(x)]);
            out += ']';
        }
        return out + "],\"ClientTransactionID\":" + std::to_string(clientId) +
               ",\"ServerTransactionID\":" + std::to_string(serverId) + ",\"ErrorNumber\":0,\"ErrorMessage\":\"\"}";
    };
    Put("connected", "Connected=true");
    // The first size gives 6144 samples, the second 407.
    for (const auto& [numx, numy] : {std::pair{96, 64}, std::pair{37, 11}})
    {
        Put("numx", "NumX=" + std::to_string(numx));
        Put("numy", "NumY=" + std::to_string(numy));
        Put("startexposure", "Duration=0&Light=true");
        TAlpacaRequest get;
        get.Path = "/api/v1/camera/0/imagearray";
        // Makes one download and compares it with the plain text. `meanwhile` is run once in the
        // middle of the writing; an empty function, passed as `{}`, tests false and is skipped.
        const auto download = [&](uint32_t clientId, const std::function<void()>& meanwhile)
        {
            // `get` is shared with a download nested in `meanwhile`, which changes the query. That
            // does no harm to the outer one: it has been routed by then and compares with its own
            // `clientId`.
            get.Query = "ClientTransactionID=" + std::to_string(clientId);
            const TAlpacaResponse answer = Server->Route(get);
            EXPECT_TRUE(answer.Stream);
            std::string body;
            int32_t calls = 0;
            answer.Stream(
                [&](const char* data, size_t size)
                {
                    if (++calls == 2 && meanwhile) // the prefix is written, the array's text under way
                        meanwhile();
                    body.append(data, size);
                    return true;
                });
            // The length is announced before the text is written, so it has to be right for every
            // id and every number of digits in the samples.
            EXPECT_EQ(body.size(), answer.StreamLength);
            uint64_t ms = 0;
            int32_t seq = 0;
            capture::TQVFrame served;
            // Starting from 0 each time, the call hands out the current frame again, however often
            // it has been taken before.
            Server->TakeServedFrame(ms, seq, served);
            EXPECT_EQ(served.Width, numx);
            EXPECT_EQ(served.Height, numy);
            // The server's id is the one number taken from the answer itself, as the test cannot
            // know it beforehand; all the rest is compared byte for byte.
            EXPECT_EQ(body, plainText(served, clientId, json::parse(body)["ServerTransactionID"]))
                << numx << "x" << numy << " client " << clientId;
        };
        // A second download while the first one makes the text waits for its pieces; a third,
        // later, shares the finished text.
        download(5, [&] { download(77, {}); });
        // The ids have one, two and six digits, so a shared array text has to be followed by an
        // ending of its own length for each answer.
        download(123456, {});
    }
}

// Small stand-ins for real devices put in place of the simulated ones: they record what they are
// told and report what a test sets.
struct TFakeMount : capture::TAstroMount
{
    // Returned unchanged by `ReadStatus`, so a test sets here what the server gets to see.
    capture::TMountStatus Status;
    std::vector<std::pair<int32_t, int32_t>> Moves; // direction, rate index (-1 for a stop)
    // Stays at -1 until the server passes an index on, so an untouched rate cannot be mistaken for
    // index 0.
    int32_t Rate = -1;
    bool Fail = false;
    std::string Description() override { return "fake mount"; }
    void Connect() override { On = true; }
    void Disconnect() override { On = false; }
    bool Connected() override { return On; }
    capture::TMountStatus ReadStatus() override { return Status; }
    // Accepts any target unless `Fail` is set. It throws the same type as `SyncTo`, yet the server
    // answers 1032 for this one and 1280 for the other, so the type alone does not decide the
    // error number.
    void SlewTo(double, double) override
    {
        if (Fail)
            throw capture::EDeviceError("the mount is parked");
    }
    void SyncTo(double, double) override { throw capture::EDeviceError("sync refused"); }
    void AbortSlew() override {}
    void MoveAxis(capture::TMoveDir dir, bool on, int32_t rateIndex) override
    {
        Moves.emplace_back(int32_t(dir), on ? rateIndex : -1);
    }
    void PulseGuide(capture::TMoveDir, int32_t) override {}
    void SetTracking(bool) override {}
    void SetTrackingRate(int32_t index) override { Rate = index; }
    void Park() override {}
    void Unpark() override {}
    void FindHome() override {}
    bool On = false;
};

struct TFakeFocuser : capture::TAstroFocuser
{
    TFakeFocuser()
    {
        Caps.Absolute = true;
        Caps.MaxStep = Caps.MaxIncrement = 1000;
        // Not a number stands for a step size the device does not know; the server has to answer
        // 1024 for it and not put it into the JSON.
        Caps.StepSize = std::nan("");
    }
    std::string Description() override { return "fake focuser"; }
    void Connect() override { On = true; }
    void Disconnect() override { On = false; }
    bool Connected() override { return On; }
    // Takes over any value and arrives at once. When the test asks for 2147483647 and reads 1000,
    // the limit was therefore applied before this call.
    void MoveTo(int32_t steps) override { Position = steps; }
    capture::TFocuserStatus ReadStatus() override
    {
        // Only the position is filled in, so the temperature keeps the value of a fresh status,
        // which the server must report as not available.
        capture::TFocuserStatus s;
        s.Position = Position;
        return s; // no temperature sensor
    }
    void Halt() override {}
    void SetTempComp(bool) override {}
    bool On = false;
};

TEST(SkySimAxisRates, IndexAndMapping)
{
    struct TCase
    {
        double Rate;
        // Otherwise the number of rate names the mount has, which may also be 0.
        int32_t Names; // -1: the simulated mount
        int32_t Index;
    };
    // Rates are in degrees per second. 720 times this one is 3.0082134, the maximum that
    // `axisrates` answers.
    const double sid = SiderealDegPerS;
    // The rate's size, without its sign, picks the nearest of seven steps: 0.01 is about 2.4 times
    // sidereal, nearer to 2 than to 8, and gives index 2. For a mount with its own names the index
    // is stretched over them, as index * (names - 1) / 6, rounded: 32 times sidereal is index 4,
    // and with ten names 4 * 9 / 6 = 6. Rates beyond the fastest step take the last one, and a
    // mount with one name or none gets 0.
    for (const TCase& c : std::vector<TCase>{{0, -1, 0},
                                             {0.01, -1, 2},
                                             {-0.01, -1, 2},
                                             {1.25 * sid, -1, 1},
                                             {1.5 * sid, -1, 1}, // a tie: the lower index
                                             {720 * sid, -1, 6},
                                             {1e300, -1, 6},
                                             {720 * sid, 1, 0},
                                             {720 * sid, 3, 2},
                                             {8 * sid, 3, 1}, // index 3 -> 1.0
                                             {2 * sid, 3, 1}, // index 2 -> 0.67
                                             {sid, 3, 0},     // index 1 -> 0.33
                                             {720 * sid, 10, 9},
                                             {32 * sid, 10, 6}, // index 4 -> 6.0
                                             {2 * sid, 10, 3},  // index 2 -> 3.0
                                             {0.5 * sid, 10, 0},
                                             {720 * sid, 0, 0}})
        EXPECT_EQ(MapAxisRate(c.Rate, c.Names), c.Index) << c.Rate << " " << c.Names;
}

TEST_F(SkySimServerRoute, MountFocuserAndWheelMembers)
{
    const auto call = [&](const std::string& method, const std::string& device, const std::string& member,
                          const std::string& params = "")
    {
        const TAlpacaResponse r = method == "GET" ? Call("GET", "/api/v1/" + device + "/0/" + member, params)
                                                  : Call("PUT", "/api/v1/" + device + "/0/" + member, "", params);
        EXPECT_EQ(r.Status, 200) << device << "/" << member;
        return json::parse(r.Body);
    };
    // Before a client connected: only the common members and connected.
    for (const char* device : {"telescope", "focuser", "filterwheel"})
    {
        EXPECT_EQ(call("GET", device, "name")["ErrorNumber"], 0);
        EXPECT_EQ(call("GET", device, "connected")["Value"], false);
        // The connection is checked before the member, so the telescope answers 1031 here too,
        // like the devices that have a position.
        EXPECT_EQ(call("GET", device, "position")["ErrorNumber"], 1031);
        EXPECT_EQ(call("PUT", device, "nosuchmember")["ErrorNumber"], 1031);
        EXPECT_EQ(call("PUT", device, "connected", "Connected=true")["ErrorNumber"], 0);
        EXPECT_EQ(call("GET", device, "connected")["Value"], true);
        EXPECT_EQ(call("GET", device, "nosuchmember")["ErrorNumber"], 1024);
    }
    struct TCase
    {
        const char* Method;
        const char* Device;
        const char* Member;
        const char* Params;
        int32_t Error;
        // Read in one of three ways by the loop: as the message when `Error` is set, as JSON for a
        // GET, and not at all for a PUT, where it is empty.
        const char* Value; // JSON text of the value, or the error message
    };
    // The order matters, as the rows share the devices. A tracking rate of 9 is limited to the
    // last index and read back as 2, then the lowest integer is limited to 0. An axis of
    // 2147483648 is one too large for 32 bits and is refused as a value. The refused positions of
    // the focuser and the wheel must leave the accepted 1234 and 3 as their targets, which is
    // checked after the loop.
    const std::vector<TCase> cases = {
        {"GET", "telescope", "canmoveaxis", "Axis=2", 0, "false"},
        {"GET", "telescope", "canmoveaxis", "Axis=1", 0, "true"},
        {"GET", "telescope", "canmoveaxis", "", 1025, "missing parameter Axis"},
        {"GET", "telescope", "axisrates", "axis=0", 0, R"([{"Minimum":0,"Maximum":3.0082134}])"},
        {"GET", "telescope", "axisrates", "Axis=2", 0, "[]"},
        {"GET", "telescope", "axisrates", "Axis=2147483648", 1025, "invalid value of Axis: 2147483648"},
        {"GET", "telescope", "trackingrates", "", 0, "[0,1,2]"},
        {"PUT", "telescope", "trackingrate", "TrackingRate=9", 0, ""},
        {"GET", "telescope", "trackingrate", "", 0, "2"},
        {"PUT", "telescope", "trackingrate", "TrackingRate=-2147483648", 0, ""},
        {"GET", "telescope", "trackingrate", "", 0, "0"},
        {"GET", "telescope", "sitelatitude", "", 0, "50"},
        {"GET", "telescope", "sitelongitude", "", 0, "15"},
        {"GET", "telescope", "siteelevation", "", 0, "300"},
        {"GET", "telescope", "alignmentmode", "", 0, "2"},
        {"GET", "telescope", "equatorialsystem", "", 0, "1"},
        {"GET", "telescope", "doesrefraction", "", 0, "false"},
        {"GET", "telescope", "canslewasync", "", 0, "true"},
        {"GET", "telescope", "targetdeclination", "", 1026, "the target is not set"},
        {"GET", "telescope", "moveaxis", "", 1024, "moveaxis is not implemented"},
        {"PUT", "telescope", "moveaxis", "Axis=2&Rate=0.1", 1025, "invalid axis"},
        {"PUT", "telescope", "moveaxis", "Axis=0", 1025, "missing parameter Rate"},
        {"PUT", "telescope", "moveaxis", "Axis=0&Rate=abc", 1025, "invalid value of Rate: abc"},
        {"PUT", "telescope", "pulseguide", "Direction=4&Duration=100", 1025, "invalid direction"},
        {"PUT", "telescope", "pulseguide", "Direction=-2147483648&Duration=1", 1025, "invalid direction"},
        {"PUT", "telescope", "slewtocoordinatesasync", "RightAscension=3", 1025, "missing parameter Declination"},
        {"GET", "focuser", "absolute", "", 0, "true"},
        {"GET", "focuser", "maxstep", "", 0, "50000"},
        {"GET", "focuser", "tempcompavailable", "", 0, "true"},
        {"PUT", "focuser", "move", "Position=1234", 0, ""},
        {"PUT", "focuser", "move", "Position=x", 1025, "invalid value of Position: x"},
        {"GET", "filterwheel", "names", "", 0, R"(["L","R","G","B","Ha"])"},
        {"GET", "filterwheel", "focusoffsets", "", 0, "[0,30,15,-20,60]"},
        {"PUT", "filterwheel", "position", "Position=5", 1025, "invalid filter position"},
        {"PUT", "filterwheel", "position", "Position=-1", 1025, "invalid filter position"},
        {"PUT", "filterwheel", "position", "POSITION=3", 0, ""},
    };
    for (const TCase& c : cases)
    {
        const json r = call(c.Method, c.Device, c.Member, c.Params);
        SCOPED_TRACE(std::string(c.Method) + " " + c.Device + "/" + c.Member + "?" + c.Params);
        EXPECT_EQ(r["ErrorNumber"], c.Error);
        if (c.Error)
        {
            EXPECT_EQ(r["ErrorMessage"], c.Value);
            EXPECT_FALSE(r.contains("Value"));
        }
        else if (std::string(c.Method) == "GET")
            EXPECT_EQ(r["Value"], json::parse(c.Value));
        else
            EXPECT_FALSE(r.contains("Value"));
    }
    // The focuser and the wheel take time to move. Twenty simulated seconds let both arrive
    // without any real waiting.
    Clock.Advance(20000);
    EXPECT_EQ(call("GET", "focuser", "position")["Value"], 1234);
    EXPECT_EQ(call("GET", "filterwheel", "position")["Value"], 3);
    const std::string date = call("GET", "telescope", "utcdate")["Value"];
    EXPECT_EQ(date.size(), 24u) << date;
    EXPECT_EQ(date.back(), 'Z');

    // A client's Connected false ends its own view only; the simulator still moves the mount.
    EXPECT_EQ(call("PUT", "telescope", "connected", "Connected=false")["ErrorNumber"], 0);
    EXPECT_EQ(call("GET", "telescope", "rightascension")["ErrorNumber"], 1031);
    // The mount itself is still connected although its client has left, so the simulator can go on
    // using it.
    ASSERT_TRUE(Server->SimMount().Connected());
    Server->SimMount().Unpark();
    Server->SimMount().SlewTo(5, 20);
    EXPECT_TRUE(Server->SimMount().ReadStatus().Slewing);
    // Needed by the calls below; without the client's connect they would all answer 1031.
    call("PUT", "telescope", "connected", "Connected=true");

    // Devices in place of the simulated ones: the moves, the rates, the site fallback and errors.
    TFakeMount mount;
    // Seven names match the seven steps, so the index reaches the mount unchanged and the expected
    // moves are easy to read.
    mount.Caps.AxisRateNames = {"a", "b", "c", "d", "e", "f", "g"};
    mount.Caps.TrackingRateNames = {"sidereal", "king"};
    mount.Caps.SiteLatitude = 40;
    // With one coordinate unknown the server falls back for both: the latitude is answered as 50
    // and not as the 40 set above, so the two always belong to the same place.
    mount.Caps.SiteLongitude = std::nan("");
    mount.Status.PierSide = capture::TPierSide::psWest;
    // The server is handed the address of a local object, so it must be taken away again with
    // `nullptr` before the test ends, since `Server` lives longer.
    Server->SetExtMount(&mount);
    EXPECT_EQ(call("GET", "telescope", "trackingrates")["Value"], json::parse("[0,1]"));
    EXPECT_EQ(call("GET", "telescope", "sitelatitude")["Value"], 50);
    EXPECT_EQ(call("GET", "telescope", "sitelongitude")["Value"], 15);
    EXPECT_EQ(call("GET", "telescope", "sideofpier")["Value"], 1);
    call("PUT", "telescope", "moveaxis", "Axis=1&Rate=0.01"); // west: the sign turns, south at 2x
    call("PUT", "telescope", "moveaxis", "Axis=1&Rate=0");
    call("PUT", "telescope", "moveaxis", "Axis=0&Rate=0");
    call("PUT", "telescope", "moveaxis", "Axis=0&Rate=-3");
    call("PUT", "telescope", "moveaxis", "Axis=0&Rate=1e300");
    // The first pair is the move at 0.01. Each rate of 0 stops both directions of its axis, which
    // gives the four pairs with -1. On axis 0 a negative rate is direction 2 and a positive one
    // direction 3; -3 degrees per second is about 718 times sidereal, so it takes the step of 720,
    // index 6, as does 1e300.
    const std::vector<std::pair<int32_t, int32_t>> moves = {{1, 2}, {0, -1}, {1, -1}, {2, -1}, {3, -1}, {2, 6}, {3, 6}};
    EXPECT_EQ(mount.Moves, moves);
    // Rates that are no finite number leave the mount as it was; huge ones take the fastest rate.
    struct TRateCase
    {
        const char* Rate;
        int32_t Error;
        std::vector<std::pair<int32_t, int32_t>> Moves;
    };
    // 1e999 is too large for a double and counts as infinite, while 1e308 still fits and is a fast
    // move. 1e-300 is tiny but not 0, so it moves at the slowest rate and is no stop.
    const TRateCase rates[] = {
        {"NaN", 1025, {}}, {"nan", 1025, {}}, {"Inf", 1025, {}}, {"-Inf", 1025, {}}, {"1e999", 1025, {}},
        {"-1e308", 0, {{2, 6}}}, {"1e-300", 0, {{3, 0}}},
    };
    for (const TRateCase& c : rates)
    {
        // Emptied for each rate, so the refused ones can be seen to have sent the mount nothing at
        // all.
        mount.Moves.clear();
        const json r = call("PUT", "telescope", "moveaxis", std::string("Axis=0&Rate=") + c.Rate);
        EXPECT_EQ(r["ErrorNumber"], c.Error) << c.Rate;
        if (c.Error)
        {
            EXPECT_EQ(r["ErrorMessage"], std::string("invalid value of Rate: ") + c.Rate);
        }
        EXPECT_EQ(mount.Moves, c.Moves) << c.Rate;
    }
    call("PUT", "telescope", "trackingrate", "TrackingRate=9");
    // Two tracking rates are named, so 9 is limited to the last index, 1.
    EXPECT_EQ(mount.Rate, 1);
    mount.Fail = true;
    EXPECT_EQ(call("PUT", "telescope", "slewtocoordinates", "RightAscension=1&Declination=2")["ErrorNumber"], 1032);
    const json sync = call("PUT", "telescope", "synctocoordinates", "RightAscension=1&Declination=2");
    EXPECT_EQ(sync["ErrorNumber"], 1280);
    EXPECT_EQ(sync["ErrorMessage"], "sync refused");
    mount.Caps.TrackingRateNames.clear();
    // A mount that names no tracking rates still offers index 0, so a client never gets an empty
    // list.
    EXPECT_EQ(call("GET", "telescope", "trackingrates")["Value"], json::parse("[0]"));
    Server->SetExtMount(nullptr);
    EXPECT_EQ(call("GET", "telescope", "trackingrates")["Value"], json::parse("[0,1,2]"));

    TFakeFocuser focuser;
    Server->SetExtFocuser(&focuser);
    for (const char* member : {"temperature", "stepsize"})
    {
        const json r = call("GET", "focuser", member);
        EXPECT_EQ(r["ErrorNumber"], 1024);
        EXPECT_EQ(r["ErrorMessage"], "not available on this focuser");
    }
    call("PUT", "focuser", "move", "Position=2147483647");
    // The largest 32-bit integer is limited to the focuser's `MaxStep` and is no error, unlike the
    // 1e308 that does not fit an integer.
    EXPECT_EQ(call("GET", "focuser", "position")["Value"], 1000);
    Server->SetExtFocuser(nullptr);
}

// The device layer's Alpaca mount, focuser and filter wheel against this server on 127.0.0.1.
TEST_F(SkySimServerRoute, DeviceLayerClients)
{
    const auto port = uint16_t(platform::FreeLoopbackPort());
    Server = std::make_unique<TSkySimServer>(port, "127.0.0.1", capture::SystemSimClock(), State);
    ASSERT_TRUE(Server->Start()) << Server->LastError();
    {
        capture::TAlpacaMount mount("127.0.0.1", port, 0);
        mount.Connect();
        EXPECT_TRUE(mount.Connected());
        EXPECT_TRUE(mount.Caps.CanSlew);
        EXPECT_TRUE(mount.Caps.CanMoveAxis);
        EXPECT_EQ(mount.Caps.SiteLatitude, 50);
        EXPECT_EQ(mount.Caps.TrackingRateNames.size(), 3u);
        mount.Unpark();
        mount.SlewTo(6, 30);
        const capture::TMountStatus s = mount.ReadStatus();
        // The mount moves in real time here, so its position at this moment is not known; that it
        // is a number is all that can be expected.
        EXPECT_TRUE(std::isfinite(s.RightAscension));
        mount.AbortSlew();
        mount.Disconnect();

        capture::TAlpacaFocuser focuser("127.0.0.1", port, 0);
        focuser.Connect();
        EXPECT_EQ(focuser.Caps.MaxStep, Server->ActiveFocuser().Caps.MaxStep);
        // Counted from the present position, so the focuser has a real way to go wherever it
        // stands at the start.
        const int32_t target = focuser.ReadStatus().Position + 600;
        focuser.MoveToPosition(target);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (focuser.ReadStatus().IsMoving && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(focuser.ReadStatus().Position, target);
        focuser.Disconnect();

        capture::TAlpacaFilterWheel wheel("127.0.0.1", port, 0);
        wheel.Connect();
        EXPECT_EQ(wheel.Names, (std::vector<std::string>{"L", "R", "G", "B", "Ha"}));
        wheel.SetPosition(2);
        const auto wheelUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Until the wheel arrives it reports something other than the target, so the loop waits
        // for the slot itself, up to the limit.
        while (wheel.GetPosition() != 2 && std::chrono::steady_clock::now() < wheelUntil)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(wheel.GetPosition(), 2);
        wheel.Disconnect();
    }
    auto stopped = std::async(std::launch::async, [&] { Server->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A client that connects and disconnects in a loop while another moves the mount: every answer
// is whole, only 0 or 1031, and the mount ends in a consistent state.
TEST_F(SkySimServerRoute, ConnectLoopWhileAnotherMovesTheMount)
{
    Server->SimMount().Unpark();
    // Atomic because both threads count into it through `check`.
    std::atomic<int32_t> bad{0};
    const auto check = [&](const TAlpacaResponse& r)
    {
        const json j = json::parse(r.Body, nullptr, false);
        // The checks stop at the first that holds, so a discarded value is never indexed. 1031 is
        // allowed because the other thread may have disconnected the client at any moment.
        if (r.Status != 200 || j.is_discarded() || (j["ErrorNumber"] != 0 && j["ErrorNumber"] != 1031))
            ++bad;
    };
    std::thread toggler(
        [&]
        {
            // Even rounds connect and odd ones disconnect, so the last one, 299, leaves the client
            // disconnected.
            for (int k = 0; k < 300; ++k)
                check(Call("PUT", "/api/v1/telescope/0/connected", "", k % 2 ? "Connected=false" : "Connected=true"));
        });
    const char* moves[] = {"Axis=0&Rate=0.5", "Axis=1&Rate=-0.01", "Axis=0&Rate=0", "Axis=1&Rate=1e308"};
    for (int k = 0; k < 300; ++k)
    {
        check(Call("PUT", "/api/v1/telescope/0/moveaxis", "", moves[k % 4]));
        // Alternates a negative duration with the largest 32-bit one. Both have to be taken
        // without an error, and the sum of start time and duration must not spoil the mount's
        // state.
        check(Call("PUT", "/api/v1/telescope/0/pulseguide", "",
                   k % 2 ? "Direction=1&Duration=-5" : "Direction=2&Duration=2147483647"));
        check(Call("GET", "/api/v1/telescope/0/rightascension"));
        Server->Lock(); // the devices read the clock under the device lock
        Clock.Advance(10);
        Server->Unlock();
    }
    // After this no other thread touches the mount, so it can be read below without the device
    // lock.
    toggler.join();
    EXPECT_EQ(bad, 0);
    const capture::TMountStatus s = Server->SimMount().ReadStatus();
    // Moves, guide pulses and 3 s of clock time have been added up by now; the right ascension
    // must still be brought back into 0 to 24, without 24 itself, and the declination must not
    // have passed a pole.
    EXPECT_TRUE(std::isfinite(s.RightAscension) && s.RightAscension >= 0 && s.RightAscension < 24);
    EXPECT_TRUE(std::isfinite(s.Declination) && std::fabs(s.Declination) <= 90);
}

} // namespace
