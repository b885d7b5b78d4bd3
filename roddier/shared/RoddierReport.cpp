#include "roddier/shared/RoddierReport.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/UserDecimal.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace roddier
{

namespace
{

constexpr double kPageW = 595, kPageH = 842;

bool InPupil(const TDoubleImage& map, const TByteMask& mask, int32_t y, int32_t x)
{
    return y < mask.Height() && x < mask.Width() && mask[y][x] != 0 && std::isfinite(map[y][x]);
}

void CheckSize(const TDoubleImage& map, const char* message)
{
    if (map.Width() < 1 || map.Height() < 1)
        throw EReportError(message);
}

// Halves to even, as all picture code of the report rounds.
uint8_t Byte(double v)
{
    return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

std::string U(double v, int digits)
{
    return platform::UserFixed(v, digits);
}

std::string Int(int64_t v)
{
    return std::to_string(v);
}

// A point list "x y" of PdfNum texts.
std::string Pt(double x, double y)
{
    return PdfNum(x) + " " + PdfNum(y);
}

std::string Box(double x, double y, double w, double h)
{
    return Pt(x, y) + " " + Pt(w, h);
}

void Line(std::string& c, double x0, double y0, double x1, double y1)
{
    PdfAppendLine(c, Pt(x0, y0) + " m " + Pt(x1, y1) + " l S");
}

// White background, the grey grid of ten by ten cells and the frame of a plot.
void PlotFrame(std::string& c, double x, double y, double w, double h)
{
    PdfResetGraphics(c);
    PdfAppendLine(c, "1 1 1 rg " + Box(x, y, w, h) + " re f");
    PdfAppendLine(c, "0.88 G 0.4 w");
    for (int i = 0; i <= 10; ++i)
        Line(c, x + w * i / 10, y, x + w * i / 10, y + h);
    for (int i = 0; i <= 10; ++i)
        Line(c, x, y + h * i / 10, x + w, y + h * i / 10);
    PdfResetGraphics(c);
    PdfAppendLine(c, "1 w " + Pt(x, y) + " m " + Pt(x + w, y) + " l " + Pt(x + w, y + h) + " l " + Pt(x, y + h) +
                         " l h S");
    PdfResetGraphics(c);
}

std::string ImageDictionary(const TDoubleImage& map)
{
    return " /Type /XObject /Subtype /Image /Width " + Int(map.Width()) + " /Height " + Int(map.Height()) +
           " /ColorSpace /DeviceRGB /BitsPerComponent 8";
}

std::string BaseName(const std::string& path)
{
    return platform::ExtractFileName(path);
}

std::string Trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    if (text.empty())
        return lines;
    size_t start = 0;
    for (;;)
    {
        const size_t lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string::npos)
            return lines;
        start = lf + 1;
    }
}

// Pages end with their number of the total.
void PageNumber(std::string& c, int32_t page, int32_t total)
{
    PdfText(c, "Page " + Int(page) + "/" + Int(total), false, 510, 25, 8);
}

} // namespace

// ---- the writer ----

std::string PdfNum(double x)
{
    return platform::FormatFixed(x, 4);
}

std::string PdfEscape(std::string_view text)
{
    static const char* const kLetters[][2] = {
        {"\xC3\xA1", "a"}, {"\xC4\x8D", "c"}, {"\xC4\x8F", "d"}, {"\xC3\xA9", "e"}, {"\xC4\x9B", "e"},
        {"\xC3\xAD", "i"}, {"\xC5\x88", "n"}, {"\xC3\xB3", "o"}, {"\xC5\x99", "r"}, {"\xC5\xA1", "s"},
        {"\xC5\xA5", "t"}, {"\xC3\xBA", "u"}, {"\xC5\xAF", "u"}, {"\xC3\xBD", "y"}, {"\xC5\xBE", "z"},
        {"\xC3\x81", "A"}, {"\xC4\x8C", "C"}, {"\xC4\x8E", "D"}, {"\xC3\x89", "E"}, {"\xC4\x9A", "E"},
        {"\xC3\x8D", "I"}, {"\xC5\x87", "N"}, {"\xC3\x93", "O"}, {"\xC5\x98", "R"}, {"\xC5\xA0", "S"},
        {"\xC5\xA4", "T"}, {"\xC3\x9A", "U"}, {"\xC5\xAE", "U"}, {"\xC3\x9D", "Y"}, {"\xC5\xBD", "Z"}};
    // First the letters (a whole pass, as a text replacement), then the walk over the bytes.
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        bool replaced = false;
        if (i + 1 < text.size())
            for (const auto& letter : kLetters)
                if (text[i] == letter[0][0] && text[i + 1] == letter[0][1])
                {
                    plain += letter[1];
                    i += 2;
                    replaced = true;
                    break;
                }
        if (!replaced)
            plain += text[i++];
    }
    std::string out;
    out.reserve(plain.size());
    for (size_t i = 0; i < plain.size();)
    {
        const auto b = uint8_t(plain[i]);
        if (b >= 128)
        {
            const size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
            out += '?';
            i += std::min(length, plain.size() - i); // a sequence cut at the end ends the text
            continue;
        }
        if (b == '(' || b == ')' || b == '\\')
            out += '\\';
        out += char(b);
        ++i;
    }
    return out;
}

