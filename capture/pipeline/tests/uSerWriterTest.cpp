// SER writer: files read back by an independent Python reader (ser_reader.py), by ffprobe and by
// the project's media reader, also after the writer was killed in the middle of a capture.

#include "capture/pipeline/uSerWriter.h"

#include "capture/stacking/uMediaReader.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace capture;
using orvo::testing::RunTool;

// Fills the frame with a repeatable pattern within 0..maxValue: for 4095 and seed 1 the samples
// start 131, 1108. The seed is also the second of the time stamp, so it must stay below 60, and
// consecutive seeds lie one second apart.
TQVFrame MakeFrame(int32_t w, int32_t h, int32_t planes, int32_t maxValue, TSensorType type, int seed)
{
    TQVFrame f;
    f.SetSize(w, h, planes);
    f.MaxValue = maxValue;
    f.SensorType = type;
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = uint16_t((i * 977u + unsigned(seed) * 131u) % uint32_t(maxValue + 1));
    f.DateObs = platform::EncodeDateTime(2026, 12, 27, 6, 0, seed, 0);
    return f;
}

// Returns what the Python reader prints. The output comes back even when the reader fails, so the
// caller's text checks fail as well.
std::string Read(const std::string& file)
{
    const auto r =
        RunTool({"/usr/bin/python3", orvo::testing::SourcePath("capture/pipeline/tests/ser_reader.py"), file});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
}

// Writes the samples as Python prints a list, "[131, 1108]", so that they can be searched for in
// the reader's output. For 8-bit files, values are limited to 255 as stored.
std::string Samples(const TQVFrame& f, bool eightBit)
{
    std::string s = "[";
    for (size_t i = 0; i < f.SampleCount(); ++i)
        s += (i ? ", " : "") + std::to_string(eightBit ? std::min<uint16_t>(f.Pixels[i], 255) : f.Pixels[i]);
    return s + "]";
}

TEST(SerWriter, FramesHeaderAndTrailerReadBack)
{
    orvo::testing::TTempDir dir;
    struct TCase
    {
        const char* Name;
        int32_t Planes, Max;
        TSensorType Type;
        // Expected header values follow from the frame. A StartX of 1 shifts RGGB by one column to
        // GRBG, colour 9; a maximum of 1000 needs 10 bits because it lies below 1024.
        int32_t StartX, Color, Depth;
    } cases[] = {{"mono12", 1, 4095, TSensorType::stMono, 0, 0, 12},
                 {"mono8", 1, 255, TSensorType::stMono, 0, 0, 8},
                 {"mono16", 1, 65535, TSensorType::stMono, 0, 0, 16},
                 {"grbg", 1, 4095, TSensorType::stRGGB, 1, 9, 12},
                 {"rgb", 3, 1000, TSensorType::stColor, 0, 100, 10}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The folder "sub" does not exist yet; the writer has to create it.
        const std::string file = dir / (std::string("sub/") + c.Name + ".ser");
        std::vector<TQVFrame> frames;
        for (int k = 0; k < 3; ++k)
        {
            frames.push_back(MakeFrame(6, 4, c.Planes, c.Max, c.Type, k + 1));
            frames.back().StartX = c.StartX;
        }
        // The observer field holds 40 characters, so 50 are cut. The two UTF-8 bytes of the last
        // letter of the instrument name each become an underscore: "Cam__".
        TSerWriter w(file, frames[0], std::string(50, 'o'), "Cam\xc3\xbc", "Scope");
        // 178 bytes are the SER header alone; no frame has been added yet.
        EXPECT_EQ(std::filesystem::file_size(file), 178u); // under its own name from the start
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(w.AddFrame(frames[size_t(k)]), k + 1);
        w.Close();
        const std::string out = Read(file);
        for (const std::string& part :
             {std::string("\"id\": \"LUCAM-RECORDER\""), "\"color\": " + std::to_string(c.Color),
              std::string("\"little\": 0"), std::string("\"width\": 6"), std::string("\"height\": 4"),
              "\"depth\": " + std::to_string(c.Depth), std::string("\"count\": 3"),
              "\"observer\": \"" + std::string(40, 'o') + "\"", std::string("\"instrument\": \"Cam__\""),
              "\"utc\": " + std::to_string(TSerWriter::TimeStamp(frames[0].DateObs)),
              std::string("\"trailer_ok\": true"),
              "\"stamps\": [" + std::to_string(TSerWriter::TimeStamp(frames[0].DateObs)) + ", " +
                  std::to_string(TSerWriter::TimeStamp(frames[1].DateObs)) + ", " +
                  std::to_string(TSerWriter::TimeStamp(frames[2].DateObs)) + "]"})
            EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
        for (const TQVFrame& f : frames)
            EXPECT_NE(out.find(Samples(f, c.Depth <= 8)), std::string::npos);
    }
    // 2026-12-27 06:00:01 UTC in 100-ns ticks since 0001-01-01 (Python: datetime difference).
    EXPECT_EQ(TSerWriter::TimeStamp(platform::EncodeDateTime(2026, 12, 27, 6, 0, 1, 0)), 639339480010000000);
}

