/*
 * Takes a window through a list of sizes and gathers what the page audit finds at each of them.
 * AuditSizes and SmallerSizes supply the lists, and AuditAtSizes resizes the window, lets its
 * events run and hands AuditFormPages a callback that takes the screenshots. Every finding comes
 * back as plain text with its size in front. CutTexts and FindingsText work on those strings
 * alone, so they can be applied after the window is gone.
 */
#include "framework/views/tests/LayoutAuditCheck.h"

#include "framework/views/OrvoGuiTour.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QApplication>
#include <cctype>

namespace framework::testing
{

namespace
{

// A page path such as "/PageControl:Result" as part of a file name.
std::string FilePart(const std::string& path)
{
    // "/PageControl:Result" first becomes "_PageControl_Result", then loses its leading
    // underscore. A path without letters or digits ends up empty.
    std::string s;
    for (char c : path)
        s += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    while (!s.empty() && s.front() == '_')
        s.erase(s.begin());
    return s;
}

std::string SizeText(const QSize& s)
{
    return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

} // namespace

std::vector<QSize> AuditSizes(QWidget* form)
{
    // A title bar of about 30 px and a task bar of 40 px leave 1920 x 1010 to a maximised window.
    return {form->size(), QSize(1920, 1010)};
}

// The minimum goes last, so a window audited with this list is left at the first size of
// `between`, or at its minimum when that is empty.
std::vector<QSize> SmallerSizes(QWidget* form, const std::vector<QSize>& between)
{
    std::vector<QSize> sizes = between;
    sizes.push_back(form->minimumSize());
    return sizes;
}

std::vector<std::string> CutTexts(const std::vector<std::string>& findings)
{
    std::vector<std::string> cut;
    // The markers are searched for anywhere in the string, so the size prefix added by
    // AuditAtSizes does no harm.
    for (const std::string& f : findings)
        if (f.find(": TEXT CUT ") != std::string::npos || f.find(": HEADER CUT ") != std::string::npos ||
            f.find(": CELL CUT ") != std::string::npos)
            cut.push_back(f);
    return cut;
}

std::vector<std::string> AuditAtSizes(QWidget* form, const std::string& name, const std::vector<QSize>& sizes,
                                      const std::function<void()>& settle)
{
    std::vector<std::string> all;
    for (const QSize& size : sizes)
    {
        form->resize(size);
        // Lets the layouts and paint events that follow the resize run before anything is
        // measured.
        QApplication::processEvents();
        // The size asked for, which differs from the real one where the window's limits hold the
        // resize back.
        const std::string tag = SizeText(size);
        const auto shot = [&](const std::string& page)
        {
            if (settle)
            {
                settle();
                QApplication::processEvents();
            }
            platform::testing::KeepShot(form, name + "_" + tag + "_" + FilePart(page));
        };
        for (const std::string& f : AuditFormPages(form, shot))
            all.push_back(tag + ": " + f);
    }
    // front() needs a non-empty list.
    if (!sizes.empty())
    {
        form->resize(sizes.front());
        QApplication::processEvents();
    }
    return all;
}

std::string FindingsText(const std::vector<std::string>& findings)
{
    std::string text;
    for (const std::string& f : findings)
        text += f + "\n";
    return text;
}

} // namespace framework::testing