void PdfAppendLine(std::string& content, std::string_view line)
{
    content.append(line);
    content += '\n';
}

void PdfResetGraphics(std::string& content)
{
    PdfAppendLine(content, "0 0 0 rg 0 0 0 RG [] 0 d");
}

void PdfText(std::string& content, std::string_view text, bool bold, double x, double y, double size)
{
    PdfAppendLine(content, std::string("BT /") + (bold ? "F2" : "F1") + " " + PdfNum(size) + " Tf " + PdfNum(x) + " " +
                               PdfNum(y) + " Td (" + PdfEscape(text) + ") Tj ET");
}

TPdfObject PdfObjectFromText(std::string_view text)
{
    return TPdfObject(text);
}

TPdfObject PdfStreamObject(std::string_view data, std::string_view extraDictionary)
{
    TPdfObject object = "<< /Length " + Int(int64_t(data.size())) + std::string(extraDictionary) + " >>\nstream\n";
    object.append(data);
    object += "\nendstream";
    return object;
}

void PdfAddObject(TPdfObjectList& objects, TPdfObject object)
{
    objects.push_back(std::move(object));
}

std::string PdfFileBytes(const TPdfObjectList& objects, int32_t rootNumber)
{
    std::string file = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    offsets.reserve(objects.size());
    for (size_t n = 0; n < objects.size(); ++n)
    {
        offsets.push_back(file.size());
        file += Int(int64_t(n + 1)) + " 0 obj\n";
        file += objects[n];
        file += "\nendobj\n";
    }
    const size_t xref = file.size();
    const std::string size = Int(int64_t(objects.size() + 1));
    // Entries of 20 bytes, as readers require: the blank before CR LF would make them 21.
    file += "xref\n0 " + size + "\n0000000000 65535 f\r\n";
    for (const size_t offset : offsets)
    {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offset);
        file += entry;
    }
    file += "trailer\n<< /Size " + size + " /Root " + Int(rootNumber) + " 0 R >>\nstartxref\n" + Int(int64_t(xref)) +
            "\n%%EOF\n";
    return file;
}

void PdfWriteFile(const std::string& path, const TPdfObjectList& objects, int32_t rootNumber)
{
    std::string error;
    if (!platform::ReplaceFileContents(path, PdfFileBytes(objects, rootNumber), &error))
        throw platform::EInOutError(error);
}

// ---- computations ----

TRgb MapColour(double t)
{
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    const double a = 4 * t;
    if (a < 1)
        return {0, Byte(255 * a), 255};
    if (a < 2)
        return {0, 255, Byte(255 * (2 - a))};
    if (a < 3)
        return {Byte(255 * (a - 2)), 255, 0};
    return {255, Byte(255 * (4 - a)), 0};
}

const TDoubleImage& ReportMap(const TWavefrontResult& wavefront, bool filtered)
{
    const TDoubleImage& f = wavefront.FilteredMap;
    if (filtered && !f.Empty() && f.Width() == wavefront.Wavefront.Width() &&
        f.Height() == wavefront.Wavefront.Height())
        return f;
    return wavefront.Wavefront;
}

TReportRange ReportMapRange(const TDoubleImage& map, const TByteMask& mask)
{
    bool any = false;
    TReportRange r;
    for (int32_t y = 0; y < map.Height(); ++y)
        for (int32_t x = 0; x < map.Width(); ++x)
            if (InPupil(map, mask, y, x))
            {
                const double v = map[y][x];
                r.Min = any ? std::min(r.Min, v) : v;
                r.Max = any ? std::max(r.Max, v) : v;
                any = true;
            }
    if (!any)
        throw EReportError("The pupil mask is empty.");
    if (std::fabs(r.Max - r.Min) <= 1e-30)
    {
        r.Min -= 0.5;
        r.Max += 0.5;
    }
    return r;
}

