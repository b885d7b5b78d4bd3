// The INDI camera against a scripted peer on 127.0.0.1, for what the simulator does not do:
// sensor descriptions, colour filter arrays, ISO steps, late or foreign frames, stream sizes
// and drivers that lack properties or go away. The peer takes one connection, so the camera
// also runs on its control connection alone throughout.

#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uIndiCamera.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>

using namespace capture;
using capture::testing::TScriptedIndiServer;

namespace
{

// Encodes three bytes at a time into four characters. Fits16 returns whole blocks of 2880 bytes,
// and 2880 divides by three, so its images never reach the tail loop. A 2 x 2 image is 5760 bytes,
// which makes 1920 full groups.
std::string Base64(const std::string& bytes)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3)
    {
        // The casts to uint8_t matter because char may be signed: a byte of 0x80 or more would
        // otherwise be sign-extended and overwrite the bits of its neighbours. With them v stays
        // within 24 bits, so v >> 18 is a valid index below 64.
        const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    }
    for (; i < bytes.size(); ++i) // tails are not needed by these fixtures: pad to a whole group
        out += "AA==";
    return out;
}

// A 16-bit FITS image of w x h samples (BZERO 32768) with the value v everywhere.
std::string Fits16(int w, int h, uint16_t v)
{
    std::string header;
    auto card = [&](const std::string& text)
    {
        // A FITS header is a run of 80-character cards without line breaks, so the padding alone
        // separates one card from the next.
        std::string c = text;
        c.resize(80, ' ');
        header += c;
    };
    card("SIMPLE  =                    T");
    card("BITPIX  =                   16");
    card("NAXIS   =                    2");
    // The value is right-aligned in 20 characters behind the 10 of "NAXIS1  = ", so it ends in
    // column 30, where the fixed format of FITS expects it.
    card("NAXIS1  = " + std::string(20 - std::to_string(w).size(), ' ') + std::to_string(w));
    card("NAXIS2  = " + std::string(20 - std::to_string(h).size(), ' ') + std::to_string(h));
    card("BZERO   =                32768");
    card("BSCALE  =                    1");
    card("END");
    // The eight cards take 640 characters. The data must start on a 2880-byte boundary, and a
    // header is filled up with spaces, not zeros.
    header.resize(2880, ' ');
    std::string data;
    // FITS has no unsigned 16-bit type, so the sample is stored less BZERO and the reader adds it
    // back: 1000 is stored as -31768. Subtracting in 32 bits keeps the result in range for the
    // whole of uint16_t.
    const int16_t stored = int16_t(int32_t(v) - 32768);
    for (int i = 0; i < w * h; ++i)
    {
        // FITS data is big-endian, so the high byte goes first: -31768 is 0x83E8 and is written as
        // 83 E8.
        data += char(uint16_t(stored) >> 8);
        data += char(uint16_t(stored) & 0xFF);
    }
    // Rounds the data up to whole blocks: the 16 bytes of a 4 x 2 image become 2880.
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    return header + data;
}

// The size attribute gives the length before Base64. Device and vector name must match what Defs
// announces, or the frame would not belong to the camera under test.
std::string FrameBlob(const std::string& format, const std::string& bytes)
{
    return "<setBLOBVector device=\"Fake\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" size=\"" +
           std::to_string(bytes.size()) + "\" format=\"" + format + "\">" + Base64(bytes) +
           "</oneBLOB></setBLOBVector>\n";
}

// The defaults describe a complete 16-bit RGGB camera, so a test sets just the fields it is about.
// Clearing Exposure or FrameAndBlob leaves the property definitions out altogether.
struct TFakeCamera
{
    std::string Cfa = "RGGB";
    int OffsetX = 0, OffsetY = 0;
    int Bits = 16;
    bool Iso = false;
    bool Exposure = true;
    bool FrameAndBlob = true;
    std::string Extra; // further definitions
};

