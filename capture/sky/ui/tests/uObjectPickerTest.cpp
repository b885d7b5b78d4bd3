// The object picker offscreen: its layout rows, the filters with and without a site, an exact
// name selecting at once, an ambiguous text opening the list, SearchFor ignoring the filters and
// the status colours.

#include "capture/sky/ui/uObjectPicker.h"

#include "capture/sky/core/uAstroCalc.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/DateTime.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace
{

using namespace capture;

// Builds one catalogue row: RA in tenths of a second of time, declination in arcseconds, then
// names joined by slashes with underscores for spaces. RA 5.588 h and Dec -5.39° become 201168 and
// -19404. The default size of 50 is read back as 5.0 in the status text.
std::string Line(double raHours, double decDeg, const std::string& names, const std::string& rest = ",50")
{
    // Rounds instead of truncating, since a product such as 5.588 * 36000 may land just below the
    // whole number.
    return std::to_string(std::lround(raHours * 36000)) + "," + std::to_string(std::lround(decDeg * 3600)) + "," +
           names + rest + "\n";
}

// Gives each test a fresh picker over a small catalogue in a temporary folder. The catalogue path
// and the clock are globals, so both are set before the picker is built and put back afterwards.
class ObjectPickerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string text = "RA,DEC,NAME\n";
        text += Line(5.588, -5.39, "M_42/NGC_1976/Orion_Nebula", ",850,600");
        text += Line(5.593, -5.27, "M_43/NGC_1982", ",200,150");
        text += Line(12.0, -80.0, "NGC_9999/Southern_Thing", ",100");
        // Adds 58 rows, with 42 and 43 left out because they are written above; a second M 43
        // would spoil the exact-name searches. Declinations run from 58° down to -60° so that the
        // horizon filter has something to remove. The NGC numbers 1001 to 1060 keep clear of the
        // "NGC 19" search.
        for (int k = 1; k <= 60; ++k)
            if (k != 42 && k != 43)
                text += Line(k * 0.4, 60 - 2.0 * k, "M_" + std::to_string(k) + "/NGC_" + std::to_string(1000 + k));
        orvo::testing::WriteTextFile(dir_ / "deep_sky.csv", text);
        ObjectCatalogPath = dir_ / "deep_sky.csv";
        savedClock_ = CatalogClock;
        // A fixed instant lets the horizon test compute the sidereal time for the same moment the
        // picker uses.
        CatalogClock = [] { return platform::EncodeDateTime(2026, 12, 27, 22, 0, 0, 0); };
        parent_.resize(ScalePx(300), ScalePx(120));
        int32_t top = 0;
        // The picker advances top past the rows it builds, and the result is kept for the layout
        // test.
        picker_ = new TObjectPicker(&parent_, &parent_, top);
        bottom_ = top;
        picker_->OnObjectPicked = [this](const TSkyObject& o) { picked_.push_back(o.Name); };
        parent_.show();
    }
    void TearDown() override
    {
        CatalogClock = savedClock_;
        ObjectCatalogPath.clear();
    }
    // Replaces the whole text and presses Return in the line edit, so the search starts by the
    // same route as for a user.
    void Type(const QString& text)
    {
        picker_->SearchBox->setEditText(text);
        QTest::keyClick(picker_->SearchBox->lineEdit(), Qt::Key_Return);
    }
    QColor InfoColour() const { return picker_->InfoLabel->palette().color(QPalette::WindowText); }

    orvo::testing::TTempDir dir_;
    QWidget parent_;
    TObjectPicker* picker_ = nullptr;
    int32_t bottom_ = 0;
    std::vector<std::string> picked_;
    std::function<platform::TDateTime()> savedClock_;
};

TEST_F(ObjectPickerTest, LayoutRows)
{
    // The rows start at 0, 29 and 63 and end at 92. This sum is in unscaled units, unlike the
    // geometries below, which go through ScalePx.
    EXPECT_EQ(bottom_, 29 + 34 + 29);
    EXPECT_EQ(picker_->SearchBox->geometry(), QRect(ScalePx(112), 0, ScalePx(132), ScalePx(23)));
    EXPECT_EQ(picker_->FindButton->geometry(), QRect(ScalePx(248), ScalePx(-1), ScalePx(46), ScalePx(26)));
    EXPECT_EQ(picker_->InfoLabel->geometry(), QRect(ScalePx(10), ScalePx(29), ScalePx(285), ScalePx(32)));
    EXPECT_TRUE(picker_->InfoLabel->wordWrap());
    const QRect check = picker_->HorizonCheck->geometry();
    const QRect combo = picker_->CatalogCombo->geometry();
    EXPECT_EQ(check.topLeft(), QPoint(ScalePx(10), ScalePx(65)));
    // The caption's width depends on the font, so either layout may be the right one on a given
    // machine.
    const int32_t need = ControlTextWidth(picker_->HorizonCheck, "only above the horizon") + ScalePx(22);
    if (need > ScalePx(140))
    {
        EXPECT_EQ(check.width(), need);
        // QRect::right() is the last pixel inside, hence the + 1 before the gap. Unscaled, a need
        // of 160 leaves the combo 294 - 176 = 118 wide, and from 198 on it stays at the minimum of
        // 80.
        EXPECT_EQ(combo.left(), check.right() + 1 + ScalePx(16));
        EXPECT_EQ(combo.width(), std::max(ScalePx(80), ScalePx(294) - (need + ScalePx(16))));
    }
    else
    {
        EXPECT_EQ(check.width(), ScalePx(140));
        EXPECT_EQ(combo, QRect(ScalePx(156), ScalePx(63), ScalePx(138), ScalePx(23)));
    }
    EXPECT_EQ(picker_->CatalogCombo->count(), 5);
    EXPECT_EQ(picker_->CatalogCombo->currentText(), "all catalogs");
    EXPECT_EQ(picker_->SearchBox->lineEdit()->placeholderText(), QString::fromUtf8("M57, NGC 7000, Vega\u2026"));
    platform::testing::KeepShot(&parent_, "object_picker");
}

