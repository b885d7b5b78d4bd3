#pragma once
// Rows of data/numfmt_golden.tsv, the class library's own number and date texts printed by
// tools/fpc/numfmt_golden.pas. Each row is a kind ("num", "date", "decode", "encode") and its
// tab-separated cells; values travel as their 64-bit patterns so that doubles are exact.

#include "testing/OrvoTesting.h"

#include <bit>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::test
{

struct TGoldenRow
{
    std::string kind;
    std::vector<std::string> cells; // without the kind
};

inline double DoubleFromBits(const std::string& hex)
{
    return std::bit_cast<double>(static_cast<uint64_t>(std::stoull(hex, nullptr, 16)));
}

// The rows of a table in data/ (kind first, then tab-separated cells; '#' starts a comment).
inline std::vector<TGoldenRow> ReadGoldenRows(const std::string& fileName)
{
    const std::string path = orvo::testing::SourcePath("platform/classlib/tests/data/" + fileName);
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::vector<TGoldenRow> result;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        TGoldenRow row;
        size_t start = 0;
        for (;;)
        {
            const size_t tab = line.find('\t', start);
            const std::string cell = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            if (row.kind.empty())
                row.kind = cell;
            else
                row.cells.push_back(cell);
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        result.push_back(std::move(row));
    }
    return result;
}

inline const std::vector<TGoldenRow>& GoldenRows()
{
    static const std::vector<TGoldenRow> rows = ReadGoldenRows("numfmt_golden.tsv");
    return rows;
}

inline std::vector<TGoldenRow> GoldenRowsOfKind(const std::string& kind)
{
    std::vector<TGoldenRow> r;
    for (const TGoldenRow& row : GoldenRows())
        if (row.kind == kind)
            r.push_back(row);
    return r;
}

} // namespace platform::test