// CONNECTION is announced as already On, which makes the camera find a driver that somebody else
// connected. CCD_INFO carries no sensor size here, so the camera has to take 4656 x 3520 from the
// maxima of WIDTH and HEIGHT in CCD_FRAME.
std::string Defs(const TFakeCamera& c)
{
    std::string d =
        "<defSwitchVector device=\"Fake\" name=\"CONNECTION\" state=\"Ok\" rule=\"OneOfMany\" perm=\"rw\">"
        "<defSwitch name=\"CONNECT\">On</defSwitch><defSwitch name=\"DISCONNECT\">Off</defSwitch></defSwitchVector>\n"
        "<defNumberVector device=\"Fake\" name=\"CCD_INFO\"><defNumber name=\"CCD_BITSPERPIXEL\">" +
        std::to_string(c.Bits) +
        "</defNumber></defNumberVector>\n"
        "<defTextVector device=\"Fake\" name=\"CCD_CFA\"><defText name=\"CFA_TYPE\">" +
        c.Cfa + "</defText><defText name=\"CFA_OFFSET_X\">" + std::to_string(c.OffsetX) +
        "</defText><defText name=\"CFA_OFFSET_Y\">" + std::to_string(c.OffsetY) + "</defText></defTextVector>\n";
    if (c.Exposure)
        d += "<defNumberVector device=\"Fake\" name=\"CCD_EXPOSURE\" perm=\"rw\" state=\"Idle\">"
             "<defNumber name=\"CCD_EXPOSURE_VALUE\" min=\"0\" max=\"3600\">1</defNumber></defNumberVector>\n";
    if (c.FrameAndBlob)
        d += "<defNumberVector device=\"Fake\" name=\"CCD_FRAME\" perm=\"rw\"><defNumber name=\"X\" max=\"4655\">0"
             "</defNumber><defNumber name=\"Y\" max=\"3519\">0</defNumber><defNumber name=\"WIDTH\" min=\"1\" "
             "max=\"4656\">4656</defNumber><defNumber name=\"HEIGHT\" min=\"1\" max=\"3520\">3520</defNumber>"
             "</defNumberVector>\n"
             "<defBLOBVector device=\"Fake\" name=\"CCD1\"><defBLOB name=\"CCD1\"/></defBLOBVector>\n";
    if (c.Iso)
        d += "<defSwitchVector device=\"Fake\" name=\"CCD_ISO\" rule=\"OneOfMany\" perm=\"rw\">"
             "<defSwitch name=\"ISO0\" label=\"100\">On</defSwitch><defSwitch name=\"ISO1\" label=\"200\">Off"
             "</defSwitch><defSwitch name=\"ISO2\" label=\"400\">Off</defSwitch></defSwitchVector>\n";
    // Extra goes last so that it can define a property a second time and replace what was
    // announced above.
    return d + c.Extra;
}

// A scripted camera that answers the frame request, so the camera's waits end at once.
struct TFakePeer
{
    // The replies are registered before the definitions go out, so they are in place when the
    // camera reacts to a definition with its first request.
    explicit TFakePeer(const TFakeCamera& c)
    {
        // Sending a value marks the property Busy in the client's store. This answer has no
        // elements, so it leaves the values alone and just ends the Busy state the camera waits
        // on.
        server.Reply("name=\"CCD_FRAME\">", "<setNumberVector device=\"Fake\" name=\"CCD_FRAME\" state=\"Ok\"/>\n");
        server.Reply("name=\"CCD_BINNING\">", "<setSwitchVector device=\"Fake\" name=\"CCD_BINNING\" state=\"Ok\"/>\n");
        server.Write(Defs(c));
    }
    TScriptedIndiServer server;
};

// Linux lists one directory per thread under /proc/self/task. Names starting with a dot are
// skipped, since "." and ".." are not threads. The result is 0 if the directory cannot be opened.
int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task"))
    {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A joined thread can still be listed for a moment: the kernel wakes the joiner before it
// has removed the task. Waits, bounded, for the count to come down to `expected`.
int ThreadCountSettled(int expected)
{
    int n = ThreadCount();
    // At most 200 rounds of 10 ms, so 2 seconds. A count at or below `expected` returns at once,
    // and a thread that really stays shows up in the returned number.
    for (int i = 0; i < 200 && n > expected; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = ThreadCount();
    }
    return n;
}

} // namespace