TEST_F(ObjectPickerTest, ExactNamesSelectAmbiguousOnesOpenTheList)
{
    // M 40 to M 49 begin with the same text, yet the exact name wins and is picked at once, while
    // the list still holds more than one entry.
    Type("M 4");
    ASSERT_EQ(picked_.size(), 1u);
    EXPECT_EQ(picked_[0], "M 4 / NGC 1004");
    EXPECT_GT(picker_->SearchBox->count(), 1);
    EXPECT_EQ(picker_->SearchBox->currentIndex(), 0);
    EXPECT_EQ(InfoColour(), platform::ColorToQColor(ThemeColor(tcHint)));
    EXPECT_TRUE(picker_->InfoLabel->text().startsWith("M 4 / NGC 1004, 5.0"));

    // No object has this exact name; only NGC 1976 and NGC 1982 match, so nothing is added to the
    // picks until the user chooses.
    Type("NGC 19");
    EXPECT_EQ(picked_.size(), 1u);
    EXPECT_EQ(picker_->InfoLabel->text(), QString::fromUtf8("2 matches \u2013 select from the list"));
    EXPECT_EQ(picker_->SearchBox->count(), 2);
    EXPECT_TRUE(picker_->SearchBox->view()->isVisible());
    picker_->SearchBox->hidePopup();
    // Stands for the user choosing the second row; the popup is closed first because the test
    // sends the signal itself.
    emit picker_->SearchBox->activated(1);
    ASSERT_EQ(picked_.size(), 2u);
    EXPECT_EQ(picked_[1], "M 43 / NGC 1982");

    Type("zzz");
    EXPECT_EQ(picker_->InfoLabel->text(), "Object \"zzz\" not found.");
    EXPECT_EQ(InfoColour(), platform::ColorToQColor(ThemeColor(tcErr)));
    Type("   ");
    EXPECT_EQ(picker_->InfoLabel->text(), "Object \"zzz\" not found."); // nothing to search
}

TEST_F(ObjectPickerTest, FiltersWithAndWithoutASiteAndSearchFor)
{
    picker_->CatalogCombo->setCurrentIndex(1);
    // With a catalogue chosen, an empty search lists its objects, whereas blanks under "all
    // catalogs" left the status as it was.
    Type("");
    // The fixture holds 61 objects, so 40 is the limit of the list, and the message counts the
    // listed ones.
    EXPECT_EQ(picker_->SearchBox->count(), 40);
    EXPECT_EQ(picker_->InfoLabel->text(), QString::fromUtf8("40 matches \u2013 select from the list"));

    // The horizon filter without a site: only the catalogue filter applies.
    picker_->HorizonCheck->SetChecked(true);
    picker_->CatalogCombo->setCurrentIndex(2);
    Type("");
    EXPECT_EQ(picker_->SearchBox->count(), 40);
    // With a site: only what is up now.
    picker_->OnSiteQuery = [](double& lat, double& lon)
    {
        lat = 50;
        lon = 15;
        return true;
    };
    Type("");
    const double lst = LocalSiderealTime(CatalogClock(), 15);
    // Without this check an empty result would let the altitude loop pass without testing
    // anything. Staying below 40 shows that the filter, not the limit, shortened the list.
    ASSERT_GT(picker_->Results.size(), 0u);
    EXPECT_LT(picker_->Results.size(), 40u);
    for (const auto& o : picker_->Results)
    {
        double alt = 0, az = 0;
        EquatorialToHorizontal(alt, az, o.RaHours, o.DecDeg, lst, 50);
        EXPECT_GE(alt, 0) << o.Name;
    }
    // At latitude 50° an object at Dec -80° culminates at 90 - 50 - 80 = -40°, so it is down
    // whatever the clock says.
    Type("southern");
    EXPECT_EQ(picker_->InfoLabel->text(), "No object matches the search and the filter.");

    // SearchFor finds it all the same, below the horizon, and says where it is.
    EXPECT_TRUE(picker_->SearchFor("southern"));
    EXPECT_FALSE(picker_->Searching);
    ASSERT_FALSE(picked_.empty());
    EXPECT_EQ(picked_.back(), "NGC 9999 / Southern Thing");
    EXPECT_TRUE(picker_->InfoLabel->text().contains(QString::fromUtf8(" \u00b7 below the horizon (")))
        << picker_->InfoLabel->text().toStdString();
    EXPECT_EQ(picker_->InfoLabel->toolTip(), picker_->InfoLabel->text());
    EXPECT_FALSE(picker_->SearchFor("NGC 19")); // ambiguous: the list opens, nothing is picked
    picker_->SearchBox->hidePopup();

    // Without a catalogue the bodies are still found, else the catalogue's error shows.
    ObjectCatalogPath = dir_ / "none/deep_sky.csv";
    // Changing the path is enough, with no reload call. Jupiter needs no catalogue row, while M 42
    // was in the former file and must no longer be found.
    EXPECT_TRUE(picker_->SearchFor("jupiter"));
    EXPECT_EQ(picked_.back(), "Jupiter");
    EXPECT_FALSE(picker_->SearchFor("M 42"));
    EXPECT_EQ(picker_->InfoLabel->text(), "Object catalog not found (deep_sky.csv in the ASTAP folder).");
    EXPECT_EQ(InfoColour(), platform::ColorToQColor(ThemeColor(tcErr)));
}

} // namespace
