/*
 * Loads the rows of one kind from a table and throws when the file does not open or has no such
 * row, so a test cannot pass by looping over nothing.
 */
#pragma once
// Rows of the committed oracle tables in data/: a kind, then numbers, tab-separated.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace capture::test
{

struct TOracleRow
{
    std::string kind;
    std::vector<double> v;
};

inline std::string TestDataPath(const std::string& name)
{
    // With the variable set to /src the path starts with /src/capture/sky/core/tests/data/;
    // without it, data/ is relative to the working directory.
    const char* src = std::getenv("ORVO_SOURCE_DIR");
    return (src ? std::string(src) + "/capture/sky/core/tests/" : std::string()) + "data/" + name;
}

inline std::vector<TOracleRow> OracleRows(const std::string& name, const std::string& kind)
{
    std::ifstream in(TestDataPath(name));
    if (!in)
        throw std::runtime_error("cannot open " + TestDataPath(name));
    std::vector<TOracleRow> rows;
    std::string line;
    while (std::getline(in, line))
    {
        std::stringstream ss(line);
        TOracleRow row;
        std::string cell;
        std::getline(ss, row.kind, '\t');
        if (row.kind != kind)
            continue;
        // A cell that is not a number becomes 0 without an error.
        while (std::getline(ss, cell, '\t'))
            row.v.push_back(std::strtod(cell.c_str(), nullptr));
        rows.push_back(row);
    }
    if (rows.empty())
        throw std::runtime_error("no rows of kind " + kind + " in " + name);
    return rows;
}

} // namespace capture::test
