/*
 * Writes a small German catalogue into a temporary folder, loads it and translates a form holding
 * one widget of each kind that carries text. Window title, label, tooltip, placeholder, group
 * title and combo items are compared afterwards. The loaded language is shared by the process, so
 * the test ends by going back to English.
 */
#include "capture/toolkit/uLangForms.h"

#include "capture/toolkit/core/uLang.h"
#include "platform/classlib/Paths.h"
#include "testing/OrvoTesting.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

TEST(TranslateForm, TextsOfEveryKindAndTheComboSelection)
{
    orvo::testing::TTempDir dir;
    platform::ForceDirectories(dir / "languages");
    // "Other" and "Unknown" have no entry on purpose, to show that such texts stay as they are.
    // The bytes C3 A4 are a UTF-8 umlaut; the hex escape ends there because "r" is no hex digit.
    orvo::testing::WriteTextFile(dir / "languages/OrvoCapture.de.po",
                                 "msgid \"Settings\"\nmsgstr \"Einstellungen\"\n\n"
                                 "msgid \"Gain\"\nmsgstr \"Verst\xC3\xA4rkung\"\n\n"
                                 "msgid \"Exposure time\"\nmsgstr \"Belichtungszeit\"\n\n"
                                 "msgid \"Name\"\nmsgstr \"Bezeichnung\"\n\n"
                                 "msgid \"Group\"\nmsgstr \"Gruppe\"\n\n"
                                 "msgid \"Low\"\nmsgstr \"Niedrig\"\n\nmsgid \"High\"\nmsgstr \"Hoch\"\n");
    TTranslationPlace place;
    place.ProgramFolder = dir.Path();

    QWidget form;
    form.setWindowTitle(QStringLiteral("Settings"));
    auto* label = new QLabel(QStringLiteral("Gain"), &form);
    label->setToolTip(QStringLiteral("Exposure time"));
    auto* edit = new QLineEdit(&form);
    edit->setPlaceholderText(QStringLiteral("Name"));
    auto* group = new QGroupBox(QStringLiteral("Group"), &form);
    auto* combo = new QComboBox(group);
    combo->addItems({QStringLiteral("Low"), QStringLiteral("Other"), QStringLiteral("High")});
    combo->setCurrentIndex(2);
    int changes = 0;
    // Connected after setCurrentIndex(2), so the setup is not counted. Translating the items must
    // leave the count at 0, or a mere language change would look like a choice by the user.
    QObject::connect(combo, &QComboBox::currentIndexChanged, [&] { ++changes; });
    auto* untouched = new QPushButton(QStringLiteral("Unknown"), &form);

    TranslateForm(&form); // English: nothing loaded, nothing changes
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Settings"));

    LoadTranslation("de", place);
    TranslateForm(&form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(label->text(), QString::fromUtf8("Verst\xC3\xA4rkung"));
    EXPECT_EQ(label->toolTip(), QStringLiteral("Belichtungszeit"));
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("Bezeichnung"));
    EXPECT_EQ(group->title(), QStringLiteral("Gruppe"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Niedrig"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Other"));
    // The selection is kept by position: item 2 was "High" and now reads "Hoch".
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Hoch"));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(untouched->text(), QStringLiteral("Unknown"));
    // The reverse lookup leads from the translated text back to the English one.
    EXPECT_EQ(UntranslateText("Hoch"), "High");

    // The folder "none" is never created here, so this load finds no catalogue.
    LoadTranslation("cs", TTranslationPlace{"OrvoCapture", dir / "none"});
    LoadTranslation("en");
}

} // namespace
} // namespace capture