TEST(IndiCameraFake, SensorDescriptionFromTheProperties)
{
    // The Bayer offset is the position of red in the 2 x 2 pattern, shifted by the CFA offset and
    // reduced to its parity. In BGGR red sits at (1, 1); an X offset of 1 moves it to (0, 1). In
    // GBRG it sits at (0, 1), and a Y offset of 1 gives (0, 0). "RGB" is no such pattern and
    // counts as mono. Twelve bits give 4095, and 0 bits fall back to 65535.
    struct Case
    {
        const char* Cfa;
        int Ox, Oy, Bits;
        int BayerX, BayerY, MaxAdu;
        TSensorType Type;
        // Differs from MaxAdu in the 8-bit row: the camera reports 255, but its frame holds 16-bit
        // samples and keeps the range 65535.
        int FrameMax; // of a 16-bit FITS frame from this camera
    } cases[] = {{"BGGR", 1, 0, 12, 0, 1, 4095, TSensorType::stRGGB, 4095},
                 {"GRBG", 0, 0, 8, 1, 0, 255, TSensorType::stRGGB, 65535},
                 {"gbrg", 0, 1, 16, 0, 0, 65535, TSensorType::stRGGB, 65535},
                 {"RGB", 0, 0, 0, 0, 0, 65535, TSensorType::stMono, 65535}};
    for (const auto& c : cases)
    {
        TFakeCamera spec;
        spec.Cfa = c.Cfa;
        spec.OffsetX = c.Ox;
        spec.OffsetY = c.Oy;
        spec.Bits = c.Bits;
        // Declared before the camera, so it is destroyed after it and the peer is still there
        // while the camera shuts down.
        TFakePeer peer(spec);
        TIndiCamera camera("127.0.0.1", peer.server.Port(), "Fake");
        camera.Connect();
        EXPECT_FALSE(camera.ConnectedByUs);
        EXPECT_FALSE(camera.BlobClient); // the second connection was refused
        EXPECT_EQ(camera.Info.CameraXSize, 4656) << c.Cfa;
        EXPECT_EQ(camera.Info.CameraYSize, 3520) << c.Cfa;
        EXPECT_EQ(camera.Info.SensorType, c.Type) << c.Cfa;
        EXPECT_EQ(camera.Info.BayerOffsetX, c.BayerX) << c.Cfa;
        EXPECT_EQ(camera.Info.BayerOffsetY, c.BayerY) << c.Cfa;
        EXPECT_EQ(camera.Info.MaxADU, c.MaxAdu) << c.Cfa;
        // The driver announces a minimum of 0, which is replaced by a small positive exposure.
        EXPECT_DOUBLE_EQ(camera.Caps.ExposureMin, 0.00001);
        // With a single connection the BLOBs must share it with the other traffic, hence "Also".
        // The request names CCD1 rather than the whole device.
        EXPECT_TRUE(peer.server.WaitReceived("<enableBLOB device=\"Fake\" name=\"CCD1\">Also</enableBLOB>"));
        // Connect itself asks for the full frame; no exposure has been started yet at this point.
        EXPECT_TRUE(peer.server.WaitReceived("<oneNumber name=\"WIDTH\">4656</oneNumber>"));
        camera.StartExposure(0.001, true);
        // Written after StartExposure, because a frame that comes too early for the running
        // exposure is thrown away.
        peer.server.Write(FrameBlob(".fits", Fits16(2, 2, 7)));
        for (int i = 0; i < 100 && !camera.ImageReady(); ++i)
            camera.Client->WaitEvent(50);
        TQVFrame frame;
        camera.ReadImage(frame);
        EXPECT_EQ(frame.MaxValue, c.FrameMax) << c.Cfa;
        EXPECT_EQ(frame.BayerOffsetX, c.BayerX) << c.Cfa;
        camera.Disconnect();
        // The driver was connected before the camera came, so Disconnect must leave it that way.
        EXPECT_EQ(peer.server.Received().find("DISCONNECT\">On"), std::string::npos);
    }
}

