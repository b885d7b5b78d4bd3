// The simulator's Alpaca server as any Alpaca client meets it, on 127.0.0.1: a table-driven walk
// of every device and member (the envelope of every answer, the HTTP statuses, the connection
// rule, unknown members, parameter errors, names in any case in the query or a form body, the two
// image forms after binning and a sub-frame, the management API), then fifty clients at once.

#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimServer.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;
using nlohmann::json;

// The members of each device: those a GET reads (with the parameters it needs) and those a PUT
// sets (with valid parameters).
struct TMember
{
    const char* Name;
    // Written as a query string, such as "Axis=0&Rate=0", and empty when the member takes none.
    // The text goes out unchanged, with the transaction id appended after it.
    const char* Params;
};
struct TDeviceTable
{
    // The device type as it stands in the request path, in lower case: "camera" gives
    // /api/v1/camera/0/...
    const char* Device;
    std::vector<TMember> Gets;
    // Must hold at least one entry, because the walk calls back() on it. The entries are sent in
    // this order, so one that changes the device's state affects those after it.
    std::vector<TMember> Puts;
};

// Built once on the first call and handed out by reference, so the loops can keep references to
// its entries. Order matters in two places. The telescope's unpark comes first and its park last,
// with the movements between them. The camera's NumX=96 and NumY=64 equal the sensor that
// EveryDeviceAndMember starts with, so the walk leaves a full frame for the first image taken
// later.
const std::vector<TDeviceTable>& Devices()
{
    static const std::vector<TDeviceTable> table = {
        {"camera",
         {{"cameraxsize", ""},
          {"cameraysize", ""},
          {"pixelsizex", ""},
          {"pixelsizey", ""},
          {"sensortype", ""},
          {"sensorname", ""},
          {"bayeroffsetx", ""},
          {"bayeroffsety", ""},
          {"maxadu", ""},
          {"electronsperadu", ""},
          {"fullwellcapacity", ""},
          {"binx", ""},
          {"biny", ""},
          {"maxbinx", ""},
          {"maxbiny", ""},
          {"canasymmetricbin", ""},
          {"canfastreadout", ""},
          {"canpulseguide", ""},
          {"ispulseguiding", ""},
          {"startx", ""},
          {"starty", ""},
          {"numx", ""},
          {"numy", ""},
          {"gain", ""},
          {"gainmin", ""},
          {"gainmax", ""},
          {"offset", ""},
          {"offsetmin", ""},
          {"offsetmax", ""},
          {"readoutmode", ""},
          {"readoutmodes", ""},
          {"cansetccdtemperature", ""},
          {"cangetcoolerpower", ""},
          {"canabortexposure", ""},
          {"canstopexposure", ""},
          {"hasshutter", ""},
          {"exposuremin", ""},
          {"exposuremax", ""},
          {"exposureresolution", ""},
          {"ccdtemperature", ""},
          {"setccdtemperature", ""},
          {"cooleron", ""},
          {"coolerpower", ""},
          {"heatsinktemperature", ""},
          {"camerastate", ""},
          {"imageready", ""},
          {"percentcompleted", ""}},
         {{"binx", "BinX=1"},
          {"biny", "BinY=1"},
          {"startx", "StartX=0"},
          {"starty", "StartY=0"},
          {"numx", "NumX=96"},
          {"numy", "NumY=64"},
          {"gain", "Gain=100"},
          {"offset", "Offset=10"},
          {"readoutmode", "ReadoutMode=0"},
          {"cooleron", "CoolerOn=false"},
          {"setccdtemperature", "SetCCDTemperature=-5"},
          {"abortexposure", ""},
          {"stopexposure", ""}}},
        {"telescope",
         {{"rightascension", ""},
          {"declination", ""},
          {"altitude", ""},
          {"azimuth", ""},
          {"siderealtime", ""},
          {"slewing", ""},
          {"tracking", ""},
          {"atpark", ""},
          {"athome", ""},
          {"ispulseguiding", ""},
          {"trackingrate", ""},
          {"trackingrates", ""},
          {"sideofpier", ""},
          {"sitelatitude", ""},
          {"sitelongitude", ""},
          {"siteelevation", ""},
          {"alignmentmode", ""},
          {"equatorialsystem", ""},
          {"utcdate", ""},
          {"canslew", ""},
          {"canslewasync", ""},
          {"cansync", ""},
          {"canpark", ""},
          {"canunpark", ""},
          {"canfindhome", ""},
          {"cansettracking", ""},
          {"canpulseguide", ""},
          {"canslewaltaz", ""},
          {"canslewaltazasync", ""},
          {"cansyncaltaz", ""},
          {"cansetpark", ""},
          {"cansetpierside", ""},
          {"cansetdeclinationrate", ""},
          {"cansetrightascensionrate", ""},
          {"cansetguiderates", ""},
          {"doesrefraction", ""},
          {"canmoveaxis", "Axis=0"},
          {"axisrates", "Axis=0"},
          {"guideraterightascension", ""},
          {"guideratedeclination", ""}},
         {{"unpark", ""},
          {"tracking", "Tracking=true"},
          {"trackingrate", "TrackingRate=0"},
          {"slewtocoordinatesasync", "RightAscension=6&Declination=20"},
          {"abortslew", ""},
          {"synctocoordinates", "RightAscension=6&Declination=20"},
          {"moveaxis", "Axis=0&Rate=0"},
          {"pulseguide", "Direction=0&Duration=10"},
          {"findhome", ""},
          {"park", ""}}},
        {"focuser",
         {{"absolute", ""},
          {"ismoving", ""},
          {"position", ""},
          {"tempcomp", ""},
          {"temperature", ""},
          {"maxstep", ""},
          {"maxincrement", ""},
          {"stepsize", ""},
          {"tempcompavailable", ""}},
         {{"move", "Position=1000"}, {"halt", ""}, {"tempcomp", "TempComp=false"}}},
        {"filterwheel", {{"names", ""}, {"focusoffsets", ""}, {"position", ""}}, {{"position", "Position=1"}}},
    };
    return table;
}