std::string ReportMapImage(const TDoubleImage& map, const TByteMask& mask, const TReportRange& range)
{
    CheckSize(map, "The wavefront map is unavailable.");
    std::string rgb;
    rgb.reserve(size_t(map.Width()) * size_t(map.Height()) * 3);
    for (int32_t y = map.Height() - 1; y >= 0; --y)
        for (int32_t x = 0; x < map.Width(); ++x)
        {
            const TRgb c =
                InPupil(map, mask, y, x) ? MapColour((map[y][x] - range.Min) / (range.Max - range.Min)) : TRgb{};
            rgb += char(c.R);
            rgb += char(c.G);
            rgb += char(c.B);
        }
    return rgb;
}

std::string ReportInterferogramImage(const TDoubleImage& map, const TByteMask& mask, double wavelengthNm)
{
    CheckSize(map, "The wavefront for the interferogram is unavailable.");
    const double cx = (map.Width() - 1) / 2.0, cy = (map.Height() - 1) / 2.0;
    double r = 0;
    for (int32_t y = 0; y < map.Height(); ++y)
        for (int32_t x = 0; x < map.Width(); ++x)
            if (InPupil(map, mask, y, x))
                r = std::max(r, std::hypot(x - cx, y - cy));
    if (!(r > 0))
        throw EReportError("The pupil mask is empty.");
    const double pi = std::numbers::pi;
    std::string rgb;
    rgb.reserve(size_t(map.Width()) * size_t(map.Height()) * 3);
    for (int32_t y = map.Height() - 1; y >= 0; --y)
        for (int32_t x = 0; x < map.Width(); ++x)
        {
            uint8_t g = 0;
            if (InPupil(map, mask, y, x))
            {
                const double phase = (x - cx) / (2 * r) * 10 * pi + 2 * pi * map[y][x] / wavelengthNm;
                const double intensity = std::clamp(0.5 * (1 + 0.95 * std::cos(phase)), 0.0, 1.0);
                g = Byte(255 * intensity);
            }
            rgb.append(3, char(g));
        }
    return rgb;
}

TReportMtf ReportMtfCurves(const TDoubleImage& map, const TByteMask& mask, double wavelengthNm)
{
    CheckSize(map, "The wavefront for MTF is unavailable.");
    const int32_t w = map.Width(), h = map.Height();
    int32_t x0 = w, x1 = -1, y0 = h, y1 = -1;
    int64_t count = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (InPupil(map, mask, y, x))
            {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
                ++count;
            }
    if (count == 0)
        throw EReportError("The pupil mask is empty.");
    const int32_t d = std::max(x1 - x0, y1 - y0);
    if (d < 1)
        throw EReportError("The pupil mask is too small for MTF calculation.");
    const double k2pi = 2 * std::numbers::pi / wavelengthNm;
    TReportMtf mtf;
    for (int k = 0; k <= 100; ++k)
    {
        const float f = float(k) / 100.0f;
        mtf.Frequency.push_back(f);
        if (k == 0)
        {
            mtf.Ideal.push_back(1);
            mtf.Measured.push_back(1);
            continue;
        }
        const auto s = int32_t(std::nearbyint(double(f) * d));
        double hc = 0, hs = 0, vc = 0, vs = 0;
        int64_t hp = 0, vp = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                if (!InPupil(map, mask, y, x))
                    continue;
                if (s < w && x + s < w && InPupil(map, mask, y, x + s))
                {
                    const double p = k2pi * (map[y][x] - map[y][x + s]);
                    hc += std::cos(p);
                    hs += std::sin(p);
                    ++hp;
                }
                if (s < h && y + s < h && InPupil(map, mask, y + s, x))
                {
                    const double p = k2pi * (map[y][x] - map[y + s][x]);
                    vc += std::cos(p);
                    vs += std::sin(p);
                    ++vp;
                }
            }
        const double n = double(count);
        mtf.Ideal.push_back(std::clamp(0.5 * double(hp + vp) / n, 0.0, 1.0));
        mtf.Measured.push_back(std::clamp(0.5 * (std::hypot(hc, hs) + std::hypot(vc, vs)) / n, 0.0, 1.0));
    }
    return mtf;
}

