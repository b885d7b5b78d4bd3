// The measurement sequence that the controller writes, read back by the camera program's own
// sequence reader: every value the controller means arrives, and the plan is the one light block.

#include "capture/sequencer/uSequencer.h"
#include "suite/controller/OrvoMeasureSeq.h"
#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>

namespace suite
{
namespace
{

TEST(OrvoMeasureSeqRead, CameraReaderTakesTheWrittenFile)
{
    orvo::testing::TTempDir dir;
    const std::string path = dir / "jobs/measure.tkseq";
    std::string error;
    ASSERT_TRUE(WriteMeasureSequence(path, "  M 42 = Orion \t", 12, 0.125, error)) << error;
    capture::TSequence seq;
    seq.LoadFromFile(path);
    const capture::TSeqOptions& o = seq.Options;
    EXPECT_EQ(o.Target, SanitizeTarget("  M 42 = Orion \t"));
    EXPECT_EQ(o.FileTemplate, "{target}_{type}_{exp}");
    EXPECT_EQ(o.Repeats, 1);
    EXPECT_EQ(o.Order, capture::TSeqOrder::soByStep);
    EXPECT_FALSE(o.ConfirmTypeChange);
    EXPECT_FALSE(o.FlatAuto);
    EXPECT_FALSE(o.GuideOn);
    EXPECT_EQ(o.DitherEvery, 0);
    EXPECT_EQ(o.DitherMode, capture::TSeqDitherMode::dmAuto);
    EXPECT_EQ(o.AuxExposure, 0);
    EXPECT_TRUE(seq.Targets.empty());
    ASSERT_EQ(seq.Steps.size(), 1u);
    const capture::TSeqStep& s = seq.Steps[0];
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.FrameType, capture::TSeqFrameType::sfLight);
    EXPECT_EQ(s.Filter, "");
    EXPECT_EQ(s.Exposure, 0.125);
    EXPECT_EQ(s.Count, 12);
    EXPECT_EQ(s.Gain, -1);
    EXPECT_EQ(s.Offset, -1);
    EXPECT_EQ(s.Bin, 0);
    const capture::TSeqPlan plan = seq.BuildPlan();
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0], (capture::TSeqBlock{0, 12, 1, -1}));
    EXPECT_DOUBLE_EQ(seq.TotalExposure(), 1.5);
}

} // namespace
} // namespace suite