TEST(IndiCameraFake, AbsurdOrMistypedPropertiesAreRefusedOrIgnored)
{
    // The extra definitions arrive after the regular ones and replace them. In the first case
    // CCD_FRAME still offers 4656 x 3520, yet the absurd CCD_INFO is refused instead of being
    // passed over. The second replaces both sources of the size. The third gives CCD_BINNING the
    // wrong kind, which Connect must survive.
    struct Case
    {
        const char* Name;
        std::string Extra;
        const char* Error; // nullptr: Connect succeeds
    } cases[] = {
        {"a sensor of 1e12 x 1e12",
         "<defNumberVector device=\"Fake\" name=\"CCD_INFO\"><defNumber name=\"CCD_MAX_X\">1e12</defNumber>"
         "<defNumber name=\"CCD_MAX_Y\">1e12</defNumber></defNumberVector>",
         "INDI: cannot determine the sensor size (CCD_INFO / CCD_FRAME)"},
        {"a negative sensor and no frame maximum",
         "<defNumberVector device=\"Fake\" name=\"CCD_INFO\"><defNumber name=\"CCD_MAX_X\">-5</defNumber>"
         "</defNumberVector><defNumberVector device=\"Fake\" name=\"CCD_FRAME\"><defNumber name=\"WIDTH\">0"
         "</defNumber><defNumber name=\"HEIGHT\">0</defNumber></defNumberVector>",
         "INDI: cannot determine the sensor size (CCD_INFO / CCD_FRAME)"},
        {"a switch where binning numbers belong",
         "<defSwitchVector device=\"Fake\" name=\"CCD_BINNING\" rule=\"OneOfMany\"><defSwitch name=\"HOR_BIN\">On"
         "</defSwitch></defSwitchVector>",
         nullptr},
    };
    for (const auto& c : cases)
    {
        TFakeCamera spec;
        spec.Extra = c.Extra;
        TFakePeer peer(spec);
        TIndiCamera camera("127.0.0.1", peer.server.Port(), "Fake");
        std::string error;
        try
        {
            camera.Connect();
        }
        catch (const ECameraError& e)
        {
            error = e.what();
        }
        // An empty text stands for a Connect that did not throw, so success and the exact message
        // are checked by one comparison.
        EXPECT_EQ(error, c.Error ? c.Error : "") << c.Name;
        if (!c.Error)
        {
            EXPECT_EQ(camera.Caps.MaxBinX, 1) << c.Name;
            EXPECT_EQ(camera.Info.CameraXSize, 4656) << c.Name;
        }
        // Also runs after a failed Connect, which Disconnect must accept.
        camera.Disconnect();
    }
}

// The gain is an index into the switches, not an ISO value: three labels give a maximum of 2, and
// gain 1 turns on ISO1, labelled 200. The rule is OneOfMany, so the request names just the switch
// that goes on.
TEST(IndiCameraFake, IsoStepsServeAsGain)
{
    TFakeCamera spec;
    spec.Iso = true;
    TFakePeer peer(spec);
    TIndiCamera camera("127.0.0.1", peer.server.Port(), "Fake");
    camera.Connect();
    EXPECT_TRUE(camera.Caps.HasGain);
    EXPECT_TRUE(camera.Caps.GainIsIndex);
    EXPECT_EQ(camera.Caps.Gains, (std::vector<std::string>{"ISO 100", "ISO 200", "ISO 400"}));
    EXPECT_EQ(camera.Caps.GainMax, 2);
    camera.SetGain(1);
    EXPECT_EQ(camera.Gain, 1);
    EXPECT_TRUE(peer.server.WaitReceived("<newSwitchVector device=\"Fake\" name=\"CCD_ISO\"><oneSwitch "
                                         "name=\"ISO1\">On</oneSwitch></newSwitchVector>\n"));
}