// Kept apart from the device tables because these must answer 0 even while the device is not
// connected, where the table's members answer 1031.
const char* const CommonMembers[] = {
    "name", "description", "driverinfo", "driverversion", "interfaceversion", "supportedactions", "connected"};

// What Send brings back. A Status of 0 means that no HTTP answer came at all, so a check for 200
// or 404 fails without a separate transport error.
struct TAnswer
{
    int Status = 0;
    std::string Body;
    std::string ContentType;
};

// Each test gets a fixture of its own, and so its own folder, sky state and server. The members
// are destroyed in reverse order, the server before the state, the environment setting and the
// folder.
struct SkySimConformance : ::testing::Test
{
    ot::TTempDir Temp;
    // Has to stay below Temp, since its initializer reads Temp and members are initialized in the
    // order of their declaration.
    ot::TScopedEnv Config{"ORVO_CONFIG_DIR", (Temp / "config").c_str()};
    TSimSkyState State;
    // Null until StartServer has run, because the server can only be built once the sensor size is
    // in State. TearDown relies on the null.
    std::unique_ptr<TSkySimServer> Server;
    uint16_t Port = 0;

    // Call it first in a test, since Send needs the port it picks. It returns void because
    // ASSERT_TRUE leaves the function with a plain return.
    void StartServer(int32_t width, int32_t height)
    {
        // The size has to be in State before the server is constructed from it a few lines down.
        State.SensorWidth = width;
        State.SensorHeight = height;
        // Asked for at run time, so no fixed port has to be free on the machine.
        Port = uint16_t(platform::FreeLoopbackPort());
        Server = std::make_unique<TSkySimServer>(Port, "127.0.0.1", capture::SystemSimClock(), State);
        ASSERT_TRUE(Server->Start()) << Server->LastError();
    }
    void TearDown() override
    {
        // A test that never started a server has nothing to stop.
        if (!Server)
            return;
        // Stop runs on a second thread so that its time can be measured: it has to be done within
        // five seconds, also after the fifty clients, for the wait to report ready.
        auto stopped = std::async(std::launch::async, [&] { Server->Stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    // One request on a connection of its own; a GET carries its parameters in the query, a PUT in
    // a form body.
    TAnswer Send(const std::string& method, const std::string& path, const std::string& params,
                 const std::string& accept = "")
    {
        // The client is local and Send only reads Port from the fixture, so many threads may call
        // it at the same time.
        httplib::Client client("127.0.0.1", Port);
        client.set_connection_timeout(2);
        // Both timeouts are in seconds. Reading gets far longer than connecting because a first
        // image download may have to wait for the render.
        client.set_read_timeout(20);
        httplib::Headers headers;
        // The header is left out entirely when no form is asked for; imagearray then answers in
        // JSON.
        if (!accept.empty())
            headers.emplace("Accept", accept);
        // The question mark is added only when there are parameters. A PUT sends them as its body,
        // even when they are empty.
        httplib::Result r = method == "GET" ? client.Get(params.empty() ? path : path + "?" + params, headers)
                                            : client.Put(path, headers, params, "application/x-www-form-urlencoded");
        // The result is false when the request failed below HTTP, such as a refused connection or
        // a timeout, and must not be dereferenced then.
        if (!r)
            return {};
        return {r->status, r->body, r->get_header_value("Content-Type")};
    }
};

// Every Alpaca answer: one JSON object with the envelope, the client's id echoed, a server id
// above 0 given once, and a Value only on a successful GET. Answers the error number.
int32_t CheckEnvelope(const TAnswer& a, bool isGet, uint32_t clientTx, std::set<uint32_t>& serverIds,
                      const std::string& what)
{
    // EXPECT is used throughout, since ASSERT cannot be used in a function that returns a value.
    // The checks after a failed one still run.
    EXPECT_EQ(a.Status, 200) << what;
    // With exceptions switched off, a body that is not JSON gives a discarded value. That is not
    // an object, so it ends in the branch below.
    const json j = json::parse(a.Body, nullptr, false);
    if (!j.is_object())
    {
        ADD_FAILURE() << what << ": " << a.Body;
        // No caller expects -1, so its own comparison fails as well and names the call.
        return -1;
    }
    // The default is a JSON null, which equals no number, so a missing id fails the comparison
    // instead of passing for 0.
    EXPECT_EQ(j.value("ClientTransactionID", json()), clientTx) << what;
    EXPECT_TRUE(j["ServerTransactionID"].is_number_unsigned() && j["ServerTransactionID"] > 0) << what;
    // The insert reports false when the id is already there. The caller owns the set and passes
    // the same one for all its calls, so ids are compared across devices and not just between
    // neighbouring answers.
    EXPECT_TRUE(serverIds.insert(j.value("ServerTransactionID", 0u)).second) << what << " repeats a server id";
    EXPECT_TRUE(j["ErrorNumber"].is_number_integer()) << what;
    EXPECT_TRUE(j["ErrorMessage"].is_string()) << what;
    const int32_t error = j.value("ErrorNumber", -1);
    // Checked in both directions: a successful GET must have a Value, while a PUT or a failed GET
    // must not have one.
    EXPECT_EQ(j.contains("Value"), isGet && error == 0) << what << ": " << a.Body;
    // An error needs a text. On success the message only has to be a string and may be empty.
    if (error != 0)
    {
        EXPECT_FALSE(j.value("ErrorMessage", "").empty()) << what;
    }
    return error;
}

TEST_F(SkySimConformance, EveryDeviceAndMember)
{
    StartServer(96, 64);
    // Shared by the device calls, the parameter cases and the management calls of this test, so a
    // server id may not return in any of them.
    std::set<uint32_t> serverIds;
    // Raised before each use, so the first id sent is 101. A new number each time means an echo
    // left over from an earlier request would be noticed.
    uint32_t tx = 100;
    // Sends one call, checks its envelope and returns the error number. The first one is GET
    // /api/v1/camera/0/name with ClientTransactionID=101.
    const auto call =
        [&](const std::string& method, const std::string& device, const std::string& member, const std::string& params)
    {
        ++tx;
        const std::string all = params.empty() ? "ClientTransactionID=" + std::to_string(tx)
                                               : params + "&ClientTransactionID=" + std::to_string(tx);
        const TAnswer a = Send(method, "/api/v1/" + device + "/0/" + member, all);
        return CheckEnvelope(a, method == "GET", tx, serverIds, method + " " + device + "/" + member);
    };

    // Before Connected true: the common members answer, everything else is 1031 (also unknown
    // members and a GET of a PUT member).
    for (const TDeviceTable& d : Devices())
    {
        // This pass needs the devices still unconnected, so it has to come before the PUTs of
        // connected.
        for (const char* m : CommonMembers)
            EXPECT_EQ(call("GET", d.Device, m, ""), 0) << d.Device << "/" << m;
        for (const TMember& m : d.Gets)
            EXPECT_EQ(call("GET", d.Device, m.Name, m.Params), 1031) << d.Device << "/" << m.Name;
        for (const TMember& m : d.Puts)
            EXPECT_EQ(call("PUT", d.Device, m.Name, m.Params), 1031) << d.Device << "/" << m.Name;
        // The same unknown name gives 1024 once connected, so the connection rule has to be
        // applied before the member is looked up.
        EXPECT_EQ(call("GET", d.Device, "nosuchmember", ""), 1031);
        EXPECT_EQ(call("GET", d.Device, d.Puts.back().Name, ""), 1031);
    }

    // Connected (the name in any case, in the form body): every member answers.
    for (const TDeviceTable& d : Devices())
        ASSERT_EQ(call("PUT", d.Device, "connected", "cOnNeCtEd=true"), 0) << d.Device;
    // A second loop, so that all four devices are connected before the first one is walked. For
    // each device the GETs run before the PUTs and see it before the walk changes it.
    for (const TDeviceTable& d : Devices())
    {
        for (const TMember& m : d.Gets)
            EXPECT_EQ(call("GET", d.Device, m.Name, m.Params), 0) << d.Device << "/" << m.Name;
        for (const TMember& m : d.Puts)
            EXPECT_EQ(call("PUT", d.Device, m.Name, m.Params), 0) << d.Device << "/" << m.Name;
        EXPECT_EQ(call("GET", d.Device, "nosuchmember", ""), 1024) << d.Device;
        EXPECT_EQ(call("PUT", d.Device, "nosuchmember", ""), 1024) << d.Device;
    }
    // These names exist, but only for PUT. With the device connected, a GET of them counts as an
    // unknown member, and so does a PUT of the read-only names further down.
    for (const char* putOnly : {"abortexposure", "startexposure"})
        EXPECT_EQ(call("GET", "camera", putOnly, ""), 1024) << putOnly;
    for (const char* putOnly : {"unpark", "moveaxis", "slewtocoordinatesasync"})
        EXPECT_EQ(call("GET", "telescope", putOnly, ""), 1024) << putOnly;
    EXPECT_EQ(call("GET", "focuser", "halt", ""), 1024);
    EXPECT_EQ(call("PUT", "filterwheel", "names", ""), 1024);

    // Parameters: missing, unreadable and out of range, each 1025 with its text; names in any
    // case, in the query or in a form body.
    struct TParamCase
    {
        const char* Method;
        const char* Device;
        const char* Member;
        const char* Params;
        // Compared in full with ErrorMessage. The text gives the parameter's name and then the
        // value as it was sent: BinX=two gives "invalid value of BinX: two".
        const char* Message;
    };
    // The cases sit at the edges between the kinds of error. 2147483648 and -2147483649 lie one
    // outside the 32-bit range, so they are unreadable rather than out of range. Axis=5 and
    // Position=-1 can be read but are refused by the device with a text of its own. "Position="
    // names the parameter without a value, which is invalid and not missing.
    const TParamCase params[] = {
        {"PUT", "camera", "binx", "", "missing parameter BinX"},
        {"PUT", "camera", "binx", "BinX=two", "invalid value of BinX: two"},
        {"PUT", "camera", "gain", "", "missing parameter Gain"},
        {"PUT", "camera", "startexposure", "Duration=1", "missing parameter Light"},
        {"PUT", "camera", "startexposure", "Duration=x&Light=true", "invalid value of Duration: x"},
        {"PUT", "camera", "cooleron", "CoolerOn=maybe", "invalid value of CoolerOn: maybe"},
        {"PUT", "telescope", "moveaxis", "Axis=0", "missing parameter Rate"},
        {"PUT", "telescope", "moveaxis", "Axis=5&Rate=0", "invalid axis"},
        {"PUT", "telescope", "pulseguide", "Direction=9&Duration=10", "invalid direction"},
        {"PUT", "telescope", "pulseguide", "Direction=0&Duration=2147483648", "invalid value of Duration: 2147483648"},
        {"PUT", "telescope", "slewtocoordinatesasync", "RightAscension=6", "missing parameter Declination"},
        {"GET", "telescope", "axisrates", "", "missing parameter Axis"},
        {"GET", "telescope", "canmoveaxis", "Axis=-2147483649", "invalid value of Axis: -2147483649"},
        {"PUT", "focuser", "move", "Position=", "invalid value of Position: "},
        {"PUT", "focuser", "tempcomp", "", "missing parameter TempComp"},
        {"PUT", "filterwheel", "position", "Position=5", "invalid filter position"},
        {"PUT", "filterwheel", "position", "Position=-1", "invalid filter position"},
    };
    for (const TParamCase& c : params)
    {
        ++tx;
        // The ampersand goes in only after existing parameters, so a case with none sends just the
        // transaction id.
        const std::string all =
            std::string(c.Params) + (*c.Params ? "&" : "") + "ClientTransactionID=" + std::to_string(tx);
        // Sent directly and not through call, which returns only the error number, while the
        // message is needed here too.
        const TAnswer a = Send(c.Method, std::string("/api/v1/") + c.Device + "/0/" + c.Member, all);
        const std::string what = std::string(c.Device) + "/" + c.Member + " " + c.Params;
        EXPECT_EQ(CheckEnvelope(a, std::string(c.Method) == "GET", tx, serverIds, what), 1025) << what;
        EXPECT_EQ(json::parse(a.Body, nullptr, false).value("ErrorMessage", ""), c.Message) << what;
    }
    {
        // The transaction id's own name is in lower case here and must still be echoed, so the
        // rule covers the general parameters as well as the member's.
        ++tx;
        const TAnswer a =
            Send("GET", "/api/v1/telescope/0/axisrates", "aXiS=1&clienttransactionid=" + std::to_string(tx));
        EXPECT_EQ(CheckEnvelope(a, true, tx, serverIds, "names in any case in the query"), 0);
        EXPECT_EQ(call("PUT", "filterwheel", "position", "POSITION=2"), 0);
    }

    // The management API.
    for (const char* path :
         {"/management/apiversions", "/management/v1/description", "/management/v1/configureddevices"})
    {
        // Management answers go through the same envelope check and the same id set, so their
        // server ids may not collide with those of the device calls.
        ++tx;
        const TAnswer a = Send("GET", path, "ClientTransactionID=" + std::to_string(tx));
        EXPECT_EQ(CheckEnvelope(a, true, tx, serverIds, path), 0);
    }
    // Routing errors are the only 404s.
    for (const char* path : {"/api/v1/camera/1/connected", "/api/v2/camera/0/connected", "/api/v1/dome/0/connected",
                             "/management/v1/nothing", "/nothing"})
        EXPECT_EQ(Send("GET", path, "").Status, 404) << path;

    // Images: ImageBytes and JSON equal, also after binning 2 and a sub-frame.
    for (const char* setup : {"", "BinX=2", "StartX=5&StartY=3&NumX=20&NumY=11"})
    {
        // The first letter of setup tells the three rounds apart further down: none for the full
        // frame, B for binning and S for the sub-frame.
        if (std::string(setup) == "BinX=2")
        {
            // Only the binning is set, not NumX or NumY. The 48 x 32 expected below therefore also
            // shows that the frame follows the binning: 96 / 2 and 64 / 2.
            ASSERT_EQ(call("PUT", "camera", "binx", "BinX=2"), 0);
            ASSERT_EQ(call("PUT", "camera", "biny", "BinY=2"), 0);
        }
        else if (*setup)
        {
            // The previous round left binning at 2. Back at 1, the sub-frame is counted in sensor
            // pixels and fits the 96 x 64 sensor.
            ASSERT_EQ(call("PUT", "camera", "binx", "BinX=1"), 0);
            ASSERT_EQ(call("PUT", "camera", "biny", "BinY=1"), 0);
            for (const char* p : {"StartX=5", "StartY=3", "NumX=20", "NumY=11"})
            {
                // Derives the member from its parameter: "StartX=5" has its equals sign at 6,
                // which leaves "StartX" and then "startx" for the path.
                std::string member(p, strchr(p, '=') - p);
                for (char& ch : member)
                    ch = char(std::tolower(ch));
                ASSERT_EQ(call("PUT", "camera", member, p), 0) << p;
            }
        }
        ASSERT_EQ(call("PUT", "camera", "startexposure", "Duration=0.01&Light=true"), 0);
        // Bounds the polling. When the time runs out the loop ends in the same way, and the checks
        // on the download decide the outcome.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;)
        {
            const TAnswer r = Send("GET", "/api/v1/camera/0/imageready", "");
            if (json::parse(r.Body).value("Value", false) || std::chrono::steady_clock::now() > until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Both forms are fetched from the same exposure, with no new startexposure between them,
        // so they can be compared sample by sample.
        const TAnswer bytes =
            Send("GET", "/api/v1/camera/0/imagearray", "ClientTransactionID=7", "application/imagebytes");
        const TAnswer text = Send("GET", "/api/v1/camera/0/imagearray", "ClientTransactionID=8");
        ASSERT_EQ(bytes.ContentType, "application/imagebytes") << setup;
        // 44 bytes are the eleven 32-bit numbers of the header. This has to hold before the copy
        // below reads that many.
        ASSERT_GE(bytes.Body.size(), 44u);
        int32_t header[11];
        // Copied rather than cast, because the body is a character buffer with no promise of
        // alignment for 32-bit reads.
        std::memcpy(header, bytes.Body.data(), sizeof header);
        EXPECT_EQ(header[1], 0);
        // The id sent with this request. The binary form has no JSON envelope, so the echo is
        // checked in the header.
        EXPECT_EQ(header[2], 7);
        const json j = json::parse(text.Body);
        ASSERT_EQ(j["ErrorNumber"], 0) << setup;
        // The width matches the outer JSON array and the height the inner one, so a sample is
        // Value[x][y], column by column.
        const int32_t w = header[8], h = header[9];
        EXPECT_EQ(w, int32_t(j["Value"].size())) << setup;
        EXPECT_EQ(h, int32_t(j["Value"][0].size())) << setup;
        EXPECT_EQ(w, *setup == 'B' ? 48 : *setup == 'S' ? 20 : 96);
        EXPECT_EQ(h, *setup == 'B' ? 32 : *setup == 'S' ? 11 : 64);
        const size_t element = header[6] == 8 ? 2 : 4; // UInt16 or Int32 samples
        // Header[4] says where the samples start. The full frame at two bytes a sample needs 96 *
        // 64 * 2 = 12288 bytes after that point, no more and no less, which keeps the reads below
        // inside the body.
        ASSERT_EQ(bytes.Body.size(), size_t(header[4]) + size_t(w) * size_t(h) * element);
        // Differences are counted and reported once, instead of one failure for each of up to 6144
        // samples.
        int32_t differ = 0;
        for (int32_t x = 0; x < w; ++x)
            for (int32_t y = 0; y < h; ++y)
            {
                // The y index runs fastest. In the 20 x 11 sub-frame with two-byte samples, x = 2
                // and y = 3 lie (2 * 11 + 3) * 2 = 50 bytes after the start.
                const size_t at = size_t(header[4]) + (size_t(x) * size_t(h) + size_t(y)) * element;
                int32_t v = 0;
                if (element == 2)
                {
                    // Read as unsigned and then widened, so a sample above 32767 stays positive
                    // and can equal its JSON number.
                    uint16_t u = 0;
                    std::memcpy(&u, bytes.Body.data() + at, 2);
                    v = u;
                }
                else
                    std::memcpy(&v, bytes.Body.data() + at, 4);
                differ += v != j["Value"][size_t(x)][size_t(y)].get<int32_t>();
            }
        EXPECT_EQ(differ, 0) << setup;
    }
}

// Fifty clients at once, each with its own ClientID and rising transaction ids, mixing mount,
// focuser and wheel calls, management calls and downloads of one exposure while it renders.
TEST_F(SkySimConformance, FiftyClientsAtOnce)
{
    // A much larger sensor than in the walk gives the render and the downloads enough work to
    // overlap with the other calls.
    StartServer(1024, 768);
    // One exposure, taken by the first downloads (the render) while everything else goes on.
    ASSERT_EQ(Send("PUT", "/api/v1/camera/0/connected", "Connected=true").Status, 200);
    for (const char* device : {"telescope", "focuser", "filterwheel"})
        ASSERT_EQ(Send("PUT", std::string("/api/v1/") + device + "/0/connected", "Connected=true").Status, 200);
    // Comes before the threads start, since the mix contains moveaxis and pulseguide and expects
    // error 0 from both.
    ASSERT_EQ(Send("PUT", "/api/v1/telescope/0/unpark", "").Status, 200);
    ASSERT_EQ(Send("PUT", "/api/v1/camera/0/startexposure", "Duration=0.01&Light=true").Status, 200);
    // Longer than the 0.01 s exposure, because the downloaders ask for the image at once without
    // polling imageready.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Taken after the six setup requests, so that the difference at the end covers only what the
    // threads send.
    const int64_t before = Server->RequestCount();

    // 50 * 12 = 600 requests in all. The first four clients each replace their first call with a
    // download.
    constexpr int32_t Clients = 50, Rounds = 12, Downloaders = 4;
    struct TCall
    {
        const char* Method;
        const char* Path;
        const char* Params;
    };
    // Calls that can be repeated in any order by any client and still answer 0. The index below is
    // taken modulo 8, which must stay the number of entries.
    const TCall mix[] = {
        {"GET", "/api/v1/telescope/0/rightascension", ""},
        {"PUT", "/api/v1/telescope/0/moveaxis", "Axis=0&Rate=0"},
        {"GET", "/api/v1/focuser/0/position", ""},
        {"PUT", "/api/v1/focuser/0/halt", ""},
        {"GET", "/api/v1/filterwheel/0/position", ""},
        {"GET", "/management/v1/configureddevices", ""},
        {"PUT", "/api/v1/telescope/0/pulseguide", "Direction=1&Duration=5"},
        {"GET", "/api/v1/telescope/0/slewing", ""},
    };
    // Guards serverIds and images, which the threads share. The two counters are atomic and need
    // no lock.
    std::mutex lock;
    std::set<uint32_t> serverIds;
    std::vector<std::string> images;
    std::atomic<int64_t> sent{0}, bad{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t c = 0; c < Clients; ++c)
        threads.emplace_back(
            [&, c]
            {
                // The loop variable is captured by value, as it changes while threads start.
                // Everything else is captured by reference and outlives the threads, which are
                // joined below.
                const uint32_t clientId = uint32_t(c + 1);
                for (uint32_t tx = 1; tx <= Rounds; ++tx)
                {
                    const bool download = c < Downloaders && tx == 1;
                    // Adding the client number shifts the starting point, so different calls meet
                    // at the server: client 4 begins with entry 5, client 5 with entry 6. Even a
                    // downloader's remaining eleven rounds pass over all eight entries.
                    const TCall call = download ? TCall{"GET", "/api/v1/camera/0/imagearray", ""} : mix[(c + tx) % 8];
                    // For client 7 in round 2 this gives
                    // "Axis=0&Rate=0&ClientID=8&ClientTransactionID=2".
                    const std::string params = std::string(call.Params) + (*call.Params ? "&" : "") +
                                               "ClientID=" + std::to_string(clientId) +
                                               "&ClientTransactionID=" + std::to_string(tx);
                    const TAnswer a = Send(call.Method, call.Path, params, download ? "application/imagebytes" : "");
                    ++sent;
                    uint32_t serverId = 0;
                    if (download)
                    {
                        // Starts as zeros, so a failed or short download leaves an id of 0, which
                        // never equals tx, and is counted as bad.
                        int32_t header[4] = {};
                        if (a.Status == 200 && a.Body.size() > 44)
                            std::memcpy(header, a.Body.data(), sizeof header);
                        if (header[1] != 0 || uint32_t(header[2]) != tx)
                            ++bad;
                        serverId = uint32_t(header[3]);
                        // Held only to the end of this block. It has to be released before the
                        // lock below, because a std::mutex may not be locked twice by the same
                        // thread.
                        std::lock_guard<std::mutex> guard(lock);
                        // The header is cut off because its transaction ids differ between
                        // clients. A failed download still adds an empty entry, so the number of
                        // images stays at four.
                        images.push_back(a.Body.size() > 44 ? a.Body.substr(44) : "");
                    }
                    else
                    {
                        const json j = json::parse(a.Body, nullptr, false);
                        if (a.Status != 200 || !j.is_object() || j.value("ClientTransactionID", 0u) != tx ||
                            j.value("ErrorNumber", -1) != 0)
                            ++bad;
                        else
                            serverId = j.value("ServerTransactionID", 0u);
                    }
                    std::lock_guard<std::mutex> guard(lock);
                    // A call that failed above still has id 0 and is counted a second time here.
                    // That does no harm, since the test only asks whether bad is 0.
                    if (serverId == 0 || !serverIds.insert(serverId).second)
                        ++bad;
                }
            });
    // All threads must have ended before the set, the images and the counters are read without the
    // lock.
    for (std::thread& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 30);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(sent, Clients * Rounds);
    // The server must have counted each of the 600 requests exactly once, with none lost or
    // doubled between threads.
    EXPECT_EQ(Server->RequestCount() - before, sent);
    // Has to stop the test on failure, because the checks below read images[0].
    ASSERT_EQ(images.size(), size_t(Downloaders));
    for (const std::string& image : images)
    {
        EXPECT_EQ(image.size(), images[0].size());
        EXPECT_TRUE(image == images[0]);
    }
    // Four equal but empty downloads would pass the comparison. More than 786432 bytes means more
    // than one byte for each pixel.
    EXPECT_GT(images[0].size(), size_t(1024 * 768));
}

} // namespace
