/*
 * Keeps one catalog path for the whole process and loads two catalogs from it on demand: a file
 * named deep_sky.csv feeds the object catalog, another existing file the deep-sky list, which
 * otherwise comes from a folder search. Setting the path loads nothing; the next getter sees that
 * the path differs from the one it last used. One mutex covers the state and the loading, so
 * concurrent callers wait for a load instead of repeating it. Results are shared pointers to const
 * data and outlive a path change or reset for those who hold them.
 */
#include "skysim/engine/uObjectCatalog.h"

#include "capture/sky/core/OrvoStarDb.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <exception>
#include <mutex>

namespace skysim
{

namespace
{

struct TCatalogState
{
    std::mutex Lock;
    std::string Path;
    std::shared_ptr<const capture::TObjectCatalog> Objects;
    std::string ObjectsPath;
    bool DsoMade = false;
    std::string DsoPath;
    // Starts as an empty list, so GetDsoCatalog has no null to return, unlike GetObjectCatalog.
    std::shared_ptr<const capture::TOrvoDsos> Dsos = std::make_shared<const capture::TOrvoDsos>();
    int64_t ObjectLoads = 0;
    int64_t DsoLoads = 0;
};

TCatalogState& State()
{
    static TCatalogState state;
    return state;
}

bool IsDeepSkyCsv(const std::string& path)
{
    return platform::SameText(platform::ExtractFileName(path), "deep_sky.csv");
}

} // namespace

void SetObjectCatalogPath(const std::string& path)
{
    std::lock_guard lock(State().Lock);
    State().Path = path;
}

std::string ObjectCatalogPath()
{
    std::lock_guard lock(State().Lock);
    return State().Path;
}

std::shared_ptr<const capture::TObjectCatalog> GetObjectCatalog()
{
    TCatalogState& s = State();
    std::lock_guard lock(s.Lock);
    // Only a successful load is kept: after a failure Objects is null and the next call tries
    // again.
    if (s.Objects && platform::SameText(s.ObjectsPath, s.Path))
        return s.Objects;
    s.Objects.reset();
    s.ObjectsPath = s.Path;
    if (s.Path.empty() || !platform::FileExists(s.Path) || !IsDeepSkyCsv(s.Path))
        return nullptr;
    auto catalog = std::make_shared<capture::TObjectCatalog>();
    ++s.ObjectLoads;
    try
    {
        catalog->Load(s.Path);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
    s.Objects = std::move(catalog);
    return s.Objects;
}

std::shared_ptr<const capture::TOrvoDsos> GetDsoCatalog()
{
    TCatalogState& s = State();
    std::lock_guard lock(s.Lock);
    // An empty or failed result is kept as well, so a file that appears later is noticed only
    // after a path change or a reset.
    if (s.DsoMade && s.DsoPath == s.Path)
        return s.Dsos;
    s.DsoMade = true;
    s.DsoPath = s.Path;
    std::string file;
    if (!s.Path.empty() && !IsDeepSkyCsv(s.Path) && platform::FileExists(s.Path))
        file = s.Path;
    else
    {
        const std::string config = framework::ConfigDir();
        file = capture::FindDsoCatalogFile({config, config + "OpenNGC",
                                            s.Path.empty() ? std::string() : platform::ExtractFileDir(s.Path),
                                            capture::FindAstapFolder("")});
    }
    auto list = std::make_shared<capture::TOrvoDsos>();
    if (!file.empty())
    {
        ++s.DsoLoads;
        std::string error;
        try
        {
            // A failed load may leave entries behind; clearing gives callers the whole list or
            // none of it.
            if (!capture::LoadDsoCatalog(file, *list, error))
                list->clear();
        }
        catch (const std::exception&)
        {
            list->clear();
        }
    }
    s.Dsos = std::move(list);
    return s.Dsos;
}

int64_t ObjectCatalogLoads()
{
    std::lock_guard lock(State().Lock);
    return State().ObjectLoads;
}

int64_t DsoCatalogLoads()
{
    std::lock_guard lock(State().Lock);
    return State().DsoLoads;
}

// The load counters run on across a reset, so callers should compare differences.
void ResetObjectCatalogs()
{
    TCatalogState& s = State();
    std::lock_guard lock(s.Lock);
    s.Path.clear();
    s.Objects.reset();
    s.ObjectsPath.clear();
    s.DsoMade = false;
    s.DsoPath.clear();
    s.Dsos = std::make_shared<const capture::TOrvoDsos>();
}

} // namespace skysim