TEST(IndiCameraFake, FramesAreCheckedAndLateOnesPurged)
{
    TFakeCamera spec;
    spec.Bits = 12;
    TFakePeer peer(spec);
    TIndiCamera camera("127.0.0.1", peer.server.Port(), "Fake");
    camera.Connect();
    TIndiClient& client = *camera.Client;

    // The target is read before the write; read afterwards, it could already include the new
    // element and the loop would wait for one more. A BLOB vector or a delProperty counts as one
    // element.
    auto arrive = [&](const std::string& blob)
    {
        const int64_t target = client.GetCounter() + 1;
        peer.server.Write(blob);
        while (client.GetCounter() < target)
            ASSERT_TRUE(client.WaitEvent(5000));
    };
    camera.StartExposure(0.001, true);
    arrive(FrameBlob(".fits", Fits16(4, 2, 1000)));
    ASSERT_TRUE(camera.ImageReady());
    TQVFrame frame;
    camera.ReadImage(frame);
    EXPECT_EQ(frame.Width, 4);
    EXPECT_EQ(frame.Height, 2);
    EXPECT_EQ(frame.Pixels[0], 1000);
    // The limit comes from the 12 bits of the camera, not from the 16-bit samples of the file.
    EXPECT_EQ(frame.MaxValue, 4095);
    EXPECT_EQ(frame.SensorType, TSensorType::stRGGB);
    EXPECT_DOUBLE_EQ(frame.Exposure, 0.001);

    // Left over from an earlier exposure: it came long before this one could have ended.
    camera.StartExposure(10, true);
    arrive(FrameBlob(".fits", Fits16(4, 2, 1)));
    // ImageReady does the purging: it meets a frame that came within moments of starting a
    // 10-second exposure, drops it and reports nothing, which leaves the queue empty below.
    EXPECT_FALSE(camera.ImageReady());
    EXPECT_EQ(client.CountBlobs("Fake", false), 0);
    EXPECT_THROW(camera.ReadImage(frame), ECameraError);

    struct Case
    {
        const char* Format;
        const char* Error;
    } cases[] = {{".fits.fz", "INDI: frame is fpack compressed (.fits.fz) – disable compression in the driver"},
                 {".png", "INDI: unsupported frame format \".png\" (set FITS)"}};
    for (const auto& c : cases)
    {
        camera.StartExposure(0.001, true);
        // The bytes are no image at all; these formats must be refused by their name.
        arrive(FrameBlob(c.Format, "some bytes"));
        try
        {
            camera.ReadImage(frame);
            ADD_FAILURE() << c.Format;
        }
        catch (const ECameraError& e)
        {
            EXPECT_STREQ(e.what(), c.Error);
        }
    }
    camera.StartExposure(0.001, true);
    // Starts like FITS but is far shorter than one 2880-byte block. The error is expected as the
    // general platform::Exception, not as ECameraError.
    arrive(FrameBlob(".fits", "SIMPLE  = T but truncated"));
    EXPECT_THROW(camera.ReadImage(frame), platform::Exception);

    // The driver goes away: its properties are deleted.
    arrive("<delProperty device=\"Fake\"/>\n");
    try
    {
        camera.ExposureState();
        FAIL() << "a deleted driver must be reported";
    }
    catch (const ECameraError& e)
    {
        EXPECT_STREQ(e.what(), "INDI: device \"Fake\" was disconnected or its driver stopped");
    }
}

