/*
 * Exercises columns of collapsible sections: their keys, order, menu, dragging, scrolling and
 * painting. A section is added to a registered host, and its collapsed state and the column's
 * order go to the settings file named by SectionSettingsPath, which the tests write beforehand or
 * read back as text. The path, the registered hosts, the language and night mode are shared state,
 * so a test has to leave them as it found them. Sections are created first, then moved or
 * collapsed, and the resulting order is read from the host as a comma-separated list of keys.
 */
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

class Sections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // State left by earlier tests goes first; only then does the new path apply and the host
        // register, under the name that its order is saved by.
        FinalizeSections();
        SectionSettingsPath = dir.File("OrvoCapture.cfg");
        host.resize(240, 600);
        RegisterSectionHost(&host, "Main");
    }
    // Runs while host and dir still exist, since members are destroyed later. With the path
    // emptied, nothing more is written to the temporary folder.
    void TearDown() override
    {
        FinalizeSections();
        SectionSettingsPath.clear();
        LoadTranslation("en");
    }

    // The keys of the host's sections from top to bottom.
    std::string Column()
    {
        std::string keys;
        for (TSectionOuter* s : SectionsOfHost(&host, TSectionOrderMode::smByPosition, false))
            keys += (keys.empty() ? "" : ",") + s->FKey;
        return keys;
    }
    // AddSection returns the content widget, whose parent is the section around it. The cast gives
    // nullptr for a widget with any other parent.
    TSectionOuter* Section(QWidget* content) { return qobject_cast<TSectionOuter*>(content->parentWidget()); }
    std::string Settings() { return ReadTextFile(SectionSettingsPath); }

    TTempDir dir;
    QWidget host;
};

// Delivers one event synchronously, with pos in w's own coordinates. "button" is the one that
// changed and "buttons" those held afterwards: a move has NoButton with the left one held, a
// release has the left one with none held.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// In German the caption passed in is "Live-Stapel", yet the key must be "Live_stack": the text is
// led back to English and the space becomes an underscore. Settings thus survive a change of
// language.
TEST_F(Sections, KeysComeFromTheEnglishCaptionInEveryLanguage)
{
    std::filesystem::create_directories(dir.Folder() / "languages");
    WriteTextFile(dir / "languages/OrvoCapture.de.po", "msgid \"Live stack\"\nmsgstr \"Live-Stapel\"\n");
    for (const char* language : {"en", "de"})
    {
        TTranslationPlace place;
        place.ProgramFolder = dir.Path();
        LoadTranslation(language, place);
        QWidget column;
        column.resize(200, 400);
        // The host name differs per language, while the collapsed state sits in the shared
        // [Sections] block under the section's key alone.
        RegisterSectionHost(&column, std::string("Col") + language);
        QWidget* content = AddSection(&column, QString::fromStdString(TranslateText("Live stack")), 0);
        TSectionOuter* section = Section(content);
        EXPECT_EQ(section->FKey, "Live_stack") << language;
        section->FSectionHeader->SetCollapsed(true);
        EXPECT_NE(Settings().find("[Sections]\r\nLive_stack=1"), std::string::npos) << Settings();
        EXPECT_TRUE(content->isHidden());
        section->FSectionHeader->SetCollapsed(false);
        EXPECT_NE(Settings().find("Live_stack=0"), std::string::npos) << Settings();
    }
    // A caller's key wins over the caption.
    EXPECT_EQ(Section(AddSection(&host, QStringLiteral("Live stack"), 0, "LS"))->FKey, "LS");
}

TEST_F(Sections, SavedOrderPlacesNewSectionsAfterTheirPredecessorAndKeepsAbsentKeys)
{
    // The saved order names X, which is never added, and lacks C. The host is registered as "Main"
    // but saved as "main", so the lookup must ignore case. A=1 makes A start collapsed.
    WriteTextFile(SectionSettingsPath, "[SectionOrder]\r\nmain=B,X,A\r\n[Sections]\r\nA=1\r\n");
    QWidget* a = AddSection(&host, QStringLiteral("A"), 0);
    AddSection(&host, QStringLiteral("B"), 0);
    AddSection(&host, QStringLiteral("C"), 0);
    EXPECT_EQ(Column(), "B,C,A"); // C is not saved: it follows B, its predecessor by default
    EXPECT_TRUE(Section(a)->FSectionHeader->FCollapsed);
    EXPECT_TRUE(a->isHidden());
    // The column is stacked without gaps: each section starts below the one before.
    const auto list = SectionsOfHost(&host, TSectionOrderMode::smByPosition, false);
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_EQ(list[i]->y(), list[i - 1]->y() + list[i - 1]->height() + TSectionOuter::BottomSpacing() + 1);

    // X does not exist in this run: its key keeps its place after B.
    MoveSection(Section(a), 0);
    EXPECT_EQ(Column(), "A,B,C");
    EXPECT_NE(Settings().find("main=A,B,X,C"), std::string::npos) << Settings();
    // std::string::find respects case, so this shows that the old spelling "main" was reused and
    // no second entry was added.
    EXPECT_EQ(Settings().find("Main="), std::string::npos) << "the key is written once, case-insensitively";

    ResetSectionOrder(&host);
    EXPECT_EQ(Column(), "A,B,C");
    // "ain=A" would match both "Main=A" and "main=A", so neither spelling of the saved order may
    // remain.
    EXPECT_EQ(Settings().find("ain=A"), std::string::npos) << Settings();
}

