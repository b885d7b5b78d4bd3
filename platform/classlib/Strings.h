#pragma once
// String routines with the class library's rules: Trim removes characters with codes up to 32,
// the case-blind comparisons fold ASCII letters only.

#include <string>
#include <string_view>
#include <vector>

namespace platform
{

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 like the class library's CompareText (ASCII case-blind).
int CompareText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);
// Replaces every occurrence of `from` (non-empty) by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// Splits a text into lines at CR LF, LF or CR; a final line end does not add an empty line.
std::vector<std::string> SplitLines(std::string_view text);
// Joins lines, each followed by `lineEnd` (the class library's TStringList.Text).
std::string JoinLines(const std::vector<std::string>& lines, std::string_view lineEnd = "\r\n");

} // namespace platform