TReportProfile ReportProfile(const TDoubleImage& map, const TByteMask& mask)
{
    CheckSize(map, "The wavefront for the profile is unavailable.");
    const int32_t h = map.Height(), w = map.Width();
    const auto c = int32_t(std::nearbyint(float(h - 1) / 2.0f));
    int32_t row = -1, best = 0;
    for (int32_t y = std::max(0, c - 3); y <= std::min(h - 1, c + 3); ++y)
    {
        int32_t n = 0;
        for (int32_t x = 0; x < w; ++x)
            n += InPupil(map, mask, y, x) ? 1 : 0;
        if (n > best)
        {
            best = n;
            row = y;
        }
    }
    if (row < 0 || best < 2)
        throw EReportError("The pupil mask is empty for the horizontal profile.");
    int32_t x0 = -1, x1 = -1;
    for (int32_t x = 0; x < w; ++x)
        if (InPupil(map, mask, row, x))
        {
            x0 = x0 < 0 ? x : x0;
            x1 = x;
        }
    const double xc = (x0 + x1) / 2.0, r = (x1 - x0) / 2.0;
    if (!(r > 0))
        throw EReportError("The pupil diameter is too small for the profile.");
    TReportProfile p;
    bool any = false;
    for (int32_t x = x0; x <= x1; ++x)
    {
        p.Position.push_back((x - xc) / r);
        const bool in = InPupil(map, mask, row, x);
        const double v = in ? map[row][x] : std::nan("");
        p.Value.push_back(v);
        if (in)
        {
            p.Min = any ? std::min(p.Min, v) : v;
            p.Max = any ? std::max(p.Max, v) : v;
            any = true;
        }
    }
    if (!any)
        throw EReportError("The wavefront profile does not have valid samples.");
    if (std::fabs(p.Max - p.Min) <= 1e-30)
    {
        p.Min -= 0.5;
        p.Max += 0.5;
    }
    return p;
}

void WrapReportLines(std::vector<std::string>& lines, int32_t width)
{
    width = std::max(width, 8);
    std::vector<std::string> out;
    for (std::string line : lines)
    {
        for (size_t at = line.find('\t'); at != std::string::npos; at = line.find('\t', at + 2))
            line.replace(at, 1, "  ");
        while (int64_t(line.size()) > width)
        {
            // Positions count from 1, as the character at position p is line[p - 1].
            int32_t p = width;
            while (p > width / 2 && line[size_t(p - 1)] != ' ')
                --p;
            if (p <= width / 2)
                p = width;
            out.push_back(line.substr(0, size_t(p)));
            const size_t rest = line.find_first_not_of(' ', size_t(p));
            line = "    " + (rest == std::string::npos ? std::string() : line.substr(rest));
        }
        out.push_back(std::move(line));
    }
    lines = std::move(out);
}

// ---- drawing ----

void DrawColourBar(std::string& c, double min, double max, double x, double y, double w, double h)
{
    for (int i = 0; i <= 95; ++i)
    {
        const double t = i / 95.0;
        const TRgb rgb = MapColour(t);
        PdfAppendLine(c, PdfNum(rgb.R / 255.0) + " " + PdfNum(rgb.G / 255.0) + " " + PdfNum(rgb.B / 255.0) + " rg " +
                             Box(x, y + h * t, w, h / 96 + 0.25) + " re f");
    }
    PdfResetGraphics(c);
    PdfAppendLine(c, "0.7 w " + Box(x, y, w, h) + " re S");
    for (int i = 0; i <= 5; ++i)
    {
        const double ty = y + h * i / 5;
        PdfAppendLine(c, "0.7 w " + Pt(x + w, ty) + " m " + Pt(x + w + 4, ty) + " l S");
        PdfText(c, U(min + (max - min) * i / 5, 1), false, x + w + 7, ty - 3, 7);
    }
    PdfResetGraphics(c);
    PdfText(c, "nm", false, x - 1, y + h + 8, 7);
}

namespace
{

// One path through the points, moved to the first and joined to the others, then stroked.
void Curve(std::string& c, const std::vector<double>& xs, const std::vector<double>& ys, double x, double y, double w,
           double h)
{
    std::string path;
    for (size_t i = 0; i < xs.size(); ++i)
        path += Pt(x + w * xs[i], y + h * ys[i]) + (i == 0 ? " m " : " l ");
    PdfAppendLine(c, path + "S");
}

} // namespace