// Sections sort by group first and then by the number passed to AddSection: G with 0 and H with 5
// belong to group 1 and follow A with 10 and B with 20. Two sections with the same caption are
// both kept.
TEST_F(Sections, SortKeysGroupsAndReset)
{
    QWidget* b = AddSection(&host, QStringLiteral("B"), 20);
    AddSection(&host, QStringLiteral("A"), 10);
    auto* group = new QWidget(&host);
    // The container's Tag property becomes the group of the sections added through it.
    group->setProperty("Tag", 1);
    AddSection(group, QStringLiteral("G"), 0); // a container inside the host: the section goes to the host
    EXPECT_EQ(Section(AddSection(group, QStringLiteral("H"), 5))->parentWidget(), &host);
    EXPECT_EQ(Section(AddSection(group, QStringLiteral("H"), 5))->FGroup, 1);
    EXPECT_EQ(Column(), "A,B,G,H,H");
    // A position beyond the end means last.
    MoveSection(Section(b), 99);
    EXPECT_EQ(Column(), "A,G,H,H,B");
    ResetSectionOrder(&host);
    EXPECT_EQ(Column(), "A,B,G,H,H");
}

// Moving up or down counts visible sections only, while hidden ones keep their place in the order.
// With B and C hidden, D moves up past A and lands before it, giving D,A,B,C; A moves down past D,
// giving B,C,D,A.
TEST_F(Sections, MenuMovesSkipHiddenSections)
{
    struct TCase
    {
        // One character per section key, so "BC" hides B and C; an empty string hides none.
        const char* Hidden; // keys hidden before the move
        const char* Key;
        // Index of the menu action to trigger. 4 is the separator, so default order is 5.
        int Tag;
        const char* Expected;
    };
    const TCase cases[] = {
        {"BC", "D", 0, "D,A,B,C"}, // up over two hidden sections
        {"A", "B", 0, "B,A,C,D"},  // the first visible below a hidden one goes to the top
        {"", "D", 1, "A,B,C,D"},   // down on the last keeps it last
        {"BC", "A", 1, "B,C,D,A"}, // down over two hidden sections, below the next visible one
        {"", "C", 2, "C,A,B,D"},   // to the top
        {"", "A", 3, "B,C,D,A"},   // to the bottom
        {"", "A", 5, "A,B,C,D"},   // default order
    };
    int n = 0;
    for (const TCase& c : cases)
    {
        QWidget column;
        column.resize(200, 500);
        RegisterSectionHost(&column, "Menu" + std::to_string(++n)); // each case without a saved order
        std::map<std::string, QWidget*> content;
        for (const char* key : {"A", "B", "C", "D"})
            content[key] = AddSection(&column, QString::fromLatin1(key), 0);
        for (const char* h = c.Hidden; *h; ++h)
            Section(content[std::string(1, *h)])->hide();
        QMenu* menu = SectionMenu(Section(content[c.Key])->FSectionHeader);
        // The indexes below reach up to 5, so a shorter menu must stop the test here.
        ASSERT_EQ(menu->actions().size(), 6);
        EXPECT_TRUE(menu->actions()[4]->isSeparator());
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Move up"));
        menu->actions()[c.Tag]->trigger();
        std::string keys;
        // The last argument false keeps hidden sections in the list; the expected orders name all
        // four.
        for (TSectionOuter* s : SectionsOfHost(&column, TSectionOrderMode::smByPosition, false))
            keys += (keys.empty() ? "" : ",") + s->FKey;
        EXPECT_EQ(keys, c.Expected) << c.Key << " tag " << c.Tag << " hidden " << c.Hidden;
    }
}