TEST(SerWriter, FfprobeReadsCountAndSize)
{
    orvo::testing::TTempDir dir;
    const std::string file = dir / "video.ser";
    // The frame given to the constructor sets the layout and is not written: five AddFrame calls
    // make five frames.
    TSerWriter w(file, MakeFrame(64, 48, 1, 65535, TSensorType::stMono, 1), "", "", "");
    for (int k = 0; k < 5; ++k)
        w.AddFrame(MakeFrame(64, 48, 1, 65535, TSensorType::stMono, k));
    w.Close();
    // With -count_frames ffprobe decodes the stream and counts, instead of repeating a number from
    // the header.
    const auto r = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", file});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("width=64"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("height=48"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("nb_read_frames=5"), std::string::npos) << r.Output;
}

TEST(SerWriter, EmptyVideosAndFramesOfAnotherLayout)
{
    orvo::testing::TTempDir dir;
    const TQVFrame first = MakeFrame(6, 4, 1, 4095, TSensorType::stMono, 1);
    {
        // The inner block ends the writer's life, so the file is closed before its size is
        // checked.
        TSerWriter w(dir / "empty.ser", first, "", "", "");
        EXPECT_TRUE(w.Matches(first));
        // Swapped sides with the same sample count, three planes, another sensor type, and one
        // byte per sample instead of two.
        const TQVFrame cases[] = {
            MakeFrame(4, 6, 1, 4095, TSensorType::stMono, 1), MakeFrame(6, 4, 3, 4095, TSensorType::stColor, 1),
            MakeFrame(6, 4, 1, 4095, TSensorType::stRGGB, 1), MakeFrame(6, 4, 1, 255, TSensorType::stMono, 1)};
        for (const TQVFrame& other : cases)
        {
            EXPECT_FALSE(w.Matches(other));
            try
            {
                w.AddFrame(other);
                ADD_FAILURE() << "no exception";
            }
            catch (const platform::Exception& e)
            {
                EXPECT_STREQ(e.what(), "SER: frame has a different size or format");
            }
        }
        EXPECT_TRUE(w.Matches(MakeFrame(6, 4, 1, 1000, TSensorType::stMono, 1))); // 10 bits: 2 bytes too
        // Closed by the destructor.
    }
    // The refused frames left nothing behind: the file is the bare header with a count of 0.
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.ser"), 178u);
    EXPECT_NE(Read(dir / "empty.ser").find("\"count\": 0"), std::string::npos);

    TQVFrame binned = MakeFrame(6, 4, 1, 4095, TSensorType::stRGGB, 1);
    binned.BinX = binned.BinY = 2;
    // Binned pixels mix the colours of the Bayer pattern, so the frame is written as mono.
    EXPECT_EQ(TSerWriter::ColorId(binned), 0);
    // A frame without size gives no layout to write a header for.
    EXPECT_THROW(TSerWriter(dir / "x.ser", TQVFrame{}, "", "", ""), platform::EInOutError);
    orvo::testing::WriteTextFile(dir / "plain", "");
    // "plain" is a file, so it cannot serve as the folder of the new video.
    EXPECT_THROW(TSerWriter(dir / "plain/x.ser", first, "", "", ""), platform::EInOutError);
}

// Has ffprobe print the bare number, which std::stoi can read. A failure gives -1, which matches
// no frame count.
int32_t FfprobeFrames(const std::string& file)
{
    const auto r = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", file});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.ExitCode == 0 ? std::stoi(r.Output) : -1;
}

// A capture that runs through several count updates and is closed keeps every frame whole: the
// frames that an update's trailer covered get their bytes back.
TEST(SerWriter, CaptureThroughCountUpdatesKeepsEveryFrame)
{
    orvo::testing::TTempDir dir;
    const std::string file = dir / "long.ser";
    TQVFrame frame = MakeFrame(8, 4, 1, 255, TSensorType::stMono, 3);
    const TQVFrame pattern = frame;
    {
        TSerWriter w(file, frame, "", "", "");
        // 2.3 s take in at least two of the count updates, which come about once a second.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2300);
        for (int k = 0; std::chrono::steady_clock::now() < end; ++k)
        {
            // Marks each frame with its number modulo 256, so a lost, moved or overwritten frame
            // shows when the file is read.
            frame.Pixels[0] = uint16_t(k % 256);
            w.AddFrame(frame);
            usleep(500);
        }
        // Closing comes before the reader opens the file, which has to see the final count and
        // trailer.
        w.Close();
    }
    TMediaReader reader(file);
    // Makes sure the loop below compares a long capture and does not pass on a handful of frames.
    ASSERT_GT(reader.FrameCount(), 100);
    TQVFrame read, expected = pattern;
    for (int k = 0; k < reader.FrameCount(); ++k)
    {
        reader.ReadFrame(k, read);
        expected.Pixels[0] = uint16_t(k % 256);
        ASSERT_EQ(read.Pixels, expected.Pixels) << "frame " << k;
    }
    EXPECT_NE(Read(file).find("\"trailer_ok\": true"), std::string::npos);
}