void DrawMtfPlot(std::string& c, const TReportMtf& mtf, double x, double y, double w, double h)
{
    PlotFrame(c, x, y, w, h);
    for (int i = 0; i <= 10; ++i)
    {
        PdfText(c, U(i / 10.0, 1), false, x + w * i / 10 - 7, y - 16, 7);
        PdfText(c, U(i / 10.0, 1), false, x - 25, y + h * i / 10 - 3, 7);
    }
    PdfText(c, "Normalized spatial frequency", false, x + w / 2 - 76, y - 33, 8);
    PdfText(c, "MTF", false, x - 24, y + h + 4, 8);
    PdfAppendLine(c, "0 0.25 0.90 RG 1.5 w [5 3] 0 d");
    Curve(c, mtf.Frequency, mtf.Ideal, x, y, w, h);
    PdfAppendLine(c, "0.90 0 0 RG 1.7 w [] 0 d");
    Curve(c, mtf.Frequency, mtf.Measured, x, y, w, h);
    PdfAppendLine(c, "0 0.25 0.90 RG 1.5 w [5 3] 0 d");
    Line(c, x + 12, y + h + 24, x + 43, y + h + 24);
    PdfResetGraphics(c);
    PdfText(c, "theoretical", false, x + 48, y + h + 20, 8);
    PdfAppendLine(c, "0.90 0 0 RG 1.7 w [] 0 d");
    Line(c, x + w - 112, y + h + 24, x + w - 81, y + h + 24);
    PdfResetGraphics(c);
    PdfText(c, "measured", false, x + w - 76, y + h + 20, 8);
}

void DrawProfilePlot(std::string& c, const TReportProfile& p, double x, double y, double w, double h)
{
    PlotFrame(c, x, y, w, h);
    const double span = p.Max - p.Min;
    for (int i = 0; i <= 10; ++i)
    {
        PdfText(c, U(2.0 * i / 10 - 1, 1), false, x + w * i / 10 - 8, y - 16, 7);
        PdfText(c, U(p.Min + span * i / 10, 1), false, x - 42, y + h * i / 10 - 3, 7);
    }
    PdfText(c, "Normalized pupil position", false, x + w / 2 - 69, y - 33, 8);
    PdfText(c, "OPD [nm]", false, x - 28, y + h + 4, 8);
    if (p.Min <= 0 && 0 <= p.Max)
    {
        const double zy = y + h * (-p.Min) / span;
        PdfAppendLine(c, "0.45 G 0.7 w [3 3] 0 d");
        Line(c, x, zy, x + w, zy);
        PdfAppendLine(c, "[] 0 d");
    }
    PdfAppendLine(c, "0.05 0.45 0.10 RG 1.7 w [] 0 d");
    std::string path;
    for (size_t i = 0; i < p.Value.size(); ++i)
    {
        if (std::isnan(p.Value[i]))
        {
            if (!path.empty())
                PdfAppendLine(c, path + "S");
            path.clear();
            continue;
        }
        path +=
            Pt(x + w * (p.Position[i] + 1) / 2, y + h * (p.Value[i] - p.Min) / span) + (path.empty() ? " m " : " l ");
    }
    if (!path.empty())
        PdfAppendLine(c, path + "S");
    PdfResetGraphics(c);
    PdfAppendLine(c, "1 w");
}

bool ModeUsed(const TZernikeCoefficientArray& coefficients, int32_t n, int32_t absM)
{
    return std::any_of(coefficients.begin(), coefficients.end(),
                       [&](const TZernikeCoefficient& z) { return z.N == n && std::abs(z.M) == absM && z.Used; });
}

int32_t UsedModeCount(const TZernikeCoefficientArray& coefficients)
{
    return int32_t(
        std::count_if(coefficients.begin(), coefficients.end(), [](const TZernikeCoefficient& z) { return z.Used; }));
}

const char* YesNo(bool b)
{
    return b ? "YES" : "NO";
}

// ---- the report ----