TEST_F(Sections, DraggingAHeaderMovesTheSectionShortDragsAreClicks)
{
    std::vector<QWidget*> content;
    for (const char* key : {"A", "B", "C"})
        content.push_back(AddSection(&host, QString::fromLatin1(key), 0));
    // isVisible() on the drop indicator can only be true once its parent is shown.
    host.show();
    TSectionHeader* header = Section(content[0])->FSectionHeader;

    // Less than ScalePx(6) vertically: a click, which collapses.
    SendMouse(header, QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton, Qt::LeftButton);
    // Five pixels down from the press, short of the drag threshold.
    SendMouse(header, QEvent::MouseMove, {20, 15}, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(header->Dragging());
    SendMouse(header, QEvent::MouseButtonRelease, {20, 15}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(header->FCollapsed);
    EXPECT_NE(Settings().find("A=1"), std::string::npos);

    // A drag below the middle of C drops A after it; the indicator shows at C's bottom meanwhile.
    TSectionOuter* c = Section(content[2]);
    // Mouse events use the receiver's coordinates, so the point two pixels below C's middle is
    // converted from the host to the header of A.
    const QPoint target = header->mapFrom(&host, QPoint(20, c->y() + c->height() / 2 + 2));
    SendMouse(header, QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(header, QEvent::MouseMove, target, Qt::NoButton, Qt::LeftButton);
    // Fatal on failure, as is the next check, because the lines below use the indicator's pointer.
    ASSERT_TRUE(header->Dragging());
    ASSERT_NE(SectionDropIndicator(), nullptr);
    EXPECT_EQ(SectionDropIndicator()->parentWidget(), &host);
    EXPECT_TRUE(SectionDropIndicator()->isVisible());
    // The bar spans the host's width of 240 and straddles C's lower edge, starting ScalePx(1)
    // above it.
    EXPECT_EQ(SectionDropIndicator()->geometry(), QRect(0, c->y() + c->height() - ScalePx(1), 240, ScalePx(3)));
    platform::testing::KeepShot(&host, "sections-drag-day");
    SendMouse(header, QEvent::MouseButtonRelease, target, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(header->Dragging());
    EXPECT_EQ(Column(), "B,C,A");
    EXPECT_TRUE(header->FCollapsed) << "the release after a drag is not a click";
    // The indicator is taken off the host after the drop; as a child it would be deleted along
    // with the host.
    EXPECT_EQ(SectionDropIndicator()->parentWidget(), nullptr);
    EXPECT_NE(Settings().find("Main=B,C,A"), std::string::npos) << Settings();

    // Drop positions over the column: above the middle of the first, between, after the last.
    int32_t line = -1;
    TSectionOuter* b = Section(content[1]);
    EXPECT_EQ(DropIndex(&host, Section(content[0]), 0, line), 0);
    EXPECT_EQ(line, b->y());
    EXPECT_EQ(DropIndex(&host, Section(content[0]), b->y() + b->height() / 2 + 1, line), 1);
    EXPECT_EQ(line, c->y());
    // Far below everything the answer is still slot 2, with the line at C's bottom rather than
    // A's.
    EXPECT_EQ(DropIndex(&host, Section(content[0]), 5000, line), 2);
    EXPECT_EQ(line, c->y() + c->height());
}

// A click on such a header runs the handler and does not collapse. Its content stays hidden, so
// the section is just as high as the header.
TEST_F(Sections, ActionHeadersCallTheirHandler)
{
    int calls = 0;
    AddActionHeader(&host, QStringLiteral("Run"), 0, [&] { ++calls; });
    TSectionOuter* section = SectionsOfHost(&host, TSectionOrderMode::smByPosition, false).at(0);
    section->FSectionHeader->Click();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(section->FSectionHeader->FCollapsed);
    EXPECT_TRUE(section->FSectionHeader->FContent->isHidden());
    EXPECT_EQ(section->height(), ScalePx(26));
}

TEST_F(Sections, RevealOnlyCollapsesTheOthers)
{
    QWidget* a = AddSection(&host, QStringLiteral("A"), 0);
    QWidget* b = AddSection(&host, QStringLiteral("B"), 0);
    // The target starts collapsed, so the call has to expand A as well as collapse B.
    Section(a)->FSectionHeader->SetCollapsed(true);
    RevealSectionOnly(a);
    EXPECT_FALSE(Section(a)->FSectionHeader->FCollapsed);
    EXPECT_TRUE(Section(b)->FSectionHeader->FCollapsed);
}

TEST_F(Sections, RevealScrollsTheColumnToTheSection)
{
    QScrollArea area;
    area.resize(260, 200);
    auto* column = new QWidget;
    // Starts 10 high on purpose: the column has to grow as sections arrive.
    column->resize(240, 10);
    area.setWidget(column);
    RegisterSectionHost(column, "Scrolled");
    std::vector<QWidget*> content;
    for (int i = 0; i < 12; ++i)
    {
        content.push_back(AddSection(column, QStringLiteral("S%1").arg(i), i));
        auto* label = new QLabel(QStringLiteral("row"), content.back());
        label->setGeometry(0, 0, 100, 40);
        // The label is added after the section was placed, so the column is arranged again to take
        // in its height. Twelve rows of 40 come to 480, well over the 200 high area, so there is
        // something to scroll.
        ArrangeSections(column);
    }
    area.show();
    const TSectionOuter* last = Section(content.back());
    EXPECT_GE(column->height(), last->y() + last->height()) << "the column grows with its sections";
    // Collapsed beforehand, so that RevealSection must both expand the section and scroll to it.
    Section(content.back())->FSectionHeader->SetCollapsed(true);
    RevealSection(content.back());
    EXPECT_FALSE(Section(content.back())->FSectionHeader->FCollapsed);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
}

TEST_F(Sections, WithoutASettingsPathNothingIsReadOrWritten)
{
    WriteTextFile(SectionSettingsPath, "[Sections]\r\nA=1\r\n[SectionOrder]\r\nMain=B,A\r\n");
    const std::string before = Settings();
    // Kept aside because Settings() reads through SectionSettingsPath, which is emptied next.
    const std::string path = SectionSettingsPath;
    SectionSettingsPath.clear();
    QWidget* a = AddSection(&host, QStringLiteral("A"), 0);
    AddSection(&host, QStringLiteral("B"), 0);
    // The file says collapsed and B,A; finding A expanded and A,B proves that it was not read.
    // Collapsing and moving still work in memory.
    EXPECT_FALSE(Section(a)->FSectionHeader->FCollapsed);
    EXPECT_EQ(Column(), "A,B");
    Section(a)->FSectionHeader->SetCollapsed(true);
    MoveSection(Section(a), 1);
    EXPECT_EQ(Column(), "B,A");
    EXPECT_EQ(ReadTextFile(path), before);
}

// Feeds in a value that is no Boolean, a negative number, empty and repeated keys and 10000 keys
// without a section. The order still resolves to B,C,A: B is taken once, C follows its default
// predecessor B, and A comes after.
TEST_F(Sections, AbsurdSettingsAreReadWithoutHarm)
{
    std::string keys;
    for (int i = 0; i < 10000; ++i)
        keys += "K" + std::to_string(i) + ",";
    WriteTextFile(SectionSettingsPath,
                  "[Sections]\r\nA=maybe\r\nB=-7\r\n[SectionOrder]\r\nMain=,B,,B,A," + keys + "\r\n");
    QWidget* a = AddSection(&host, QStringLiteral("A"), 0);
    QWidget* b = AddSection(&host, QStringLiteral("B"), 0);
    AddSection(&host, QStringLiteral("C"), 0);
    EXPECT_EQ(Column(), "B,C,A");
    EXPECT_FALSE(Section(a)->FSectionHeader->FCollapsed) << "a value that is no Boolean reads as expanded";
    (void)b;
    MoveSection(Section(a), 0);
    EXPECT_EQ(Column(), "A,B,C");
    // The keys of absent sections stay after their saved predecessors: K0 after A, ..., B and C
    // (moved here) after them.
    EXPECT_NE(Settings().find("Main=,A,K0,K1,"), std::string::npos) << Settings().substr(0, 200);
    EXPECT_NE(Settings().find(",K9999,B,C\r\n"), std::string::npos) << "keys of absent sections stay";
}

// Switches the same column from day to night and checks that the header background follows the
// palette, without rebuilding any section.
TEST_F(Sections, HeadersPaintFromThePalette)
{
    QWidget* a = AddSection(&host, QStringLiteral("Camera"), 0);
    new QLabel(QStringLiteral("Exposure"), a);
    AddSection(&host, QStringLiteral("Live stack"), 0);
    AddActionHeader(&host, QStringLiteral("Run sequence"), 0, [] {});
    // The label was added after the section, so the section takes its new size first and the
    // column is stacked afterwards.
    Section(a)->UpdateSize();
    ArrangeSections(&host);
    for (const bool night : {false, true})
    {
        SetNightMode(night);
        // The second argument is the palette being left, so it is the opposite of the mode just
        // set. SetNightMode comes first because ThemeColor answers from the current palette.
        ApplyThemeToControl(&host, night ? DayPalette : NightPalette);
        TSectionHeader* header = Section(a)->FSectionHeader;
        // Sampled two pixels from the top right corner, away from the caption at the left.
        EXPECT_EQ(header->grab().toImage().pixelColor(header->width() - 2, 2),
                  platform::ColorToQColor(ThemeColor(tcSection)));
        EXPECT_TRUE(ControlParentColor(header)) << "headers only repaint";
        platform::testing::KeepShot(&host, night ? "sections-night" : "sections-day");
    }
    // The fixture's TearDown does not reset night mode, so this test does it itself.
    SetNightMode(false);
}

} // namespace
} // namespace capture
