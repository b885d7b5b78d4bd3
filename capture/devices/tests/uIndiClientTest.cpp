// The INDI client against a scripted peer on 127.0.0.1: the store, the BLOB queue, the
// messages, the requests' exact bytes, the waits and the loss of the server.

#include "capture/devices/uIndiClient.h"

#include "capture/devices/tests/IndiTestSupport.h"
#include "platform/classlib/Strings.h"
#include "testing/OrvoMemory.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

using namespace capture;
using capture::testing::TScriptedIndiServer;

namespace
{

// Handles a remainder of one or two bytes with the usual padding: "M" becomes "TQ==" and "Ma"
// becomes "TWE=". The casts to uint8_t prevent the sign extension of bytes from 0x80 up.
std::string Base64(const std::string& bytes)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3)
    {
        const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    }
    if (i + 1 == bytes.size())
    {
        const uint32_t v = uint8_t(bytes[i]) << 16;
        out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
    }
    else if (i + 2 == bytes.size())
    {
        const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8;
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
    }
    return out;
}

// Builds one complete setBLOBVector, which counts as one element. INT64_MIN means "announce the
// real length"; neither 0 nor -1 would do as the marker, because tests announce zero and negative
// sizes on purpose. The line breaks around the Base64 text have to be skipped by the decoder.
std::string Blob(const std::string& device, const std::string& element, const std::string& format,
                 const std::string& data, int64_t size = INT64_MIN)
{
    return "<setBLOBVector device=\"" + device + "\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"" + element +
           "\" size=\"" + std::to_string(size == INT64_MIN ? int64_t(data.size()) : size) + "\" format=\"" + format +
           "\">\n" + Base64(data) + "\n</oneBLOB></setBLOBVector>\n";
}

// Holds five vectors, hence the 5 in Play(kDefs, 5). They also cover sexagesimal numbers, "on" and
// "ON" in other cases, an escaped device name, missing attributes and text with spaces around it.
const char* kDefs =
    R"xml(<defNumberVector device="Mount" name="EQUATORIAL_EOD_COORD" label="Eq. Coordinates" group="Main" state="Idle" perm="rw">
  <defNumber name="RA" label="RA (hh:mm:ss)" format="%010.6m" min="0" max="24" step="0">12:30:00</defNumber>
  <defNumber name="DEC" format="%010.6m" min="-90" max="90" step="0.5">-0:30</defNumber>
</defNumberVector>
<defSwitchVector device="Mount" name="CONNECTION" state="Ok" perm="rw" rule="OneOfMany">
  <defSwitch name="CONNECT">On</defSwitch><defSwitch name="DISCONNECT">Off</defSwitch>
</defSwitchVector>
<defSwitchVector device="Mount" name="OPTIONS" rule="AnyOfMany">
  <defSwitch name="A">Off</defSwitch><defSwitch name="B">on</defSwitch><defSwitch name="C">ON</defSwitch>
</defSwitchVector>
<defTextVector device="Cam &amp; Co" name="INFO"><defText name="T">  text  </defText></defTextVector>
<defSwitchVector device="Cam &amp; Co" name="CONNECTION" state="Alert" rule="OneOfMany">
  <defSwitch name="CONNECT">Off</defSwitch><defSwitch name="DISCONNECT">On</defSwitch>
</defSwitchVector>
)xml";

// Each test gets a fresh server and client. The server is declared first, so it is destroyed last
// and the client can close while its peer still exists.
class IndiClientTest : public ::testing::Test
{
protected:
    void SetUp() override { client.Connect("127.0.0.1", server.Port(), 2000); }

    // Plays the bytes and waits until the client has handled `elements` more elements.
    void Play(const std::string& bytes, int elements)
    {
        // Read before the bytes are written, since the reader thread may handle them before the
        // next line here runs.
        const int64_t target = client.GetCounter() + elements;
        server.Write(bytes);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (client.GetCounter() < target && std::chrono::steady_clock::now() < deadline)
            client.WaitEvent(20);
        // Equality also catches bytes that were handled as more elements than the test meant. On a
        // failure ASSERT leaves just this helper, not the calling test.
        ASSERT_EQ(client.GetCounter(), target);
    }

    // What the client sent from now on, once `expected` has arrived.
    std::string SentAfter(const std::function<void()>& request, const std::string& expected)
    {
        // The peer's record grows throughout the test, so the position is noted before the request
        // and what came earlier is cut off.
        const size_t before = server.Received().size();
        request();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Looks at the text behind `before`, because endings such as "Vector>\n" also occur in
        // earlier requests. The loop gives up after 2 seconds, and the comparison in the test then
        // shows what did arrive.
        while (server.Received().substr(before).find(expected) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            server.WaitReceived(expected, 10);
        // Returns everything sent since the request and not just the expected part, so surplus
        // bytes fail the comparison too.
        return server.Received().substr(before);
    }

    TScriptedIndiServer server;
    TIndiClient client;
};

} // namespace