namespace
{

struct TReportPages
{
    std::string Title;
    std::string ModeText;
    std::string MapTitle;
    double Lambda = 555;
    int32_t Total = 0;
    int32_t TablePages = 0;
    std::vector<std::string> Provenance;
};

std::string FirstPage(const TReportInput& in, const TReportPages& pg, const TReportRange& range)
{
    const TWavefrontResult& wf = *in.Wavefront;
    const TRoddierInstrument& ins = in.Instrument;
    const TRoddierCalibration& cal = in.Calibration;
    const double lambda = pg.Lambda;
    const double rms = wf.FilteredRms, pv = wf.FilteredPv;
    std::string c;
    PdfResetGraphics(c);
    PdfText(c, "Measurement report", true, 42, 805, 20);
    PdfText(c, pg.Title, true, 42, 780, 14);
    PdfText(c, "Intra-focal file: " + BaseName(in.IntraFile), false, 42, 761, 8);
    PdfText(c, "Extra-focal file: " + BaseName(in.ExtraFile), false, 42, 748, 8);
    PdfText(c, "Instrument parameters", true, 42, 721, 12);
    PdfText(c, "Aperture: " + U(ins.ApertureMm, 3) + " mm", false, 50, 702, 9);
    PdfText(c, "Focal length: " + U(ins.FocalLengthMm, 3) + " mm", false, 50, 687, 9);
    PdfText(c, "Focal ratio: f/" + U(cal.FRatio, 3), false, 50, 672, 9);
    PdfText(c,
            "Pixel: " + U(ins.PixelSizeUm, 3) + " um; binning: " + U(ins.Binning, 2) +
                "; effective pixel: " + U(cal.PixelUm, 3) + " um",
            false, 50, 657, 9);
    PdfText(c, "Wavelength: " + U(lambda, 2) + " nm", false, 310, 702, 9);
    PdfText(c, "Disk: " + U(cal.DiscDiameterPx, 2) + " px", false, 310, 687, 9);
    PdfText(c, "One-sided defocus: " + U(cal.DefocusMm, 6) + " mm", false, 310, 672, 9);
    PdfText(c, "Defocus: " + U(cal.DefocusWaves, 3) + " lambda", false, 310, 657, 9);
    PdfAppendLine(c, "0.92 0.95 0.98 rg 42 574 511 62 re f");
    PdfResetGraphics(c);
    PdfText(c, "Zernike results", true, 52, 617, 12);
    PdfText(c, "Strehl ratio (SR): " + U(StrehlFromRms(rms, lambda), 5), true, 52, 596, 11);
    PdfText(c, "RMS: " + U(rms, 3) + " nm (" + U(rms / lambda, 5) + " lambda)", true, 230, 596, 11);
    PdfText(c, "PV: " + U(pv, 3) + " nm (" + U(pv / lambda, 5) + " lambda)", true, 410, 596, 11);
    PdfText(c, "Current mode settings", true, 42, 552, 11);
    PdfText(c, "Display and optical plots: " + pg.ModeText, false, 50, 535, 8);
    const TZernikeCoefficientArray& z = wf.Coefficients;
    PdfText(c, Int(UsedModeCount(z)) + " of " + Int(int64_t(z.size())) + " coefficients used for RMS/PV/SR.", false, 50,
            521, 8);
    PdfText(c,
            std::string("Tilt XY: ") + YesNo(ModeUsed(z, 1, 1)) + "; Defocus: " + YesNo(ModeUsed(z, 2, 0)) +
                "; Astigmatism: " + YesNo(ModeUsed(z, 2, 2)),
            false, 50, 507, 8);
    PdfText(c,
            std::string("Coma XY: ") + YesNo(ModeUsed(z, 3, 1)) + "; Spherical aberration: " +
                YesNo(ModeUsed(z, 4, 0)) + "; see the Use column in the table for details.",
            false, 50, 493, 8);
    PdfText(c, pg.MapTitle, true, 42, 465, 11);
    PdfText(c, "Interferogram from the same wavefront", true, 342, 465, 11);
    PdfAppendLine(c, "q " + PdfNum(230) + " 0 0 " + PdfNum(230) + " " + PdfNum(42) + " 207 cm /Im1 Do Q");
    DrawColourBar(c, range.Min, range.Max, 278, 207, 14, 230);
    PdfResetGraphics(c);
    PdfAppendLine(c, "q " + PdfNum(230) + " 0 0 " + PdfNum(230) + " " + PdfNum(342) + " 207 cm /Im2 Do Q");
    PdfResetGraphics(c);
    PdfText(c, "Map color scale: blue = negative OPD, red = positive OPD, black = outside the pupil.", false, 42, 187,
            8);
    PageNumber(c, 1, pg.Total);
    return c;
}

std::string SecondPage(const TReportPages& pg, const TReportMtf& mtf, const TReportProfile& profile)
{
    std::string c;
    PdfResetGraphics(c);
    PdfText(c, "MTF and horizontal wavefront profile", true, 42, 805, 17);
    PdfText(c, pg.Title, false, 42, 784, 9);
    PdfText(c, "Both plots use the same currently selected wavefront: " + pg.ModeText + ".", false, 42, 768, 8);
    PdfText(c, "MTF modulation transfer function", true, 42, 738, 11);
    DrawMtfPlot(c, mtf, 74, 465, 465, 225);
    PdfResetGraphics(c);
    PdfText(c, "X: normalized spatial frequency; Y: MTF modulation transfer.", false, 42, 413, 8);
    PdfText(c, "Blue dashed = theoretical aberration-free MTF; solid red = measured MTF.", false, 42, 400, 8);
    PdfText(c, "Horizontal wavefront profile", true, 42, 367, 11);
    DrawProfilePlot(c, profile, 74, 105, 465, 220);
    PdfResetGraphics(c);
    PdfText(c, "X: normalized position across the pupil diameter; Y: optical path difference OPD [nm].", false, 42, 62,
            8);
    PdfText(c,
            "Profile range: " + U(profile.Min, 3) + " to " + U(profile.Max, 3) +
                " nm; gaps correspond to the central obstruction or areas outside the mask.",
            false, 42, 49, 8);
    PageNumber(c, 2, pg.Total);
    return c;
}

std::string TablePage(const TZernikeCoefficientArray& z, const TReportPages& pg, int32_t p)
{
    std::string c;
    PdfResetGraphics(c);
    PdfText(c, "Zernike coefficient table  " + pg.Title, true, 36, 806, 16);
    PdfText(c, "The Use column shows the current mode settings for RMS, PV, SR and the filtered map.", false, 36, 787,
            8);
    PdfAppendLine(c, "0.88 0.91 0.95 rg 34 750 527 24 re f");
    PdfResetGraphics(c);
    PdfText(c, "Use", true, 40, 758, 8);
    PdfText(c, "n", true, 95, 758, 8);
    PdfText(c, "m", true, 125, 758, 8);
    PdfText(c, "Aberration / Zernike mode", true, 160, 758, 8);
    PdfText(c, "Coefficient [nm]", true, 445, 758, 8);
    PdfAppendLine(c, "0.65 G 34 750 527 24 re S");
    const size_t first = size_t(p) * 32, last = std::min(z.size(), first + 32);
    for (size_t i = first; i < last; ++i)
    {
        const double y = 732 - 18.0 * double(i - first);
        if ((i - first) % 2 == 1)
        {
            PdfAppendLine(c, "0.96 0.97 0.98 rg 34 " + PdfNum(y - 3) + " 527 18 re f");
            PdfResetGraphics(c);
        }
        const TZernikeCoefficient& row = z[i];
        PdfText(c, YesNo(row.Used), row.Used, 40, y + 2, 8);
        PdfText(c, Int(row.N), false, 95, y + 2, 8);
        PdfText(c, Int(row.M), false, 125, y + 2, 8);
        PdfText(c, row.Name, false, 160, y + 2, 8);
        PdfText(c, U(row.Value, 6), false, 445, y + 2, 8);
        PdfAppendLine(c, "0.82 G 34 " + PdfNum(y - 3) + " 527 18 re S");
    }
    PdfResetGraphics(c);
    PdfText(c, "YES = the mode is included in RMS, PV, SR and filtered-wavefront calculations.", false, 36, 45, 8);
    PageNumber(c, 3 + p, pg.Total);
    return c;
}

std::string ProvenancePage(const TReportPages& pg, int32_t p)
{
    std::string c;
    PdfResetGraphics(c);
    PdfText(c, "Provenance (reproducibility)  " + pg.Title, true, 36, 806, 14);
    PdfText(c, "Program version, compute backend and settings used for this result.", false, 36, 789, 8);
    const size_t first = size_t(p) * 76, last = std::min(pg.Provenance.size(), first + 76);
    for (size_t i = first; i < last; ++i)
        PdfText(c, pg.Provenance[i], false, 36, 768 - 9.5 * double(i - first), 7.5);
    PageNumber(c, 3 + pg.TablePages + p, pg.Total);
    return c;
}

TReportPages PlanPages(const TReportInput& in)
{
    TReportPages pg;
    pg.Title = Trimmed(in.Title).empty() ? platform::ChangeFileExt(BaseName(in.IntraFile), "") : in.Title;
    if (in.Filtered)
    {
        pg.ModeText = "FILTERED - only modes marked YES";
        pg.MapTitle = "Wavefront map - currently selected Zernike modes";
    }
    else
    {
        pg.ModeText = "FULL - all Zernike modes except piston";
        pg.MapTitle = "Wavefront map - full Zernike map";
    }
    if (!in.MapLabel.empty())
    {
        pg.ModeText = in.MapLabel;
        pg.MapTitle = "Wavefront map - selected map";
    }
    pg.Lambda = in.Instrument.WavelengthNm > 0 ? in.Instrument.WavelengthNm : 555;
    pg.Provenance = SplitLines(in.Provenance);
    WrapReportLines(pg.Provenance, 125);
    const auto provenancePages = int32_t((pg.Provenance.size() + 75) / 76);
    pg.TablePages = int32_t((in.Wavefront->Coefficients.size() + 31) / 32);
    pg.Total = 2 + pg.TablePages + provenancePages;
    return pg;
}

} // namespace

