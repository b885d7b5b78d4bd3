// The accuracy of the window's evaluation on an ideal interferogram of the size users take: a
// noise-free 1024 x 1024 image with known Zernike terms, analysed through the Analyze button. It
// takes several seconds, so it runs under the integration label.
#include "interferogram/app/tests/IFRunFixture.h"

using namespace iftest;

namespace
{

class IFAccuracyTest : public TIFRunFixture
{
};

// The evaluation of an ideal interferogram of the size users take: within 2 nm of the truth.
TEST_F(IFAccuracyTest, NoiseFreeMegapixelWithinTwoNanometres)
{
    if_fixture::TFringeParams p = FringeParams(7);
    p.Width = p.Height = 1024;
    p.CX = 511.3;
    p.CY = 512.6;
    p.R = 400;
    p.Fringes = 40;
    p.Noise = 0;
    TIFImageItem item = InitIFImageItem(dir.File("ideal.fits"));
    item.Image = if_fixture::MakeFringes(p).Image.Clone();
    item.Loaded = true;
    form->FMeas.Items.push_back(std::move(item));
    Changed();
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    EXPECT_NEAR(form->FResult.RmsNm, TrueRmsNm(), 2.0) << "nm";
    RecordProperty("RmsErrorNm", F(form->FResult.RmsNm - TrueRmsNm(), 3));
    EXPECT_EQ(Status(), DoneText(1));
}

} // namespace