TEST(IndiClientNumbers, ParsesPlainAndSexagesimalTexts)
{
    // Parts are divided by 60 and 3600: -12:30:36 is -(12 + 0.5 + 0.01) = -12.51. The sign must be
    // taken from the text, because in "-0:30" the number -0 would lose it. An empty part counts as
    // zero, so "12::36" is 12.01. A comma is no decimal point, and such a text gives 0.
    struct Case
    {
        const char* Text;
        double Value;
    } cases[] = {{"12:30:00", 12.5},    {"12 30 00", 12.5}, {"12.5", 12.5},
                 {" 12.5 ", 12.5},      {"-0:30", -0.5},    {"-12:30:36", -12.51},
                 {"-12 30 36", -12.51}, {"letters", 0},     {"", 0},
                 {"1e3", 1000},         {"12::36", 12.01},  {"1,5", 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(ParseIndiNumber(c.Text), c.Value, 1e-12) << c.Text;
    // A thousand digits overflow the double: not a number, so 0, never a crash.
    EXPECT_EQ(ParseIndiNumber(std::string(1000, '9')), 0);
    EXPECT_EQ(FormatIndiNumber(0.5), "0.5");
    EXPECT_EQ(FormatIndiNumber(10), "10");
    // 0.1 has no exact binary form; the shortest text that stands for it is wanted, not a long row
    // of digits.
    EXPECT_EQ(FormatIndiNumber(0.1), "0.1");
    // States are recognised in upper, lower and mixed case, and an empty text counts as Idle.
    EXPECT_EQ(ParseIndiState("BUSY"), TIndiState::isBusy);
    EXPECT_EQ(ParseIndiState("ok"), TIndiState::isOk);
    EXPECT_EQ(ParseIndiState("Alert"), TIndiState::isAlert);
    EXPECT_EQ(ParseIndiState("Idle"), TIndiState::isIdle);
    EXPECT_EQ(ParseIndiState(""), TIndiState::isIdle);
    EXPECT_TRUE(IsStreamFormat(".STREAM"));
    // A compressed stream is still a stream and must go to the stream queue.
    EXPECT_TRUE(IsStreamFormat(".stream.z"));
    EXPECT_FALSE(IsStreamFormat(".fits"));
}

TEST(IndiClientBase64, SkipsForeignBytesAndStopsAtPadding)
{
    // Bytes outside the alphabet are skipped wherever they stand, as line breaks inside a BLOB are
    // normal. The first padding ends the data, so "TQ==TWFu" gives "M" and the rest is ignored.
    struct Case
    {
        std::string Text;
        std::string Bytes;
    } cases[] = {{"TWFu", "Man"}, {"TW\r\nFu", "Man"}, {"TWE=", "Ma"},
                 {"TQ==", "M"},   {"TQ==TWFu", "M"},   {"T W F u", "Man"},
                 {"", ""},        {"!!!!", ""},        {"TWFuTWFu", "ManMan"}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> out;
        const int64_t n = IndiBase64Decode(c.Text, out);
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.Bytes) << c.Text;
        // The buffer is sized from the text length before decoding and is not shrunk, so the
        // return value is the true length. "TWFu" gives a buffer of 4 / 4 * 3 + 3 = 6 bytes, of
        // which 3 are valid.
        EXPECT_EQ(out.size(), c.Text.size() / 4 * 3 + 3);
    }
}

TEST_F(IndiClientTest, StoreFollowsDefinitionsSetsAndDeletions)
{
    // A set for a property that was not defined is counted as handled but must not create the
    // property.
    Play("<setNumberVector device=\"Mount\" name=\"EQUATORIAL_EOD_COORD\"><oneNumber name=\"RA\">1</oneNumber>"
         "</setNumberVector>",
         1);
    EXPECT_FALSE(client.HasProperty("Mount", "EQUATORIAL_EOD_COORD"));
    Play(kDefs, 5);
    double v = 0, min = 0, max = 0;
    ASSERT_TRUE(client.GetNumber("Mount", "EQUATORIAL_EOD_COORD", "RA", v));
    EXPECT_DOUBLE_EQ(v, 12.5);
    ASSERT_TRUE(client.GetNumber("Mount", "EQUATORIAL_EOD_COORD", "DEC", v));
    EXPECT_DOUBLE_EQ(v, -0.5);
    EXPECT_EQ(client.GetPerm("Mount", "EQUATORIAL_EOD_COORD"), "rw");
    // DEC has no label attribute, so its name takes that place.
    EXPECT_EQ(client.GetElementLabels("Mount", "EQUATORIAL_EOD_COORD"),
              (std::vector<std::string>{"RA (hh:mm:ss)", "DEC"}));
    {
        // FindProp returns a pointer into the store, which the reader thread changes. The lock has
        // to be held for as long as the pointer is used.
        std::lock_guard guard(client.Lock);
        const TIndiProp* p = client.FindProp("Cam & Co", "INFO");
        ASSERT_NE(p, nullptr);
        // The INFO definition leaves out label, group, perm and rule. The label falls back to the
        // name, perm to "ro", and the other two stay empty.
        EXPECT_EQ(p->Label, "INFO");
        EXPECT_EQ(p->Group, "");
        EXPECT_EQ(p->Perm, "ro");
        EXPECT_EQ(p->Rule, "");
        EXPECT_EQ(p->Kind, TIndiPropType::iptText);
        EXPECT_EQ(p->Elems[0].Label, "T");
        EXPECT_EQ(p->Elems[0].Text, "text");
        EXPECT_DOUBLE_EQ(client.FindProp("Mount", "EQUATORIAL_EOD_COORD")->Elems[1].Step, 0.5);
    }
    // A set changes what it mentions and nothing else: DEC gets a new value and a new minimum but
    // keeps its maximum of 90, and RA stays at 12.5. The unknown element NOPE must not be added.
    Play("<setNumberVector device=\"Mount\" name=\"EQUATORIAL_EOD_COORD\" state=\"Busy\">"
         "<oneNumber name=\"DEC\" min=\"-10\"> 45 </oneNumber><oneNumber name=\"NOPE\">3</oneNumber></setNumberVector>",
         1);
    ASSERT_TRUE(client.GetNumber("Mount", "EQUATORIAL_EOD_COORD", "DEC", v));
    EXPECT_DOUBLE_EQ(v, 45);
    ASSERT_TRUE(client.GetNumberRange("Mount", "EQUATORIAL_EOD_COORD", "DEC", min, max));
    EXPECT_EQ(min, -10);
    EXPECT_EQ(max, 90);
    ASSERT_TRUE(client.GetNumber("Mount", "EQUATORIAL_EOD_COORD", "RA", v));
    EXPECT_DOUBLE_EQ(v, 12.5);
    TIndiState state;
    ASSERT_TRUE(client.GetState("Mount", "EQUATORIAL_EOD_COORD", state));
    EXPECT_EQ(state, TIndiState::isBusy);
    EXPECT_FALSE(client.HasElement("Mount", "EQUATORIAL_EOD_COORD", "NOPE"));
    // Devices are listed in the order in which they were first defined.
    EXPECT_EQ(client.GetDevices(), (std::vector<std::string>{"Mount", "Cam & Co"}));

    Play("<delProperty device=\"Mount\" name=\"OPTIONS\"/>", 1);
    EXPECT_FALSE(client.HasProperty("Mount", "OPTIONS"));
    EXPECT_TRUE(client.HasProperty("Mount", "CONNECTION"));
    // Without a name the deletion takes the whole device, including its remaining CONNECTION.
    Play("<delProperty device=\"Mount\"/>", 1);
    EXPECT_EQ(client.GetDevices(), (std::vector<std::string>{"Cam & Co"}));
}

TEST_F(IndiClientTest, QueriesAndWaits)
{
    Play(kDefs, 5);
    bool on = false;
    struct Case
    {
        // The store keeps the texts as sent; comparing them with On ignores the case.
        const char* Element;
        bool On;
    } cases[] = {{"A", false}, {"B", true}, {"C", true}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(client.GetSwitch("Mount", "OPTIONS", c.Element, on));
        EXPECT_EQ(on, c.On) << c.Element;
    }
    EXPECT_FALSE(client.GetSwitch("Mount", "OPTIONS", "D", on));
    // B and C are both On, and the first of them counts. A property that does not exist gives -1.
    EXPECT_EQ(client.GetOnIndex("Mount", "OPTIONS"), 1);
    EXPECT_EQ(client.GetOnIndex("Mount", "NONE"), -1);
    EXPECT_EQ(client.GetRule("Mount", "OPTIONS"), "AnyOfMany");
    EXPECT_TRUE(client.DeviceConnected("Mount"));
    EXPECT_FALSE(client.DeviceConnected("Cam & Co"));

    // The three waits below have 5 seconds each and must finish within one together, because their
    // outcome is already settled. A missing property is not busy. "Cam & Co" has CONNECT Off and
    // its CONNECTION in Alert, which ends the wait with false.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.WaitNotBusy("Mount", "MISSING", 5000));
    EXPECT_FALSE(client.WaitDeviceConnected("Cam & Co", 5000));
    EXPECT_TRUE(client.WaitDeviceConnected("Mount", 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(client.WaitProperty("Mount", "LATER", 100));

    // Definition and change arrive in one write, so the switch may already be On when the first
    // wait returns; WaitSwitch must then succeed from the store without a further event.
    server.Write("<defSwitchVector device=\"Mount\" name=\"LATER\"><defSwitch name=\"X\">Off</defSwitch>"
                 "</defSwitchVector><setSwitchVector device=\"Mount\" name=\"LATER\"><oneSwitch name=\"X\">On"
                 "</oneSwitch></setSwitchVector>");
    EXPECT_TRUE(client.WaitProperty("Mount", "LATER", 2000));
    EXPECT_TRUE(client.WaitSwitch("Mount", "LATER", "X", true, 2000));
}

TEST_F(IndiClientTest, RequestsSendExactBytesAndUpdateTheStoreFirst)
{
    Play(kDefs, 5);
    // "/>\n" ends the element, so once it has arrived the request is complete and can be compared
    // byte for byte.
    EXPECT_EQ(SentAfter([&] { client.GetProperties(); }, "/>\n"), "<getProperties version=\"1.7\"/>\n");
    EXPECT_EQ(SentAfter([&] { client.GetProperties("Cam & Co", "INFO"); }, "/>\n"),
              "<getProperties version=\"1.7\" device=\"Cam &amp; Co\" name=\"INFO\"/>\n");
    EXPECT_EQ(SentAfter([&] { client.EnableBLOB("Cam & Co", "Also"); }, "</enableBLOB>\n"),
              "<enableBLOB device=\"Cam &amp; Co\">Also</enableBLOB>\n");
    EXPECT_EQ(SentAfter([&] { client.SendNumber("Mount", "EQUATORIAL_EOD_COORD", "RA", 0.1); }, "Vector>\n"),
              "<newNumberVector device=\"Mount\" name=\"EQUATORIAL_EOD_COORD\"><oneNumber name=\"RA\">0.1</oneNumber>"
              "</newNumberVector>\n");
    double v = 0;
    TIndiState state;
    // The peer has been given no replies, so the value 0.1 and the state Busy can come from
    // nowhere but the client itself, which updates its store when it sends.
    client.GetNumber("Mount", "EQUATORIAL_EOD_COORD", "RA", v);
    client.GetState("Mount", "EQUATORIAL_EOD_COORD", state);
    EXPECT_EQ(v, 0.1);
    EXPECT_EQ(state, TIndiState::isBusy);

    // Under OneOfMany just the switch that goes on is sent. The store still turns CONNECT off at
    // once, as the next check shows.
    EXPECT_EQ(SentAfter([&] { client.SendSwitches("Mount", "CONNECTION", {"DISCONNECT"}); }, "Vector>\n"),
              "<newSwitchVector device=\"Mount\" name=\"CONNECTION\"><oneSwitch name=\"DISCONNECT\">On</oneSwitch>"
              "</newSwitchVector>\n");
    EXPECT_FALSE(client.DeviceConnected("Mount"));
    // Under AnyOfMany the switches are independent, so the unnamed ones are sent as Off
    // explicitly. B and C were On before.
    EXPECT_EQ(SentAfter([&] { client.SendSwitches("Mount", "OPTIONS", {"A"}); }, "Vector>\n"),
              "<newSwitchVector device=\"Mount\" name=\"OPTIONS\"><oneSwitch name=\"A\">On</oneSwitch>"
              "<oneSwitch name=\"B\">Off</oneSwitch><oneSwitch name=\"C\">Off</oneSwitch></newSwitchVector>\n");
    std::string text;
    client.GetText("Mount", "OPTIONS", "B", text);
    EXPECT_EQ(text, "on"); // AnyOfMany keeps the others' texts until the server answers
    // There is no rule to apply for an unknown property, so exactly the given names go out, in the
    // given order.
    EXPECT_EQ(SentAfter(
                  [&] {
                      client.SendSwitches("Mount", "UNKNOWN", {"Y", "X"});
                  },
                  "Vector>\n"),
              "<newSwitchVector device=\"Mount\" name=\"UNKNOWN\"><oneSwitch name=\"Y\">On</oneSwitch>"
              "<oneSwitch name=\"X\">On</oneSwitch></newSwitchVector>\n");
    // Markup characters are escaped in the device name as well as in the text; a bare "<" would
    // break the XML.
    EXPECT_EQ(SentAfter([&] { client.SendText("Cam & Co", "INFO", "T", "a<b"); }, "Vector>\n"),
              "<newTextVector device=\"Cam &amp; Co\" name=\"INFO\"><oneText name=\"T\">a&lt;b</oneText>"
              "</newTextVector>\n");
    // An index past the list sends nothing; the next request shows it.
    EXPECT_EQ(SentAfter(
                  [&]
                  {
                      // OPTIONS has the indexes 0 to 2, and UNKNOWN has no elements at all.
                      // SentAfter returns everything that was sent, so the comparison proves that
                      // the third call alone produced a request.
                      client.SendSwitchIndex("Mount", "OPTIONS", 3);
                      client.SendSwitchIndex("Mount", "UNKNOWN", 0);
                      client.SendSwitchIndex("Mount", "CONNECTION", 0);
                  },
                  "Vector>\n"),
              "<newSwitchVector device=\"Mount\" name=\"CONNECTION\"><oneSwitch name=\"CONNECT\">On</oneSwitch>"
              "</newSwitchVector>\n");
}

TEST_F(IndiClientTest, BlobQueueKeepsFourFramesAndTheNewestVideoFrame)
{
    std::string frames;
    // One frame more than the queue holds, so F0 is dropped.
    for (int i = 0; i < 5; ++i)
        frames += Blob("CCD", "F" + std::to_string(i), ".fits", "frame" + std::to_string(i));
    Play(frames, 5);
    EXPECT_EQ(client.CountBlobs("CCD", false), 4);
    std::string stream;
    // S0 and S1 are pushed out by their successors before anyone takes them. That is the 2 in
    // GetDroppedStreamFrames, and S2 is the frame left over.
    for (int i = 0; i < 3; ++i)
        stream += Blob("CCD", "S" + std::to_string(i), ".stream", std::string(100, char('a' + i)));
    Play(stream + Blob("CCD", "Z", ".fits", "x", 0) + Blob("CCD", "N", ".fits", "x", -6), 5);
    EXPECT_EQ(client.CountBlobs("CCD", true), 1);
    EXPECT_EQ(client.GetDroppedStreamFrames(), 2);
    // The frame queue holds four of any device, oldest dropped: F1..F4.
    EXPECT_EQ(client.CountBlobs("CCD", false), 4);
    // The largest possible limit covers the whole frame queue, and the result is the number of
    // frames removed. The stream queue must not be touched, as the next check shows.
    EXPECT_EQ(client.PurgeBlobs("CCD", UINT64_MAX), 4);
    EXPECT_EQ(client.CountBlobs("CCD", true), 1);
    TIndiBlob blob;
    EXPECT_FALSE(client.TakeBlob("CCD", blob, false));
    ASSERT_TRUE(client.TakeBlob("CCD", blob, true));
    EXPECT_EQ(blob.Element, "S2");
    EXPECT_EQ(std::string(blob.Data.begin(), blob.Data.end()), std::string(100, 'c'));

    // "</setBLOBVector>" has 16 characters and the line break makes 17, so this cuts out exactly
    // the first frame, F0.
    Play(frames.substr(0, frames.find("</setBLOBVector>") + 17), 1);
    ASSERT_TRUE(client.TakeBlob("CCD", blob, false));
    EXPECT_EQ(blob.Device, "CCD");
    EXPECT_EQ(blob.Name, "CCD1");
    EXPECT_EQ(blob.Element, "F0");
    EXPECT_EQ(blob.Format, ".fits");
    EXPECT_EQ(blob.Size, 6);
    EXPECT_EQ(std::string(blob.Data.begin(), blob.Data.end()), "frame0");
    Play(Blob("CCD", "A", ".fits", "a") + Blob("CCD", "B", ".stream", "b") + Blob("Other", "C", ".fits", "c"), 3);
    // Clears single frames and stream frames of the one device; the frame of "Other" has to
    // survive.
    client.ClearBlobs("CCD");
    EXPECT_EQ(client.CountBlobs("CCD", false) + client.CountBlobs("CCD", true), 0);
    EXPECT_EQ(client.CountBlobs("Other", false), 1);
}

TEST_F(IndiClientTest, CompressedBlobsInflateOrGiveTheUnpackMessage)
{
    std::string image(200000, '\0');
    // The remainder by 251 gives a pattern that compresses but in which a shifted or missing block
    // would be noticed.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 % 251);
    // compressBound gives the worst case as room for compress2, which then writes the real length
    // back into packedSize; hence the resize after it.
    uLongf packedSize = compressBound(uLong(image.size()));
    std::string packed(packedSize, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                        reinterpret_cast<const Bytef*>(image.data()), uLong(image.size()), 6),
              Z_OK);
    packed.resize(packedSize);
    // For a compressed BLOB the announced size is the length after inflating. The client removes
    // ".z" from the format once it has unpacked the data.
    Play(Blob("CCD", "CCD1", ".fits.z", packed, int64_t(image.size())), 1);
    TIndiBlob blob;
    ASSERT_TRUE(client.TakeBlob("CCD", blob, false));
    EXPECT_EQ(blob.Format, ".fits");
    // Compared inside EXPECT_TRUE so that a failure does not print 200000 binary bytes.
    EXPECT_TRUE(std::string(blob.Data.begin(), blob.Data.end()) == image);

    // Corrupt data; an announced size beyond any frame; a size beyond what the bytes can inflate to.
    Play(Blob("CCD", "CCD1", ".fits.z", "not deflate data", 1000) +
             Blob("CCD", "CCD1", ".fits.z", packed, int64_t(1) << 62) +
             Blob("CCD", "CCD1", ".fits.z", packed, int64_t(packed.size()) * 2000),
         3);
    EXPECT_EQ(client.CountBlobs("CCD", false), 0);
    std::vector<std::string> messages;
    client.TakeMessages(messages);
    // Each of the three is reported separately, with the device in front, and none of them stops
    // the ones behind it.
    EXPECT_EQ(messages, std::vector<std::string>(3, "CCD: INDI: cannot unpack compressed BLOB .fits.z"));

    // A sound BLOB that announces more than the camera's sensor can deliver is not inflated.
    client.MaxUnpackedBlobSize = int64_t(image.size()) - 1;
    Play(Blob("CCD", "CCD1", ".fits.z", packed, int64_t(image.size())), 1);
    EXPECT_EQ(client.CountBlobs("CCD", false), 0);
    client.TakeMessages(messages);
    // Looks at the newest entry, so it holds whether or not the earlier messages are still in the
    // vector.
    EXPECT_EQ(messages.back(), "CCD: INDI: cannot unpack compressed BLOB .fits.z");
}

// A BLOB that claims 1 000 000 000 bytes over 1 MB of random bytes costs what the output grows
// to before the damage shows (a few MB), not the claim: the room reserved for the claim is never
// touched.
TEST_F(IndiClientTest, CompressedBlobCostsWhatItUnpacksTo)
{
    // A fixed seed makes the same noise in each run, so the point at which inflating fails does
    // not vary.
    std::mt19937 random(52);
    std::string noise(1 << 20, '\0');
    for (char& c : noise)
        c = char(random());
    // The zlib header first, so that inflating starts and only the data is damaged.
    noise[0] = char(0x78);
    noise[1] = char(0x9C);
    // 1000000000 bytes from 1 MB is a ratio of about 954, which deflate can just reach. The claim
    // can therefore not be refused by the ratio alone, and inflating really begins. The text is
    // built before the peak is reset, so building it is not measured.
    const std::string element = Blob("CCD", "CCD1", ".fits.z", noise, 1000000000);
    orvo::testing::ResetPeakResident();
    const int64_t before = orvo::testing::PeakResidentBytes();
    Play(element, 1);
    const int64_t growth = orvo::testing::PeakResidentBytes() - before;
    EXPECT_EQ(client.CountBlobs("CCD", false), 0);
    std::vector<std::string> messages;
    client.TakeMessages(messages);
    EXPECT_EQ(messages, std::vector<std::string>{"CCD: INDI: cannot unpack compressed BLOB .fits.z"});
    // Under AddressSanitizer the reserved room costs its shadow (an eighth of it) at once; the
    // room itself stays untouched there too.
#ifdef __SANITIZE_ADDRESS__
    const int64_t shadow = 1000000000 / 8;
#else
    const int64_t shadow = 0;
#endif
    // 64 MB leave room for the few copies of the 1.4 MB text on its way through the socket, yet
    // lie far below the claimed size.
    EXPECT_LT(growth, (int64_t(64) << 20) + shadow) << growth;
}

// A genuine compressed BLOB is inflated into its final buffer: 128 MB of image cost about 128 MB
// while it unpacks, not the old and the new buffer of a growing copy.
TEST_F(IndiClientTest, GenuineCompressedBlobInflatesWithoutACopy)
{
    const size_t size = size_t(128) << 20;
    std::string packed;
    {
        // The image lives in a block of its own so that its 128 MB are freed before the
        // measurement starts.
        std::string image(size, '\0');
        // One byte in each 4096 is set to the number of its page, modulo 256. The data packs very
        // small, yet the position of a page can still be checked.
        for (size_t i = 0; i < image.size(); i += 4096)
            image[i] = char(i / 4096);
        uLongf packedSize = compressBound(uLong(image.size()));
        packed.resize(packedSize);
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                            reinterpret_cast<const Bytef*>(image.data()), uLong(image.size()), 6),
                  Z_OK);
        packed.resize(packedSize);
    }
    const std::string element = Blob("CCD", "CCD1", ".fits.z", packed, int64_t(size));
    orvo::testing::ResetPeakResident();
    const int64_t before = orvo::testing::PeakResidentBytes();
    Play(element, 1);
    const int64_t growth = orvo::testing::PeakResidentBytes() - before;
    // Under ThreadSanitizer every byte written costs four bytes of shadow beside it.
#ifdef __SANITIZE_THREAD__
    const int64_t shadowFactor = 5;
#else
    const int64_t shadowFactor = 1;
#endif
    // Allows 160 MB for 128 MB of image. A buffer that grows by copying would hold its old and new
    // blocks together for a while and go beyond that.
    EXPECT_LT(growth, int64_t(size) * 5 / 4 * shadowFactor) << growth;
    TIndiBlob blob;
    ASSERT_TRUE(client.TakeBlob("CCD", blob, false));
    ASSERT_EQ(blob.Data.size(), size);
    // Page 5 must begin with 5 and go on with zeros, which shows that the output is in its right
    // place.
    EXPECT_EQ(blob.Data[4096 * 5], 5);
    EXPECT_EQ(blob.Data[4096 * 5 + 1], 0);
}

