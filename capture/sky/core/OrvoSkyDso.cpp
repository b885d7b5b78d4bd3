#include "capture/sky/core/OrvoSkyDso.h"

#include "capture/sky/core/OrvoCdcCat.h"
#include "capture/sky/core/OrvoSkyBodies.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace capture
{

namespace
{

constexpr double Pi = std::numbers::pi;
constexpr double Deg = Pi / 180.0;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

double NumberOrNaN(std::string_view text)
{
    double v = 0;
    return platform::TryStrToFloat(text, v) ? v : NaN;
}

int32_t IntOr(std::string_view text, int32_t fallback)
{
    int32_t v = 0;
    return platform::TryStrToInt(platform::Trim(text), v) ? v : fallback;
}

bool ReadLines(const std::string& fileName, std::vector<std::string>& lines)
{
    std::string text;
    if (!platform::FileExists(fileName) || !platform::ReadWholeFile(fileName, text))
        return false;
    lines = platform::SplitLines(text);
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr std::array<int32_t, 104> NgcGlobulars = {
    104,  288,  362,  1261, 1851, 1904, 2298, 2419, 2808, 3201, 4147, 4372, 4590, 4833, 5024, 5053, 5139, 5272,
    5286, 5466, 5634, 5694, 5824, 5897, 5904, 5927, 5946, 5986, 6093, 6101, 6121, 6139, 6144, 6171, 6205, 6218,
    6229, 6235, 6254, 6256, 6266, 6273, 6284, 6287, 6293, 6304, 6316, 6325, 6333, 6341, 6342, 6352, 6355, 6356,
    6362, 6366, 6380, 6388, 6397, 6401, 6402, 6426, 6440, 6441, 6453, 6496, 6517, 6522, 6528, 6535, 6539, 6540,
    6541, 6544, 6553, 6558, 6569, 6584, 6624, 6626, 6637, 6638, 6642, 6652, 6656, 6681, 6712, 6715, 6717, 6723,
    6749, 6752, 6760, 6779, 6809, 6838, 6864, 6934, 6981, 7006, 7078, 7089, 7099, 7492};

bool Contains(std::initializer_list<int32_t> list, int32_t v)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

TOrvoDsoKind MessierKind(int32_t m)
{
    if (Contains({2,  3,  4,  5,  9,  10, 12, 13, 14, 15, 19, 22, 28, 30, 53,
                  54, 55, 56, 62, 68, 69, 70, 71, 72, 75, 79, 80, 92, 107},
                 m))
        return TOrvoDsoKind::odkGlobular;
    if (Contains(
            {6, 7, 11, 18, 21, 23, 25, 26, 29, 34, 35, 36, 37, 38, 39, 41, 44, 45, 46, 47, 48, 50, 52, 67, 93, 103}, m))
        return TOrvoDsoKind::odkOpenCluster;
    if (Contains({1, 8, 16, 17, 20, 42, 43, 78}, m))
        return TOrvoDsoKind::odkNebula;
    if (Contains({27, 57, 76, 97}, m))
        return TOrvoDsoKind::odkPlanetary;
    if (Contains({24, 40, 73}, m))
        return TOrvoDsoKind::odkOther;
    return TOrvoDsoKind::odkGalaxy;
}

bool HasDesignation(std::string_view name, std::initializer_list<const char*> prefixes)
{
    for (const char* p : prefixes)
        if (DesignationNumber(name, p) >= 0)
            return true;
    return false;
}

} // namespace

std::vector<std::string> SplitDsoLine(std::string_view line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    size_t i = 0;
    for (;;)
    {
        field.clear();
        if (i < line.size() && line[i] == '"')
        {
            ++i;
            while (i < line.size())
            {
                if (line[i] == '"')
                {
                    if (i + 1 < line.size() && line[i + 1] == '"')
                    {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
        }
        while (i < line.size() && line[i] != separator)
            field += line[i++];
        fields.push_back(field);
        if (i >= line.size())
            break;
        ++i; // past the separator; one at the very end gives a last, empty field
    }
    return fields;
}

std::vector<std::string> SplitAtEvery(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == separator)
        {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

std::string FindDsoCatalogFile(const std::vector<std::string>& dirs)
{
    for (const auto& d : dirs)
    {
        if (d.empty())
            continue;
        const std::string base = platform::IncludeTrailingPathDelimiter(d);
        for (const std::string& f : {base + "NGC.csv", base + "OpenNGC/NGC.csv"})
            if (platform::FileExists(f))
                return f;
    }
    for (const auto& d : dirs)
        if (std::string h = FindCdcNebulaCatalog(d); !h.empty())
            return h;
    for (const auto& d : dirs)
        if (!d.empty())
            if (const std::string f = platform::IncludeTrailingPathDelimiter(d) + "deep_sky.csv";
                platform::FileExists(f))
                return f;
    return {};
}

bool LoadDsoCatalog(const std::string& fileName, TOrvoDsos& dsos, std::string& error)
{
    error.clear();
    if (platform::SameText(platform::ExtractFileName(fileName), "deep_sky.csv"))
        return LoadDeepSkyCsv(fileName, dsos, error);
    if (!platform::DirectoryExists(fileName) && !platform::SameText(platform::ExtractFileExt(fileName), ".hdr"))
    {
        if (!LoadOpenNgc(fileName, dsos, error, false))
            return false;
        const std::string addendum = platform::ExtractFilePath(fileName) + "addendum.csv";
        if (platform::FileExists(addendum))
        {
            std::string ignored;
            LoadOpenNgc(addendum, dsos, ignored, true);
        }
        return true;
    }
    const std::string header = FindCdcNebulaCatalog(fileName);
    if (header.empty())
    {
        error = "no nebula catalogue of Cartes du Ciel in " + fileName;
        return false;
    }
    return LoadCdcNebulae(header, dsos, error, false);
}

bool LoadOpenNgc(const std::string& fileName, TOrvoDsos& dsos, std::string& error, bool append)
{
    error.clear();
    if (!append)
        dsos.clear();
    std::vector<std::string> lines;
    if (!ReadLines(fileName, lines))
    {
        error = "not found: " + fileName;
        return false;
    }
    if (lines.size() < 2)
    {
        error = "empty catalogue";
        return false;
    }
    const auto header = SplitDsoLine(lines[0], ';');
    auto column = [&](const char* name)
    {
        for (size_t i = 0; i < header.size(); ++i)
            if (platform::SameText(platform::Trim(header[i]), name))
                return int32_t(i);
        return -1;
    };
    const int32_t cName = column("Name"), cType = column("Type"), cRa = column("RA"), cDec = column("Dec");
    if (cName < 0 || cType < 0 || cRa < 0 || cDec < 0)
    {
        error = "not an OpenNGC file (columns Name, Type, RA, Dec)";
        return false;
    }
    const int32_t cMaj = column("MajAx"), cMin = column("MinAx"), cPa = column("PosAng"), cB = column("B-Mag"),
                  cV = column("V-Mag"), cSb = column("SurfBr"), cHubble = column("Hubble"), cM = column("M");
    dsos.reserve(dsos.size() + lines.size());
    for (size_t l = 1; l < lines.size(); ++l)
    {
        const auto f = SplitDsoLine(lines[l], ';');
        auto text = [&](int32_t c)
        { return c >= 0 && size_t(c) < f.size() ? platform::Trim(f[size_t(c)]) : std::string(); };
        auto number = [&](int32_t c) { return NumberOrNaN(text(c)); };
        TOrvoDso d;
        if (!OpenNgcTypeToKind(text(cType), d.Kind))
            continue;
        d.Name = text(cName);
        d.Ra = ParseHmsDms(text(cRa), true);
        d.Dec = ParseHmsDms(text(cDec), false);
        if (std::isnan(d.Ra) || std::isnan(d.Dec))
            continue;
        d.Major = number(cMaj);
        if (std::isnan(d.Major))
            d.Major = 0;
        d.Minor = number(cMin);
        if (std::isnan(d.Minor) || !(d.Minor > 0))
            d.Minor = d.Major;
        d.Pa = number(cPa);
        if (std::isnan(d.Pa))
            d.Pa = 0;
        d.Mag = number(cV);
        if (const double b = number(cB); std::isnan(d.Mag) && !std::isnan(b))
            d.Mag = b - (d.Kind == TOrvoDsoKind::odkGalaxy ? 0.8 : 0.3);
        d.SurfBr = number(cSb);
        const std::string hubble = text(cHubble);
        d.EarlyType = hubble.starts_with("E") || hubble.starts_with("S0");
        if (const std::string m = text(cM); !m.empty())
            d.Messier = "M" + std::to_string(IntOr(m, 0));
        dsos.push_back(std::move(d));
    }
    dsos.shrink_to_fit();
    if (!dsos.empty())
        return true;
    error = "no object in " + fileName;
    return false;
}

bool LoadDeepSkyCsv(const std::string& fileName, TOrvoDsos& dsos, std::string& error)
{
    error.clear();
    dsos.clear();
    std::vector<std::string> lines;
    if (!ReadLines(fileName, lines))
    {
        error = "not found: " + fileName;
        return false;
    }
    dsos.reserve(lines.size());
    for (size_t l = 2; l < lines.size(); ++l)
    {
        const auto f = SplitDsoLine(lines[l], ',');
        if (f.size() <= 2)
            continue;
        TOrvoDso d;
        d.Ra = IntOr(f[0], -1) / 864000.0 * 2.0 * Pi;
        d.Dec = IntOr(f[1], 0) / 3600.0 * Deg;
        if (d.Ra < 0)
            continue;
        d.Name = f[2].substr(0, f[2].find('/'));
        if (d.Name.size() >= 2 && d.Name[0] == 'M' && IsDigit(d.Name[1]))
            d.Messier = d.Name;
        if (f.size() > 3)
            d.Major = IntOr(f[3], 0) / 10.0;
        if (f.size() > 4)
            d.Minor = IntOr(f[4], 0) / 10.0;
        if (!(d.Minor > 0))
            d.Minor = d.Major;
        if (f.size() > 5)
            d.Pa = IntOr(f[5], 0);
        if (!(d.Major > 0))
            continue;
        d.Kind = ClassifyAstapNames(f[2]);
        d.Mag = NaN;
        d.SurfBr = NaN;
        dsos.push_back(std::move(d));
    }
    dsos.shrink_to_fit();
    return !dsos.empty();
}

bool OpenNgcTypeToKind(std::string_view type, TOrvoDsoKind& kind)
{
    auto in = [type](std::initializer_list<std::string_view> list)
    { return std::find(list.begin(), list.end(), type) != list.end(); };
    if (in({"Dup", "NonEx", "*", "**", "Other", "Nova"}))
        return false;
    if (in({"G", "GPair", "GTrpl", "GGroup"}))
        kind = TOrvoDsoKind::odkGalaxy;
    else if (type == "GCl")
        kind = TOrvoDsoKind::odkGlobular;
    else if (in({"OCl", "*Ass"}))
        kind = TOrvoDsoKind::odkOpenCluster;
    else if (type == "PN")
        kind = TOrvoDsoKind::odkPlanetary;
    else if (in({"HII", "EmN", "RfN", "Neb", "Cl+N", "SNR"}))
        kind = TOrvoDsoKind::odkNebula;
    else
        kind = TOrvoDsoKind::odkOther;
    return true;
}

double ParseHmsDms(std::string_view text, bool isHours)
{
    std::string t = platform::Trim(text);
    if (t.empty())
        return NaN;
    // The sign is taken before splitting, so "-00:30:00" stays negative.
    const bool negative = t[0] == '-';
    if (t[0] == '-' || t[0] == '+')
        t.erase(0, 1);
    const auto parts = SplitAtEvery(t, ':');
    if (parts.size() < 3)
        return NaN;
    auto part = [](const std::string& s)
    {
        double v = 0;
        return platform::TryStrToFloat(platform::Trim(s), v) ? v : 0.0;
    };
    double value = part(parts[0]) + part(parts[1]) / 60.0 + part(parts[2]) / 3600.0;
    if (negative)
        value = -value;
    if (isHours)
        value *= 15.0;
    return value * Deg;
}

int32_t DesignationNumber(std::string_view name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || !name.starts_with(prefix))
        return -1;
    size_t i = prefix.size();
    if (name[i] == '-' || name[i] == '_')
        ++i;
    const size_t start = i;
    int64_t value = 0;
    while (i < name.size() && IsDigit(name[i]))
    {
        value = std::min<int64_t>(value * 10 + (name[i] - '0'), std::numeric_limits<int32_t>::max());
        ++i;
    }
    if (i == start)
        return -1;
    if (i < name.size() && name[i] != '-' && name[i] != '.' && name[i] != '_')
        return -1;
    return int32_t(value);
}

TOrvoDsoKind ClassifyAstapNames(std::string_view names)
{
    std::vector<std::string> list;
    for (auto& n : SplitAtEvery(platform::UpperCase(names), '/'))
        list.push_back(std::move(n));
    for (const auto& n : list)
    {
        if (const int32_t m = DesignationNumber(n, "M"); m > 0)
            return MessierKind(m);
        const int32_t ngc = DesignationNumber(n, "NGC");
        if (ngc >= 0 && std::find(NgcGlobulars.begin(), NgcGlobulars.end(), ngc) != NgcGlobulars.end())
            return TOrvoDsoKind::odkGlobular;
        const int32_t ic = DesignationNumber(n, "IC");
        if (ic == 1257 || ic == 1276 || ic == 4499 || HasDesignation(n, {"PAL", "TERZAN"}))
            return TOrvoDsoKind::odkGlobular;
    }
    for (const auto& n : list)
    {
        if (HasDesignation(n, {"SH2", "LBN", "VDB", "DWB", "CED", "RCW"}) || n.find("NEBULA") != std::string::npos)
            return TOrvoDsoKind::odkNebula;
        if (n.starts_with("PK") || n.starts_with("PNG") || n.find("PLANETARY") != std::string::npos)
            return TOrvoDsoKind::odkPlanetary;
        if (HasDesignation(n, {"MEL", "CR", "TR", "BERK", "KING", "CZERNIK", "RU", "DO", "STOCK", "PISMIS", "HAFFNER",
                               "HOGG", "BASEL"}) ||
            n.find("CLUSTER") != std::string::npos)
            return TOrvoDsoKind::odkOpenCluster;
        if (HasDesignation(n, {"B", "LDN"}))
            return TOrvoDsoKind::odkOther;
    }
    return TOrvoDsoKind::odkGalaxy;
}

std::string DsoKindName(TOrvoDsoKind kind)
{
    static const std::array<const char*, 6> names = {"galaxy",           "globular cluster", "open cluster",
                                                     "planetary nebula", "nebula",           "other"};
    const auto i = size_t(kind);
    return i < names.size() ? names[i] : "other";
}

double DsoSeparation(double ra1, double dec1, double ra2, double dec2)
{
    const double sd = std::sin((dec2 - dec1) / 2), sr = std::sin((ra2 - ra1) / 2);
    const double a = sd * sd + std::cos(dec1) * std::cos(dec2) * sr * sr;
    return 2.0f * std::asin(std::min(1.0f, std::sqrt(float(a))));
}

void DsosInCone(TOrvoDsos& result, const TOrvoDsos& dsos, double raRad, double decRad, double radiusRad)
{
    result.clear();
    for (const auto& d : dsos)
        if (DsoSeparation(raRad, decRad, d.Ra, d.Dec) < radiusRad + d.Major / 60.0 * Deg)
            result.push_back(d);
}

std::string NormalizeDsoName(std::string_view name)
{
    std::string s;
    for (char c : platform::Trim(name))
        if (c != ' ' && c != '_')
            s += c;
    s = platform::UpperCase(s);
    size_t i = 0;
    while (i < s.size() && !IsDigit(s[i]))
        ++i;
    size_t zeros = i;
    while (zeros + 1 < s.size() && s[zeros] == '0' && IsDigit(s[zeros + 1]))
        ++zeros;
    return s.substr(0, i) + s.substr(zeros);
}

int32_t FindDso(const TOrvoDsos& dsos, std::string_view name)
{
    const std::string key = NormalizeDsoName(name);
    for (size_t i = 0; i < dsos.size(); ++i)
        if (NormalizeDsoName(dsos[i].Name) == key ||
            (!dsos[i].Messier.empty() && NormalizeDsoName(dsos[i].Messier) == key))
            return int32_t(i);
    return -1;
}

// ---- rendering

double DsoMagnitude(const TOrvoDso& dso)
{
    if (!std::isnan(dso.Mag))
        return dso.Mag;
    const double area = Pi / 4.0 * std::max(dso.Major, 0.05) * std::max(dso.Minor, 0.05) * 3600.0;
    double sb = dso.SurfBr;
    if (std::isnan(sb))
        switch (dso.Kind)
        {
        case TOrvoDsoKind::odkGalaxy:
            sb = 22.5;
            break;
        case TOrvoDsoKind::odkGlobular:
            sb = 19.5;
            break;
        case TOrvoDsoKind::odkPlanetary:
            sb = 20.0;
            break;
        case TOrvoDsoKind::odkNebula:
            sb = 22.0;
            break;
        default:
            sb = 24.0;
        }
    return sb - 2.5 * std::log10(area);
}

double DeVaucouleurs(double r, double re)
{
    const float rf = float(r);
    return std::exp(-7.669 * (std::pow(std::max(double(rf), 0.0) / std::max(re, 1e-6), 0.25) - 1.0));
}

namespace
{

// Value noise over the lattice of LatticeHash, smoothed with 3t^2 - 2t^3.
double ValueNoise(uint32_t seed, double x, double y)
{
    const double fi = std::floor(x), fj = std::floor(y);
    const auto i = int32_t(fi), j = int32_t(fj);
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double fx = smooth(x - fi), fy = smooth(y - fj);
    const double v00 = LatticeHash(seed, i, j), v10 = LatticeHash(seed, i + 1, j);
    const double v01 = LatticeHash(seed, i, j + 1), v11 = LatticeHash(seed, i + 1, j + 1);
    const double top = v00 + (v10 - v00) * fx, bottom = v01 + (v11 - v01) * fx;
    return top + (bottom - top) * fy;
}

uint32_t NameSeed(const std::string& name)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return h;
}

double ExtentArcsec(const TOrvoDso& dso, double s)
{
    if (dso.Kind == TOrvoDsoKind::odkGalaxy)
        return s * 1.6;
    if (dso.Kind == TOrvoDsoKind::odkNebula)
        return s * 1.8;
    return s * 1.3;
}

struct TDsoCache
{
    std::mutex Lock;
    std::map<std::string, size_t> Keys; // sorted, case-sensitive
    std::vector<double> Values;
};

TDsoCache& Cache()
{
    static TDsoCache cache;
    return cache;
}

} // namespace

double NebulaTexture(const TOrvoDso& dso, double u, double v)
{
    // The seed comes from the name, so every nebula keeps its own pattern from frame to frame.
    const uint32_t seed = NameSeed(dso.Name);
    const double c = 0.5 * ValueNoise(seed, 3 * u + 50, 3 * v + 50) +
                     0.3 * ValueNoise(seed + 1, 7 * u + 20, 7 * v + 20) + 0.2 * ValueNoise(seed + 2, 16 * u, 16 * v);
    return 0.3 + 2.8 * c * c;
}

double DsoProfile(const TOrvoDso& dso, double a, double b)
{
    const double s = std::max(1.0f, float(dso.Major * 30.0));
    const double q = std::clamp(dso.Minor / std::max(dso.Major, 1e-6), 0.05, 1.0);
    const double g = std::sqrt(a * a + (b / q) * (b / q));
    switch (dso.Kind)
    {
    case TOrvoDsoKind::odkGalaxy:
    {
        if (dso.EarlyType)
            return std::exp(-7.669 * (std::pow(std::max(g, 0.0) / std::max(s / 3.0, 1e-6), 0.25) - 1.0));
        const double h = s / 3.2, re = s * 0.0625;
        const double r = std::sqrt(float(a * a + b * b));
        const double t = std::max(r, 0.0) / std::max(re, 1e-6);
        return std::exp(-g / h) +
               0.25 * q * 2.0 * Pi * h * h / (re * re * 22.67) * std::exp(-7.669 * (std::pow(t, 0.25) - 1.0));
    }
    case TOrvoDsoKind::odkGlobular:
    {
        const double x = g / (s / 6.0);
        return 1.0 / ((1.0 + x * x) * (1.0 + x * x));
    }
    case TOrvoDsoKind::odkPlanetary:
    {
        const double x = (g - 0.7 * s) / (0.25 * s), y = g / (0.5 * s);
        return std::exp(-x * x) + 0.3 * std::exp(-y * y);
    }
    case TOrvoDsoKind::odkNebula:
        return std::exp(-g * g / (2.0 * (0.5 * s) * (0.5 * s))) * NebulaTexture(dso, a / s, b / s);
    default:
        return 0.0;
    }
}

std::string DsoCacheKey(const TOrvoDso& dso)
{
    return platform::Format("%s|%d|%d|%g|%g|%g", {dso.Name, int32_t(dso.Kind), int32_t(dso.EarlyType ? 1 : 0),
                                                  dso.Major, dso.Minor, dso.Pa});
}

bool CachedDsoIntegral(const std::string& key, double& value)
{
    auto& c = Cache();
    std::lock_guard lock(c.Lock);
    const auto it = c.Keys.find(key);
    if (it == c.Keys.end())
        return false;
    value = c.Values[it->second];
    return true;
}

void StoreDsoIntegral(const std::string& key, double value)
{
    auto& c = Cache();
    std::lock_guard lock(c.Lock);
    if (c.Keys.count(key))
        return;
    if (c.Keys.size() > size_t(MaxDsoCacheKeys - 1))
    {
        c.Keys.clear();
        c.Values.clear();
    }
    c.Values.push_back(value);
    c.Keys.emplace(key, c.Values.size() - 1);
}

int32_t DsoCacheCount()
{
    auto& c = Cache();
    std::lock_guard lock(c.Lock);
    return int32_t(c.Keys.size());
}

namespace
{

double ProfileIntegral(const TOrvoDso& dso, double R)
{
    const std::string key = DsoCacheKey(dso);
    double value = 0;
    if (CachedDsoIntegral(key, value))
        return value;
    constexpr int32_t N = 256;
    const double step = 2.0 * R / N;
    double sum = 0;
    for (int32_t j = 0; j < N; ++j)
        for (int32_t i = 0; i < N; ++i)
            sum += DsoProfile(dso, (i + 0.5) * step - R, (j + 0.5) * step - R);
    value = sum * step * step;
    StoreDsoIntegral(key, value);
    return value;
}

} // namespace

int32_t RenderDsos(const TOrvoSkyView& view, const TOrvoSkyRender& render, const TOrvoDsos& dsos, TSingleArray& image)
{
    if (view.Width <= 0 || view.Height <= 0 || image.size() < size_t(view.Width) * size_t(view.Height))
        return 0;
    const double scale = PlateScaleArcsec(view);
    if (!(scale > 0))
        return 0;
    int32_t drawn = 0;
    for (const auto& dso : dsos)
    {
        if (dso.Kind == TOrvoDsoKind::odkOpenCluster || dso.Kind == TOrvoDsoKind::odkOther || !(dso.Major > 0))
            continue;
        double x, y, eDx, eDy, nDx, nDy;
        if (!SkyToPixelAxes(view, dso.Ra, dso.Dec, x, y, eDx, eDy, nDx, nDy))
            continue;
        const double s = std::max(1.0f, float(dso.Major * 30.0));
        const double R = ExtentArcsec(dso, s), Rp = R / scale;
        if (x < -Rp || y < -Rp || x > view.Width + Rp || y > view.Height + Rp)
            continue;
        const double gain = dso.Kind == TOrvoDsoKind::odkGlobular ? 0.6 : 1.0;
        const double flux = BodyElectronRate(render, DsoMagnitude(dso), 0.8) * render.ExposureS * gain;
        const double sinPa = std::sin(dso.Pa * Deg), cosPa = std::cos(dso.Pa * Deg);
        const double integral = ProfileIntegral(dso, R);
        const double det = eDx * nDy - nDx * eDy;
        if (!(integral > 0) || std::abs(det) < 1e-12)
            continue;
        const int32_t n = s / scale >= 6 ? 1 : 3;
        const int32_t x0 = int32_t(std::max(0.0, std::floor(x - Rp)));
        const int32_t x1 = int32_t(std::min(double(view.Width - 1), std::ceil(x + Rp)));
        const int32_t y0 = int32_t(std::max(0.0, std::floor(y - Rp)));
        const int32_t y1 = int32_t(std::min(double(view.Height - 1), std::ceil(y + Rp)));
        ++drawn;
        auto profileAt = [&](double px, double py)
        {
            const double dx = px - x, dy = py - y;
            const double east = (dx * nDy - nDx * dy) / det, north = (eDx * dy - eDy * dx) / det;
            return DsoProfile(dso, east * sinPa + north * cosPa, -east * cosPa + north * sinPa);
        };
        const double norm = flux * scale * scale / integral;
        int32_t k = 1;
        if (n == 1 && render.FastDeepSky)
            k = std::clamp(int32_t(std::floor(s / scale / 128.0)), 1, 16);
        if (k == 1)
        {
            for (int32_t py = y0; py <= y1; ++py)
                for (int32_t px = x0; px <= x1; ++px)
                {
                    double v = 0;
                    for (int32_t j = 0; j < n; ++j)
                        for (int32_t i = 0; i < n; ++i)
                            v += profileAt(px + (i + 0.5) / n - 0.5, py + (j + 0.5) / n - 0.5);
                    if (v > 0)
                        image[size_t(py) * size_t(view.Width) + size_t(px)] += float(norm * v / (n * n));
                }
            continue;
        }
        // Coarse nodes with bilinear interpolation outside the core, where the profile is smooth.
        const int32_t nx = (x1 - x0) / k + 2, ny = (y1 - y0) / k + 2;
        std::vector<double> nodes(size_t(nx) * size_t(ny));
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i)
                nodes[size_t(j) * size_t(nx) + size_t(i)] = profileAt(x0 + i * k, y0 + j * k);
        const double core = s / 4.0 / scale + 2.0 * k;
        for (int32_t py = y0; py <= y1; ++py)
            for (int32_t px = x0; px <= x1; ++px)
            {
                double v;
                if ((px - x) * (px - x) + (py - y) * (py - y) < core * core)
                    v = profileAt(px, py);
                else
                {
                    const int32_t ix = (px - x0) / k, iy = (py - y0) / k;
                    const double fx = double((px - x0) % k) / k, fy = double((py - y0) % k) / k;
                    const double* row0 = &nodes[size_t(iy) * size_t(nx) + size_t(ix)];
                    const double* row1 = row0 + nx;
                    const double top = row0[0] + (row0[1] - row0[0]) * fx, bottom = row1[0] + (row1[1] - row1[0]) * fx;
                    v = top + (bottom - top) * fy;
                }
                if (v > 0)
                    image[size_t(py) * size_t(view.Width) + size_t(px)] += float(norm * v);
            }
    }
    return drawn;
}

} // namespace capture