TEST(IndiCameraFake, MissingPropertiesFailConnectAndLeaveNoThread)
{
    // ThreadSanitizer starts a helper thread of its own with the program's first thread: one
    // started and joined before counting keeps it out of the comparison.
    platform::StartThread([] {}).Join();
    const int threadsBefore = ThreadCount();
    struct Case
    {
        bool Exposure, FrameAndBlob;
        const char* Device;
        const char* Error;
        // Filled by the thread of its own case and read after the joins, so it needs no lock.
        std::string Got;
    } cases[] = {{false, true, "Fake", "INDI: \"Fake\" does not define CCD_EXPOSURE (is it a camera?)", {}},
                 {true, false, "Fake", "INDI: camera \"Fake\" is missing properties: CCD_FRAME CCD1 (BLOB)", {}},
                 {true,
                  true,
                  "Absent",
                  "INDI: device \"Absent\" is not on the server (CONNECTION missing). Is the camera driver running "
                  "in indiserver?",
                  {}}};
    // Each case waits out the camera's time-outs: run them side by side.
    std::vector<platform::TThread> threads;
    // The lambda holds a reference to the array element, which stays valid because the threads are
    // joined before the array goes out of scope.
    for (Case& c : cases)
        threads.push_back(platform::StartThread(
            [&c]
            {
                TFakeCamera spec;
                spec.Exposure = c.Exposure;
                spec.FrameAndBlob = c.FrameAndBlob;
                // Every case has its own peer, since a peer takes one connection. Peer and camera
                // are destroyed within this thread, so what they started must be gone once it is
                // joined.
                TFakePeer peer(spec);
                TIndiCamera camera("127.0.0.1", peer.server.Port(), c.Device);
                try
                {
                    // An exception must not leave the thread function, as that would end the
                    // program; its text is kept for the main thread to compare.
                    camera.Connect();
                }
                catch (const std::exception& e)
                {
                    c.Got = e.what();
                }
                camera.Disconnect();
            },
            1024 * 1024));
    for (auto& t : threads)
        t.Join();
    for (const auto& c : cases)
        EXPECT_EQ(c.Got, c.Error);
    EXPECT_EQ(ThreadCountSettled(threadsBefore), threadsBefore);
}

TEST(IndiStreamFrame, SizesAndDepths)
{
    // One image is 1280 x 960 = 1228800 pixels, and the byte count divided by that gives the
    // depth. 2457600 is 2 bytes per pixel and one plane; 3 and 4 bytes both give three planes.
    // 1000000 is no whole multiple, while 0 passes as a multiple and fails as a depth.
    struct Case
    {
        size_t Bytes;
        int Planes;
        const char* Error;
    } cases[] = {{1280 * 960, 1, nullptr},
                 {2457600, 1, nullptr},
                 {3686400, 3, nullptr},
                 {1280 * 960 * 4, 3, nullptr},
                 {1000000, 0, "INDI: stream frame (1000000 B) does not match the size 1280 × 960"},
                 {1280 * 960 * 5, 0, "INDI: unsupported stream depth 5 B/px"},
                 {0, 0, "INDI: unsupported stream depth 0 B/px"}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> data(c.Bytes);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 31);
        TQVFrame frame;
        try
        {
            // The sub-frame is given as 0 x 0 here, so the size 1280 x 960 that follows it
            // applies.
            IndiStreamToFrame(data, 0, 0, 1, 1280, 960, 4095, frame);
            // Reached when nothing was thrown, so the row must not expect an error; the handler
            // checks the opposite.
            ASSERT_EQ(c.Error, nullptr) << c.Bytes;
            EXPECT_EQ(frame.Width, 1280);
            EXPECT_EQ(frame.Height, 960);
            EXPECT_EQ(frame.Planes, c.Planes);
        }
        catch (const ECameraError& e)
        {
            ASSERT_NE(c.Error, nullptr) << c.Bytes;
            EXPECT_STREQ(e.what(), c.Error);
        }
    }
    // 16-bit little-endian samples; the stream sub-frame is in unbinned pixels.
    std::vector<uint8_t> two = {0x34, 0x12, 0xFF, 0x0F};
    TQVFrame frame;
    // A 4 x 2 sub-frame at binning 2 is 2 x 1 pixels, which matches four bytes at 16 bits; the 9 x
    // 9 is not used. The first sample, 0x1234 or 4660, lies above 4095 and still comes through
    // unclipped.
    IndiStreamToFrame(two, 4, 2, 2, 9, 9, 4095, frame);
    EXPECT_EQ(frame.Width, 2);
    EXPECT_EQ(frame.Height, 1);
    EXPECT_EQ(frame.Pixels[0], 0x1234);
    EXPECT_EQ(frame.MaxValue, 4095);
}