// A capture killed with SIGKILL at a random moment keeps every frame delivered up to about a
// second before the kill with its time stamp, and all three readers open the file. A child process captures
// 16 x 12 frames of 16 bits at about 400 a second and counts the delivered frames in shared
// memory; the parent notes the count, waits 3 s and kills it.
TEST(SerWriter, KilledCaptureKeepsTheFramesUpToASecondBefore)
{
    orvo::testing::TTempDir dir;
    // Shared anonymous memory stays common to both processes after fork. An ordinary variable
    // would be copied, and the parent would not see the child's count.
    auto* delivered = static_cast<std::atomic<int32_t>*>(
        mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(delivered, MAP_FAILED);
    // A fixed seed repeats the same three delays in each test run.
    std::mt19937 random(52);
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE(run);
        const std::string file = dir / ("capture_" + std::to_string(run) + ".ser");
        delivered->store(0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            // The child stays in the endless loop below until it is killed, so it does not return
            // into the test framework, and neither Close nor the writer's destructor runs.
            TQVFrame frame = MakeFrame(16, 12, 1, 65535, TSensorType::stMono, 0);
            const double start = frame.DateObs;
            TSerWriter w(file, frame, "", "", "");
            for (int k = 0;; ++k)
            {
                frame.Pixels[0] = uint16_t(k);
                // DateObs counts days, so k / 86400 puts the stamps one second apart, whatever the
                // real frame rate.
                frame.DateObs = start + k / 86400.0;
                w.AddFrame(frame);
                // Stored after AddFrame has returned, so the count covers just frames the writer
                // has taken.
                delivered->store(k + 1);
                usleep(2500);
            }
        }
        // The clock for the random delay starts with the first frame, not with the fork, so slow
        // process start does not shorten the capture.
        while (delivered->load() == 0)
            usleep(1000);
        // 0.2 to 1.2 s spread the noted count over the whole period between two updates.
        usleep(useconds_t(std::uniform_int_distribution<int>(200000, 1200000)(random)));
        const int32_t before = delivered->load();
        // The count is made durable once a second; the wait leaves room for a loaded disk whose
        // flush takes longer than that.
        usleep(3000000);
        kill(pid, SIGKILL);
        // A signal may interrupt the wait, so it is repeated. Once the child is reaped, the
        // counter stands still and the total is final.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        const int32_t total = delivered->load();

        TMediaReader reader(file);
        // Frames noted before the wait must all be there; those after it may be missing, but there
        // cannot be more than were delivered.
        EXPECT_GE(reader.FrameCount(), before);
        EXPECT_LE(reader.FrameCount(), total);
        // Every counted frame is whole, also those that an earlier update's trailer covered.
        TQVFrame expected = MakeFrame(16, 12, 1, 65535, TSensorType::stMono, 0), read;
        for (int k = 0; k < reader.FrameCount(); ++k)
        {
            reader.ReadFrame(k, read);
            expected.Pixels[0] = uint16_t(k);
            ASSERT_EQ(read.Pixels, expected.Pixels) << "frame " << k;
        }
        const std::string out = Read(file);
        EXPECT_NE(out.find("\"count\": " + std::to_string(reader.FrameCount())), std::string::npos);
        std::string stamps = "\"stamps\": [";
        // The start time depends on the seed alone, so a 1 x 1 frame with seed 0 gives the child's
        // start.
        const double start = MakeFrame(1, 1, 1, 1, TSensorType::stMono, 0).DateObs;
        // Uses the same expression as the child, so that rounding in the double gives identical
        // ticks.
        for (int k = 0; k < reader.FrameCount(); ++k)
            stamps += (k ? ", " : "") + std::to_string(TSerWriter::TimeStamp(start + k / 86400.0));
        EXPECT_NE(out.find(stamps + "]"), std::string::npos) << "the trailer of the counted frames";
        EXPECT_EQ(FfprobeFrames(file), reader.FrameCount());
    }
    munmap(delivered, sizeof(std::atomic<int32_t>));
}

} // namespace
