// The colour stacker on generated L, R, G and B frames of one star field with known channel fluxes:
// channel names, the composition against a numpy reference (compose_oracle.py) and the truth of
// the fluxes, routing by filter, prompt and sequence modes, the saved FITS files (fitsverify,
// astropy) and the state files.
#include "capture/stacking/uColorStack.h"

#include "StarFieldFixture.h"
#include "platform/classlib/FloatText.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace
{

using namespace capture;
using namespace capture::testing;
namespace test = orvo::testing;

constexpr int32_t kW = 400, kH = 300;
const TColorChannel L = TColorChannel::ccL, R = TColorChannel::ccR, G = TColorChannel::ccG, B = TColorChannel::ccB;

// One sky for every channel; the channel's flux factor scales the stars, its sky level differs.
TQVFrame Channel(double fluxFactor, double sky, uint32_t seed, double dx = 0, double dy = 0, int32_t stars = 60)
{
    TFieldParams spec;
    spec.Width = kW;
    spec.Height = kH;
    spec.Sky = sky;
    spec.Noise = 6;
    spec.Seed = seed;
    spec.T = {1, 0, dx, dy};
    spec.Stars = RandomStars(stars, kW, kH, 7, 2e4, 2e5, 1.6, 30, 22);
    for (auto& s : spec.Stars)
        s.Flux *= fluxFactor;
    return MakeStarField(spec);
}

TStackSettings Settings()
{
    TStackSettings s;
    s.Align = TStackAlign::saTranslation;
    s.OutputScale = 1;
    return s;
}

template <class Pred> bool WaitFor(Pred pred, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Feeds one frame for a filter and waits until the channel stackers are idle.
void Feed(TColorStacker& s, const char* filter, TQVFrame f, uint64_t tick = 0)
{
    s.UpdateFilter(filter, tick);
    s.Consume(f);
    ASSERT_TRUE(s.WaitIdle(10000));
}

TEST(ColorStack, ChannelNames)
{
    struct Case
    {
        const char* Name;
        bool Known;
        TColorChannel Channel;
    };
    const Case filters[] = {{"  red ", true, R},  {"Luminance", true, L}, {"UV/IR", true, L}, {"zeleny", true, G},
                            {"\tB\r\n", true, B}, {"CLEAR", true, L},     {"modry", true, B}, {"Ha", false, L},
                            {"", false, L},       {"RED1", false, L},     {"UVIR", true, L}};
    for (const auto& c : filters)
    {
        TColorChannel ch = TColorChannel::ccL;
        EXPECT_EQ(ChannelOfFilterName(c.Name, ch), c.Known) << c.Name;
        if (c.Known)
        {
            EXPECT_EQ(ch, c.Channel) << c.Name;
        }
    }
    const Case files[] = {{"/data/M42_R_003.fits", true, R},
                          {"Red-5.fits", true, R},
                          {"R2.fits", false, L},
                          {"M42.fits", false, L},
                          {"night/lum_01.fit", true, L},
                          {"B.fits", true, B},
                          {"M42_Ha_G.fits", true, G},
                          {"x_G2_B.fits", true, B}};
    for (const auto& c : files)
    {
        TColorChannel ch = TColorChannel::ccL;
        EXPECT_EQ(ChannelOfFileName(c.Name, ch), c.Known) << c.Name;
        if (c.Known)
        {
            EXPECT_EQ(ch, c.Channel) << c.Name;
        }
    }
    EXPECT_EQ(ColorStackChannelName(G), "G");
}

// Scales measured on stars recover the channel fluxes (R half, B twice the green flux, L three
// times), and the composite equals the numpy reference of the formulas with those scales.
TEST(ColorStack, ComposeAgainstTruthAndNumpy)
{
    std::array<TQVFrame, 4> images;
    images[0] = Channel(3.0, 1500, 11);
    images[1] = Channel(0.5, 800, 12);
    images[2] = Channel(1.0, 1000, 13);
    images[3] = Channel(2.0, 1200, 14);
    struct Case
    {
        const char* Name;
        bool WithL;
        TColorBalance Balance;
    };
    const Case cases[] = {{"LRGB auto", true, {true, 1.0, 1.0}},
                          {"RGB auto, factors", false, {true, 1.25, 0.8}},
                          {"RGB fixed", false, {false, 1.5, 0.5}}};
    test::TTempDir dir;
    const char* names[] = {"L", "R", "G", "B"};
    for (size_t c = 0; c < 4; ++c)
    {
        std::ofstream out(dir / (std::string(names[c]) + ".raw"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(images[c].Pixels.data()), std::streamsize(kW * kH * 2));
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::array<TQVFrame, 4> in;
        for (size_t i = c.WithL ? 0 : 1; i < 4; ++i)
            in[i].Assign(images[i]);
        TQVFrame dest;
        TComposeInfo info;
        ASSERT_TRUE(ComposeColor(in, c.Balance, dest, info));
        ASSERT_EQ(dest.Planes, 3);
        EXPECT_EQ(dest.MaxValue, 65535);
        if (c.Balance.Auto)
        {
            EXPECT_NEAR(info.Scale[1], 2.0 * c.Balance.RedFactor, 0.02 * 2.0 * c.Balance.RedFactor);
            EXPECT_NEAR(info.Scale[2], 1.0, 1e-12);
            EXPECT_NEAR(info.Scale[3], 0.5 * c.Balance.BlueFactor, 0.02 * 0.5 * c.Balance.BlueFactor);
            EXPECT_GT(info.Samples, 4);
        }
        else
        {
            EXPECT_EQ(info.Scale[1], 1.5);
            EXPECT_EQ(info.Scale[3], 0.5);
        }
        if (c.WithL)
            EXPECT_NEAR(info.Scale[0], 1.0 / 3.0, 0.02 / 3.0);
        else
            EXPECT_EQ(info.Scale[0], 1.0);
        std::vector<std::string> argv = {test::Python(), test::SourcePath("capture/stacking/tests/compose_oracle.py"),
                                         std::to_string(kW), std::to_string(kH)};
        for (double s : info.Scale)
            argv.push_back(platform::FormatGeneral(s, 17));
        argv.push_back(dir / "expected.raw");
        for (size_t i = 0; i < 4; ++i)
            argv.push_back(in[i].Width > 0 ? dir / (std::string(names[i]) + ".raw") : "-");
        const auto r = test::RunTool(argv);
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        std::istringstream bgs(r.Output);
        for (size_t i = 0; i < 4; ++i)
        {
            double bg = 0;
            bgs >> bg;
            EXPECT_EQ(info.Background[i], bg) << names[i];
        }
        const std::string expected = test::ReadTextFile(dir / "expected.raw");
        ASSERT_EQ(expected.size(), size_t(kW) * kH * 3 * 2);
        const auto* e = reinterpret_cast<const uint16_t*>(expected.data());
        int worst = 0;
        for (size_t i = 0; i < size_t(kW) * kH * 3; ++i)
            worst = std::max(worst, std::abs(int(e[i]) - int(dest.Pixels[i])));
        EXPECT_LE(worst, 1); // the two sides may round a sum of doubles one unit apart
    }
    // No picture at all: nothing to compose.
    std::array<TQVFrame, 4> none;
    TQVFrame dest;
    TComposeInfo info;
    EXPECT_FALSE(ComposeColor(none, {}, dest, info));
}

// Every channel registers to the one reference of the first frame; the preview waits for R, G
// and B; frames exposed before the filter report, colour frames and unknown filters are refused.
TEST(ColorStack, ChannelsShareOneReferenceAndFiltersRoute)
{
    TColorStacker s(Settings(), {});
    TStackStatus st;
    TQVFrame preview;
    Feed(s, "L", Channel(3, 1500, 1));
    EXPECT_FALSE(s.TakePreview(preview)) << "L alone gives no preview";
    struct Offset
    {
        const char* Filter;
        TColorChannel Channel;
        double Dx, Dy;
    };
    const Offset offsets[] = {{"Red", R, 3.4, -2.1}, {"Green", G, -1.7, 4.2}, {"Blue", B, 5.5, 1.25}};
    for (const auto& o : offsets)
    {
        Feed(s, o.Filter, Channel(1, 1000, 2 + uint32_t(o.Channel), o.Dx, o.Dy));
        const TStackTransform t = s.GetChannelStacker(o.Channel).Transform();
        EXPECT_NEAR(t.TX, o.Dx, 0.05) << o.Filter;
        EXPECT_NEAR(t.TY, o.Dy, 0.05) << o.Filter;
        EXPECT_EQ(s.ChannelFrameCount(o.Channel), 1);
    }
    EXPECT_TRUE(s.TakePreview(preview));
    EXPECT_EQ(preview.Planes, 3);

    // A frame exposed before the report is ignored; a tick of 0 (not set) is taken.
    s.UpdateFilter("R", 5000);
    TQVFrame early = Channel(1, 1000, 20);
    early.StartTick = 4999;
    s.Consume(early);
    ASSERT_TRUE(s.WaitIdle(10000));
    EXPECT_EQ(s.ChannelFrameCount(R), 1);
    TQVFrame late = Channel(1, 1000, 21, 1, 1);
    late.StartTick = 5000;
    s.Consume(late);
    ASSERT_TRUE(s.WaitIdle(10000));
    EXPECT_EQ(s.ChannelFrameCount(R), 2);

    TQVFrame colour;
    colour.SetSize(kW, kH, 3);
    s.Consume(colour);
    s.GetStatus(st);
    EXPECT_EQ(st.Text, "L 1  R 2  G 1  B 1  skipped 2\r\ncolor from filters needs a mono camera");
    s.UpdateFilter(" Ha ", 6000);
    s.Consume(late);
    s.GetStatus(st);
    EXPECT_EQ(st.Text, "L 1  R 2  G 1  B 1  skipped 3\r\nfilter \"Ha\" does not belong to any channel");
    EXPECT_EQ(st.Stacked, 5);
    s.UpdateFilter("", 7000);
    s.GetStatus(st);
    EXPECT_EQ(st.Text, "L 1  R 2  G 1  B 1  skipped 3\r\nfilter wheel is moving");
    s.UpdateFilter("G", 8000);
    s.GetStatus(st);
    EXPECT_EQ(st.Text.rfind("L 1  R 2  G 1  B 1  skipped 3\r\nG: ", 0), 0u) << st.Text;
    std::string channels;
    s.DescribeChannels(channels);
    EXPECT_EQ(channels, "L:1, R:2, G:1, B:1");
}

// Prompt mode: exactly one frame per SetFilter.
TEST(ColorStack, PromptModeTakesOneFrame)
{
    TColorStacker s(Settings(), {});
    s.SetFilter("G", 0);
    EXPECT_FALSE(s.HasChannelFilter());
    for (uint32_t i = 0; i < 3; ++i)
    {
        TQVFrame f = Channel(1, 1000, 30 + i);
        s.Consume(f);
    }
    ASSERT_TRUE(s.WaitIdle(10000));
    EXPECT_TRUE(s.HasChannelFilter());
    EXPECT_EQ(s.ChannelFrameCount(G), 1);
    s.SetFilter("G", 0);
    EXPECT_FALSE(s.HasChannelFilter());
    TQVFrame f = Channel(1, 1000, 40, 2, 0);
    s.Consume(f);
    ASSERT_TRUE(s.WaitIdle(10000));
    EXPECT_EQ(s.ChannelFrameCount(G), 2);
}

// Sequence mode: a full L, R, G, B set is stacked together; one channel rejected (a frame with
// too few stars) rejects the whole sequence.
TEST(ColorStack, SequenceModeAcceptsOrRejectsTogether)
{
    TColorStacker s(Settings(), {});
    TColorChannelSet all;
    all.set();
    s.EnsureChannels(all);
    auto sequence = [&](uint32_t seed, bool goodBlue)
    {
        s.UpdateFilter("L", 0);
        TQVFrame l = Channel(3, 1500, seed);
        s.Consume(l);
        s.UpdateFilter("R", 0);
        TQVFrame r = Channel(0.5, 800, seed + 1, 1, 0);
        s.Consume(r);
        std::string text;
        s.DescribeChannels(text);
        s.UpdateFilter("G", 0);
        TQVFrame g = Channel(1, 1000, seed + 2, 0, 1);
        s.Consume(g);
        s.UpdateFilter("B", 0);
        TQVFrame b = Channel(2, 1200, seed + 3, 1, 1, goodBlue ? 60 : 1);
        s.Consume(b);
        return text;
    };
    EXPECT_EQ(sequence(50, true), "L:0, R:0, G:0, B:0  (in progress: L, R)");
    ASSERT_TRUE(s.WaitIdle(10000));
    for (TColorChannel c : kColorChannels)
        EXPECT_EQ(s.ChannelFrameCount(c), 1);
    sequence(60, false);
    ASSERT_TRUE(s.WaitIdle(10000));
    for (TColorChannel c : {L, R, G})
    {
        TStackStatus st;
        s.GetChannelStacker(c).GetStatus(st);
        EXPECT_EQ(st.Stacked, 1);
        EXPECT_NE(st.Text.find("incomplete filter sequence"), std::string::npos) << st.Text;
    }
    sequence(70, true);
    ASSERT_TRUE(s.WaitIdle(10000));
    std::string text;
    s.DescribeChannels(text);
    EXPECT_EQ(text, "L:2, R:2, G:2, B:2");
    TQVFrame preview;
    EXPECT_TRUE(s.TakePreview(preview));
}

// A sequence that arrives while the gate still waits for the members of the previous one is
// skipped. (The second set is handed over within microseconds, the first takes milliseconds of
// star detection and alignment in the channel threads.)
TEST(ColorStack, BusyGateSkipsASequence)
{
    TColorStacker s(Settings(), {});
    TColorChannelSet set;
    set.set(size_t(R)).set(size_t(G));
    s.EnsureChannels(set);
    std::array<TQVFrame, 2> frames = {Channel(1, 1000, 90), Channel(1, 1000, 91)};
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < 2; ++i)
        {
            s.UpdateFilter(i == 0 ? "R" : "G", 0);
            s.Consume(frames[i]);
        }
    ASSERT_TRUE(s.WaitIdle(10000));
    TStackStatus st;
    s.GetStatus(st);
    EXPECT_EQ(st.Text, "R 1  G 1  skipped 1\r\nstack cannot keep up, sequence skipped");
}

// SaveFits writes one file per channel and the composite; the state round trips through the
// index file and the per-channel state files.
TEST(ColorStack, SavedFilesAndStateRoundTrip)
{
    test::TTempDir dir;
    TColorStacker s(Settings(), {});
    EXPECT_FALSE(s.SaveFits(dir / "M42.fits", {}));
    EXPECT_FALSE(s.SaveState(dir / "empty.qvcolor"));
    Feed(s, "R", Channel(0.5, 800, 80));
    Feed(s, "G", Channel(1, 1000, 81, 1, 2));
    Feed(s, "B", Channel(2, 1200, 82, -2, 1));
    Feed(s, "B", Channel(2, 1200, 83, -1, 1));
    TFitsMeta meta;
    meta.Object = "M 42";
    ASSERT_TRUE(s.SaveFits(dir / "M42.fits", meta));
    const char* expected[][2] = {{"M42_R.fits", "R"}, {"M42_G.fits", "G"}, {"M42_B.fits", "B"}, {"M42.fits", "LRGB"}};
    EXPECT_FALSE(std::filesystem::exists(dir / "M42_L.fits"));
    std::vector<std::string> argv = {test::Python(), "-c",
                                     "import sys\nfrom astropy.io import fits\nfor n in sys.argv[1:]:\n"
                                     "    h = fits.open(n)[0]\n    print(h.header['FILTER'], h.data.shape)"};
    std::string shapes;
    for (const auto& e : expected)
    {
        const auto verify = test::RunTool({"fitsverify", "-q", dir / e[0]});
        EXPECT_EQ(verify.ExitCode, 0) << e[0] << ": " << verify.Output;
        argv.push_back(dir / e[0]);
        shapes += std::string(e[1]) + (std::string(e[1]) == "LRGB" ? " (3, 300, 400)\n" : " (300, 400)\n");
    }
    EXPECT_EQ(test::RunTool(argv).Output, shapes);

    ASSERT_TRUE(s.SaveState(dir / "M42.state"));
    EXPECT_EQ(test::ReadTextFile(dir / "M42.state"), "QVCOLORSTK1\r\nR\r\nG\r\nB\r\n");
    for (const char* name : {"M42_R.state", "M42_G.state", "M42_B.state"})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    TColorStacker back(Settings(), {});
    std::string error;
    ASSERT_TRUE(back.LoadState(dir / "M42.state", error)) << error;
    EXPECT_EQ(back.ChannelFrameCount(R), 1);
    EXPECT_EQ(back.ChannelFrameCount(B), 2);
    EXPECT_EQ(back.ChannelFrameCount(L), 0);
    // Stacking goes on against the shared reference of the loaded channels.
    Feed(back, "G", Channel(1, 1000, 84, 3, 3));
    EXPECT_EQ(back.ChannelFrameCount(G), 2);
    EXPECT_NEAR(back.GetChannelStacker(G).Transform().TX, 3, 0.05);

    struct Bad
    {
        const char* Content;
        const char* Error;
    };
    const Bad bad[] = {{"QVCOLORSTK1\r\n", "file is not a saved color stack state"},
                       {"QVSTACK\r\nR\r\n", "file is not a saved color stack state"},
                       {"QVCOLORSTK1\r\nL\r\n", nullptr}};
    for (const auto& b : bad)
    {
        test::WriteTextFile(dir / "bad.state", b.Content);
        TColorStacker t(Settings(), {});
        EXPECT_FALSE(t.LoadState(dir / "bad.state", error)) << b.Content;
        if (b.Error != nullptr)
            EXPECT_EQ(error, b.Error);
        else
            EXPECT_FALSE(error.empty());
    }
}

} // namespace
