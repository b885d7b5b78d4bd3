#pragma once
// For the window tests of every program: the layout audit over each tab page of a window at the
// given client sizes (the default one, a maximised 1920 x 1080 one and the window's smallest),
// with a screenshot of each page kept in the build tree.

#include <QSize>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace framework::testing
{

// The window's default size and the client area of a maximised window on a 1920 x 1080 screen.
std::vector<QSize> AuditSizes(QWidget* form);
// Sizes a window is used at besides those (an undersized screen, the window's minimum): where
// one-line results, status texts and list columns have the least room.
std::vector<QSize> SmallerSizes(QWidget* form, const std::vector<QSize>& between = {});
// Of the findings, those of texts cut: captions, column captions, cells, status and drawn texts.
std::vector<std::string> CutTexts(const std::vector<std::string>& findings);
// Resizes `form` to each size, audits every page and keeps "<name>_<w>x<h>_<page>.png"; the
// findings, each with its size and page. The window is left at its first size. `settle` runs on
// each page once it is in front, before its picture and its audit: a window that redraws its
// pictures once resizing has paused does it there at once.
std::vector<std::string> AuditAtSizes(QWidget* form, const std::string& name, const std::vector<QSize>& sizes,
                                      const std::function<void()>& settle = {});
// The findings as one text, one per line, for a test's failure message.
std::string FindingsText(const std::vector<std::string>& findings);

} // namespace framework::testing
