/*
 * Writes maps, pictures and .wft texts as short text records, and compares two such records with
 * room for differing last digits. RecordedDifferences pairs lines by position and splits them into
 * words, which must match, and numbers, which Agree judges by their printed precision. The record
 * writers put marks such as "/RMS" and "(within 1.1)" in front of the '=', and the comparison
 * picks its tolerance by them, so writer and comparison have to change together.
 * RecordedFileDifferences applies the same comparison to named sections.
 */
#include "testing/OrvoRecorded.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

namespace orvo::testing
{

namespace
{

constexpr double kRoundOff = 1e-10;
// Upper limit of blocks per side. Another value changes how many numbers a block line holds, so
// existing recordings would no longer match.
constexpr int32_t kGrid = 16;

// A closing newline adds no empty line: "a\nb\n" and "a\nb" both give two lines. A '\r' before the
// newline is dropped, so both line endings compare equal.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

const std::regex& NumberPattern()
{
    // The forms with a point come first because the first alternative that matches is taken: with
    // the plain digits in front, "1.5" would fall apart into "1" and ".5". Words such as "nan" do
    // not match and are compared as text.
    static const std::regex pattern(R"([-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?)");
    return pattern;
}

// A line as its words (numbers replaced by "#", runs of blanks as one) and its numbers' texts.
void Split(const std::string& line, std::string& words, std::vector<std::string>& numbers)
{
    // "rms  -1.50 px" becomes the words "rms # px" and the one number "-1.50".
    const std::string marked = std::regex_replace(line, NumberPattern(), "#");
    words.clear();
    for (const char c : marked)
    {
        const bool blank = c == ' ' || c == '\t';
        if (blank && (words.empty() || words.back() == ' '))
            continue;
        words += blank ? ' ' : c;
    }
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    numbers.clear();
    for (auto it = std::sregex_iterator(line.begin(), line.end(), NumberPattern()); it != std::sregex_iterator(); ++it)
        numbers.push_back(it->str());
}

// One unit of the last printed decimal of a number's text; 0 for an integer.
double Unit(const std::string& text)
{
    // "1.25e-3" has two places and the exponent -3, which gives a unit of 1e-5.
    const size_t e = text.find_first_of("eE");
    const std::string mantissa = text.substr(0, e);
    const size_t point = mantissa.find('.');
    const int32_t places = point == std::string::npos ? 0 : int32_t(mantissa.size() - point - 1);
    // An exponent alone still marks a rounded figure: "2e3" goes on and gets the unit 1000.
    if (places == 0 && e == std::string::npos)
        return 0.0;
    const int32_t exponent = e == std::string::npos ? 0 : std::stoi(text.substr(e + 1));
    return std::pow(10.0, exponent - places);
}

// `scale` is what a relative tolerance is of.
bool Agree(const std::string& a, const std::string& b, double relative, double scale)
{
    const double x = std::stod(a);
    const double y = std::stod(b);
    if (x == y || (std::fabs(x) < kRoundOff && std::fabs(y) < kRoundOff))
        return true;
    // The coarser text decides: "0.12" and "0.1234" agree, as they differ by 0.0034 and the unit
    // is 0.01.
    const double unit = std::max(Unit(a), Unit(b));
    if (unit == 0.0)
        return false; // integers are counts: exactly
    // The small factor lets a difference of exactly one unit pass, since 1.1 - 1.0 comes out
    // slightly above 0.1 in binary.
    return std::fabs(x - y) <= unit * (1 + 1e-9) + relative * scale;
}

// The largest magnitude of the numbers of a line in either text.
double LineScale(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    double scale = 0;
    for (const std::vector<std::string>* numbers : {&a, &b})
        for (const std::string& n : *numbers)
            scale = std::max(scale, std::fabs(std::stod(n)));
    return scale;
}

} // namespace

std::vector<std::string> RecordedDifferences(const std::string& recorded, const std::string& now, double relative)
{
    const std::vector<std::string> want = Lines(recorded);
    const std::vector<std::string> got = Lines(now);
    // Lines are paired by index, so after an added line the later pairs would differ too; one
    // message about the count replaces them.
    if (want.size() != got.size())
        return {std::to_string(got.size()) + " lines for the recorded " + std::to_string(want.size())};
    std::vector<std::string> differences;
    std::string wantWords, gotWords;
    std::vector<std::string> wantNumbers, gotNumbers;
    for (size_t k = 0; k < want.size(); ++k)
    {
        Split(want[k], wantWords, wantNumbers);
        Split(got[k], gotWords, gotNumbers);
        const std::string where = "line " + std::to_string(k + 1) + ": ";
        const std::string both = "\n    recorded: " + want[k] + "\n    now:      " + got[k];
        // A literal "#" has the same words as a replaced number, so the counts are compared too.
        // This also keeps the index j below valid for both lists.
        if (wantWords != gotWords || wantNumbers.size() != gotNumbers.size())
        {
            differences.push_back(where + "text differs" + both);
            continue;
        }
        // The key ends at the first '='; a line without one is its own key. Marks behind the '='
        // have no effect.
        const std::string key = want[k].substr(0, want[k].find('='));
        const bool inUnitsOfRms = key.find("/RMS") != std::string::npos;
        const size_t within = key.find("(within ");
        const double scale = inUnitsOfRms ? 1.0 : LineScale(wantNumbers, gotNumbers);
        auto agree = [&](const std::string& a, const std::string& b)
        {
            // With a bound in the key, neither the printed unit nor `relative` counts. The bound
            // is read from the recorded line, 8 characters after the start of "(within ", and stod
            // stops at the bracket.
            if (within == std::string::npos)
                return Agree(a, b, relative, scale);
            return std::fabs(std::stod(a) - std::stod(b)) <= std::stod(key.substr(within + 8)) * (1 + 1e-9);
        };
        for (size_t j = 0; j < wantNumbers.size(); ++j)
            if (!agree(wantNumbers[j], gotNumbers[j]))
            {
                // A block line can hold 256 numbers, so for a map the message names just the pair
                // that disagrees. The first such pair ends the line.
                differences.push_back(where + gotNumbers[j] + " for " + wantNumbers[j] + (inUnitsOfRms ? "" : both));
                break;
            }
    }
    return differences;
}

std::string RecordedNumber(double v)
{
    // The longest text, with sign, 17 digits, point and an exponent like e-308, takes 24
    // characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string MapRecord(const std::string& name, const double* samples, int32_t width, int32_t height)
{
    // Zero marks a place outside the pupil, so a sample of exactly 0 is left out of the count, RMS
    // and PV.
    auto inPupil = [&](int64_t i) { return std::isfinite(samples[i]) && samples[i] != 0.0; };
    double sum = 0, lo = 0, hi = 0;
    int64_t count = 0;
    for (int64_t i = 0; i < int64_t(width) * height; ++i)
        if (inPupil(i))
        {
            // The first pupil sample starts both limits. Starting from 0 would give the samples 3
            // and 5 a PV of 5 in place of 2.
            lo = count ? std::min(lo, samples[i]) : samples[i];
            hi = count ? std::max(hi, samples[i]) : samples[i];
            sum += samples[i];
            ++count;
        }
    // The RMS is taken about the mean: 3 and 5 have the mean 4 and the RMS 1. An empty pupil gives
    // 0 for both.
    const double mean = count ? sum / double(count) : 0.0;
    double squares = 0;
    for (int64_t i = 0; i < int64_t(width) * height; ++i)
        if (inPupil(i))
            squares += (samples[i] - mean) * (samples[i] - mean);
    const double rms = count ? std::sqrt(squares / double(count)) : 0.0;
    std::string text = name + " size=" + std::to_string(width) + "x" + std::to_string(height) + "\n";
    text += name + " pupil samples=" + std::to_string(count) + "\n";
    text += name + " RMS=" + RecordedNumber(rms) + "\n";
    text += name + " PV=" + RecordedNumber(hi - lo) + "\n";
    text += name + " blocks/RMS=";
    const int32_t rows = std::min(kGrid, height), cols = std::min(kGrid, width);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
        {
            // Integer division spreads the remainder without gaps or overlap: of 20 rows in 16
            // blocks, block 3 takes rows 3 and 4. As there are no more blocks than rows or
            // columns, none is empty.
            const int32_t y0 = height * i / rows, y1 = height * (i + 1) / rows;
            const int32_t x0 = width * j / cols, x1 = width * (j + 1) / cols;
            double block = 0;
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x)
                    if (inPupil(int64_t(y) * width + x))
                        block += samples[int64_t(y) * width + x];
            // The divisor is the block's whole area, so a block half outside the pupil gives half
            // its mean. The map's mean is not subtracted here.
            block /= double(int64_t(y1 - y0) * (x1 - x0));
            // Ten digits hold a mean well within the 1e-7 it is compared at.
            char mean[32];
            // A flat or empty map has the RMS 0; its block means are then written undivided.
            std::snprintf(mean, sizeof mean, "%.10g", rms > 0 ? block / rms : block);
            text += (i || j ? " " : "") + std::string(mean);
        }
    return text + "\n";
}

std::string PictureRecord(const std::string& name, const uint32_t* pixels, int32_t width, int32_t height)
{
    std::string text = name + " size=" + std::to_string(width) + "x" + std::to_string(height) + "\n";
    const int32_t rows = std::min(kGrid, height), cols = std::min(kGrid, width);
    for (const auto& [channel, shift] : {std::pair{"R", 16}, std::pair{"G", 8}, std::pair{"B", 0}})
    {
        text += name + " " + channel + " block means (within 1.1)=";
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
            {
                const int32_t y0 = height * i / rows, y1 = height * (i + 1) / rows;
                const int32_t x0 = width * j / cols, x1 = width * (j + 1) / cols;
                double sum = 0;
                for (int32_t y = y0; y < y1; ++y)
                    for (int32_t x = x0; x < x1; ++x)
                        sum += double((pixels[int64_t(y) * width + x] >> shift) & 0xFFu);
                char mean[16];
                // Rounding to one decimal moves a mean by up to 0.05, so two means one level apart
                // can print 1.1 apart, the bound in the key.
                std::snprintf(mean, sizeof mean, "%.1f", sum / double(int64_t(y1 - y0) * (x1 - x0)));
                text += (i || j ? " " : "") + std::string(mean);
            }
        text += "\n";
    }
    return text;
}

std::string WftRecord(const std::string& name, const std::string& wftText)
{
    const std::vector<std::string> lines = Lines(wftText);
    // The whole line has to be one number: a trailing blank or unit makes it fail. from_chars does
    // not depend on the locale.
    auto number = [](const std::string& text, double& v)
    {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
        return error == std::errc() && end == text.data() + text.size();
    };
    double w = 0, h = 0;
    // The line count is checked before the first two lines are read, and both sizes before their
    // product is used as a count.
    if (lines.size() < 2 || !number(lines[0], w) || !number(lines[1], h) || w < 1 || h < 1 ||
        lines.size() < 2 + size_t(w * h))
        return name + ": no plain .wft text\n";
    std::vector<double> samples(size_t(w * h));
    for (size_t i = 0; i < samples.size(); ++i)
        if (!number(lines[2 + i], samples[i]))
            return name + ": bad sample on line " + std::to_string(3 + i) + "\n";
    std::string text = MapRecord(name, samples.data(), int32_t(w), int32_t(h));
    for (size_t i = 2 + samples.size(); i < lines.size(); ++i)
        if (!lines[i].empty())
            text += name + " header: " + lines[i] + "\n";
    return text;
}

std::vector<std::string> RecordedFileDifferences(const std::string& recorded, const std::string& now)
{
    // Text before the first "== " heading belongs to no section and is dropped.
    auto sections = [](const std::string& text)
    {
        std::vector<std::pair<std::string, std::string>> found;
        for (const std::string& line : Lines(text))
            if (line.rfind("== ", 0) == 0)
                found.emplace_back(line.substr(3), "");
            else if (!found.empty())
                found.back().second += line + "\n";
        return found;
    };
    const auto want = sections(recorded);
    const auto got = sections(now);
    // Of sections with the same name the map keeps the first.
    std::map<std::string, std::string> gotByName(got.begin(), got.end());
    std::vector<std::string> differences;
    for (const auto& [name, text] : want)
    {
        const auto it = gotByName.find(name);
        if (it == gotByName.end())
        {
            differences.push_back(name + ": missing");
            continue;
        }
        const bool full = name.ends_with(".ini") || name.ends_with(".wft");
        for (const std::string& d : RecordedDifferences(text, it->second, full ? 1e-7 : 0.0))
            differences.push_back(name + " " + d);
        // What is left in the map after the loop has no recorded counterpart.
        gotByName.erase(it);
    }
    for (const auto& [name, text] : gotByName)
        differences.push_back(name + ": not recorded");
    return differences;
}

} // namespace orvo::testing