TPdfObjectList BuildReportObjects(const TReportInput& in)
{
    if (!in.Wavefront || in.Wavefront->Coefficients.empty())
        throw EReportError("Calculate the wavefront first.");
    const TWavefrontResult& wf = *in.Wavefront;
    const TReportPages pg = PlanPages(in);
    const TDoubleImage& map = ReportMap(wf, in.Filtered);
    const TReportRange range = ReportMapRange(map, wf.Mask);
    const std::string mapImage = ReportMapImage(map, wf.Mask, range);
    const std::string fringes = ReportInterferogramImage(map, wf.Mask, pg.Lambda);
    const TReportMtf mtf = ReportMtfCurves(map, wf.Mask, pg.Lambda);
    const TReportProfile profile = ReportProfile(map, wf.Mask);

    std::vector<std::string> pages;
    pages.push_back(FirstPage(in, pg, range));
    pages.push_back(SecondPage(pg, mtf, profile));
    for (int32_t p = 0; p < pg.TablePages; ++p)
        pages.push_back(TablePage(wf.Coefficients, pg, p));
    for (int32_t p = 0; p + 2 + pg.TablePages < pg.Total; ++p)
        pages.push_back(ProvenancePage(pg, p));

    TPdfObjectList objects;
    PdfAddObject(objects, PdfObjectFromText("<< /Type /Catalog /Pages 2 0 R >>"));
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += Int(int64_t(7 + 2 * i)) + " 0 R ";
    PdfAddObject(objects, PdfObjectFromText("<< /Type /Pages /Kids [" + kids + "] /Count " + Int(pg.Total) + " >>"));
    PdfAddObject(objects, PdfObjectFromText("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    PdfAddObject(objects, PdfObjectFromText("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>"));
    PdfAddObject(objects, PdfStreamObject(mapImage, ImageDictionary(map)));
    PdfAddObject(objects, PdfStreamObject(fringes, ImageDictionary(map)));
    for (size_t i = 0; i < pages.size(); ++i)
    {
        PdfAddObject(objects, PdfObjectFromText("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + PdfNum(kPageW) + " " +
                                                PdfNum(kPageH) + "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >>" +
                                                (i == 0 ? " /XObject << /Im1 5 0 R /Im2 6 0 R >>" : "") +
                                                " >> /Contents " + Int(int64_t(8 + 2 * i)) + " 0 R >>"));
        PdfAddObject(objects, PdfStreamObject(pages[i], ""));
    }
    return objects;
}

void BuildReportPdf(const std::string& path, const std::string& title, const std::string& intraFile,
                    const std::string& extraFile, const TRoddierInstrument& instrument,
                    const TRoddierCalibration& calibration, const TWavefrontResult& wavefront, bool filtered,
                    const std::string& provenance, const std::string& mapLabel)
{
    TReportInput in;
    in.Title = title;
    in.IntraFile = intraFile;
    in.ExtraFile = extraFile;
    in.Instrument = instrument;
    in.Calibration = calibration;
    in.Wavefront = &wavefront;
    in.Filtered = filtered;
    in.Provenance = provenance;
    in.MapLabel = mapLabel;
    PdfWriteFile(path, BuildReportObjects(in), 1);
}

} // namespace roddier