TEST_F(IndiClientTest, MessagesKeepTheNewest500)
{
    std::string text;
    // These 501 messages and the two sent with them make 503, so the oldest three, m0 to m2, fall
    // out. m3 to m500 fill the places 0 to 497.
    for (int i = 0; i < 501; ++i)
        text += "<message device=\"Dev\" timestamp=\"2026-01-01T00:00:00\" message=\"m" + std::to_string(i) + "\"/>";
    Play(text + "<message message=\"plain\"/><defTextVector device=\"D\" name=\"N\" message=\"defined\"/>", 503);
    std::vector<std::string> messages;
    client.TakeMessages(messages);
    ASSERT_EQ(messages.size(), 500u);
    EXPECT_EQ(messages.front(), "Dev: m3");
    EXPECT_EQ(messages[497], "Dev: m500");
    // A message without a device has no prefix. The message attribute of a definition is collected
    // in the same list, in order of arrival.
    EXPECT_EQ(messages[498], "plain");
    EXPECT_EQ(messages[499], "D: defined");
    messages.clear();
    // Taking the messages empties the client's list, so a second call brings nothing.
    client.TakeMessages(messages);
    EXPECT_TRUE(messages.empty());
}

TEST_F(IndiClientTest, BadInputIsIgnoredAndTheReaderRunsOn)
{
    // Four elements in a row, each with its own defect: an unknown tag, a set without a
    // definition, a vector of three odd BLOBs and a number that overflows. The sizes -3 and "zz"
    // are rejected, while "@@@@" is queued with no bytes. The count of four shows that the reader
    // came through to the end.
    Play("<unknownTag a='1'/><setNumberVector device='X' name='Y'><oneNumber name='Z'>1</oneNumber>"
         "</setNumberVector><setBLOBVector device='CCD' name='CCD1'><oneBLOB name='a' size='-3' format='.fits'>QUJD"
         "</oneBLOB><oneBLOB name='b' size='zz' format='.fits'>QUJD</oneBLOB><oneBLOB name='c' size='3' format='.fits'>"
         "@@@@</oneBLOB></setBLOBVector><defNumberVector device='D' name='N'><defNumber name='E'>" +
             std::string(1000, '7') + "</defNumber></defNumberVector>",
         4);
    EXPECT_EQ(client.CountBlobs("CCD", false), 1); // the bad base64 gives an empty frame, not a crash
    // The element is kept although its value cannot be represented; a number like that reads as 0.
    EXPECT_TRUE(client.HasElement("D", "N", "E"));
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(IndiClientTest, LostServerEndsWaitsAndSends)
{
    Play(kDefs, 5);
    server.Close();
    const auto start = std::chrono::steady_clock::now();
    // Must end through the loss of the server and not through its 10-second time-out.
    EXPECT_FALSE(client.WaitProperty("Mount", "NEVER", 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.GetLastError(), "server closed the connection");
    try
    {
        client.GetProperties();
        FAIL() << "Send after the close must raise";
    }
    catch (const EIndiError& e)
    {
        EXPECT_STREQ(e.what(), "INDI: no connection to the server server closed the connection");
    }
    // The store stays readable.
    EXPECT_TRUE(client.DeviceConnected("Mount"));
    client.Disconnect();
    // A second Disconnect must do nothing.
    client.Disconnect();
}

TEST_F(IndiClientTest, ElementTooLargeEndsTheConnection)
{
    client.MaxElementSize = 100000; // the real limit is 1.5 GB; the rule is the same
    // The element is never closed, so the limit has to work while the bytes are still being
    // collected, not once the element is complete.
    server.Write("<setBLOBVector device='CCD' name='CCD1'><oneBLOB name='a' size='3' format='.fits'>" +
                 std::string(300000, 'A'));
    // The reader ends the connection itself, and that wakes this wait long before its 5 seconds
    // are over.
    EXPECT_FALSE(client.WaitProperty("CCD", "CCD1", 5000));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.GetLastError(), "element too large");
}

TEST(IndiClientConnect, RefusedConnectionNamesHostAndPort)
{
    // A port that was just found free has no listener, so the system refuses the connection at
    // once.
    const int32_t port = platform::FreeLoopbackPort();
    TIndiClient client;
    try
    {
        client.Connect("127.0.0.1", port, 1000);
        FAIL() << "connect to a closed port must raise";
    }
    catch (const EIndiError& e)
    {
        EXPECT_EQ(std::string(e.what()), "INDI 127.0.0.1:" + std::to_string(port) + " – Connection refused");
    }
    EXPECT_FALSE(client.IsConnected());
    // Sending on a client that never got a connection raises as well, instead of dropping the
    // request.
    EXPECT_THROW(client.Send("x"), EIndiError);
}

TEST(IndiClientTrace, ImageDataNeverReachesTheTrace)
{
    orvo::testing::TTempDir dir;
    const std::string name = dir.File("trace.log");
    // An earlier trace must not be overwritten. The name is taken, so the client has to choose
    // trace-2.log, and the last check reads the old file once more.
    orvo::testing::WriteTextFile(name, "an older trace\n");
    TScriptedIndiServer server;
    {
        // The name is read during construction, so it is set just before and cleared right after.
        IndiTraceFile = name;
        TIndiClient client;
        IndiTraceFile.clear();
        EXPECT_EQ(client.TraceName, dir.File("trace-2.log"));
        client.Connect("127.0.0.1", server.Port(), 2000);
        const std::string image(30'000'000, 'x');
        server.Write(Blob("CCD", "CCD1", ".fits", image));
        // The image may be handled before this call begins to wait; in that case no event needs to
        // follow, and the count decides.
        ASSERT_TRUE(client.WaitEvent(5000) || client.CountBlobs("CCD", false) == 1);
        while (client.CountBlobs("CCD", false) == 0)
            ASSERT_TRUE(client.WaitEvent(5000));
        client.GetProperties();
    }
    const auto lines = platform::SplitLines(orvo::testing::ReadTextFile(dir.File("trace-2.log")));
    // One line each for the connect, the image and the request. The client has been destroyed by
    // the end of the block above, so the file is complete when it is read.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" -- connect 127.0.0.1:"), std::string::npos);
    EXPECT_NE(lines[1].find(" <- <setBLOBVector device=\"CCD\""), std::string::npos);
    EXPECT_LT(lines[1].size(), 300u);
    EXPECT_NE(lines[1].find("characters]...</oneBLOB></setBLOBVector>"), std::string::npos);
    EXPECT_NE(lines[2].find(" -> <getProperties version=\"1.7\"/>"), std::string::npos);
    EXPECT_EQ(orvo::testing::ReadTextFile(name), "an older trace\n");
}

TEST(IndiScan, EndsAfterTheBurstOrAtTheTimeOut)
{
    TScriptedIndiServer server;
    // The mask below is 2 | 8 = 10. "Cam" shares bit 2 with it. "Foc" sends no DRIVER_INFO and is
    // found by the property alone. The interface of "Other" is not a number, so it matches neither
    // way.
    server.Write("<defTextVector device='Cam' name='DRIVER_INFO'><defText name='DRIVER_INTERFACE'>2</defText>"
                 "</defTextVector><defNumberVector device='Foc' name='ABS_FOCUS_POSITION'/>"
                 "<defTextVector device='Other' name='DRIVER_INFO'><defText name='DRIVER_INTERFACE'>x</defText>"
                 "</defTextVector>");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IndiScanDevices("127.0.0.1", server.Port(), 2 | 8, "ABS_FOCUS_POSITION", 4000),
              (std::vector<std::string>{"Cam", "Foc"}));
    // The scan has 4 seconds but should stop when no further definitions come in, well before
    // that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));

    // A server that sends nothing gives no burst whose end could be seen, so the scan must use its
    // full 800 ms and return an empty list. The check allows 50 ms of tolerance.
    TScriptedIndiServer silent;
    const auto start2 = std::chrono::steady_clock::now();
    EXPECT_TRUE(IndiScanCameras("127.0.0.1", silent.Port(), 800).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start2, std::chrono::milliseconds(750));
}
