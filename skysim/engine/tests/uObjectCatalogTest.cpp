// The simulator's deep-sky catalogue getters: which file each form comes from, the caching per
// path (loads counted), and readers in eight threads while the path changes.

#include "skysim/engine/uObjectCatalog.h"

#include "testing/OrvoTesting.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;

const char* NgcTable = "Name;Type;RA;Dec;MajAx;MinAx;PosAng;B-Mag;V-Mag\n"
                       "NGC0224;G;00:42:44.35;+41:16:08.6;177.83;69.66;35;4.29;3.44\n"
                       "NGC0001;G;00:07:15.84;-00:30:00;1.57;1.07;112;13.69;\n";
const char* DeepSkyCsv = "header\nsecond\n"
                         "6411,148800,M31/NGC224/UGC454,1780,700,35\n"
                         "432000,-1800,NGC6205,200\n"
                         "100,0,IC1,0,30\n";

struct SkySimObjectCatalog : ::testing::Test
{
    ot::TTempDir Temp;
    ot::TScopedEnv Config{"ORVO_CONFIG_DIR", (Temp / "config").c_str()};
    std::string Ngc = Temp / "cat/NGC.csv";
    std::string DeepSky = Temp / "astap/DEEP_SKY.CSV";

    void SetUp() override
    {
        ResetObjectCatalogs();
        std::filesystem::create_directories(Temp / "config/OpenNGC");
        std::filesystem::create_directories(Temp / "cat");
        std::filesystem::create_directories(Temp / "astap");
        ot::WriteTextFile(Ngc, NgcTable);
        ot::WriteTextFile(Temp / "cat/addendum.csv", "");
        ot::WriteTextFile(DeepSky, DeepSkyCsv);
    }
    void TearDown() override { ResetObjectCatalogs(); }
};

TEST_F(SkySimObjectCatalog, SourcesOfBothForms)
{
    // No path: no object catalogue; the list from the configuration folder's OpenNGC folder.
    ot::WriteTextFile(Temp / "config/OpenNGC/NGC.csv", std::string(NgcTable) + "NGC0002;G;00:01:00;+10:00:00;1;1\n");
    EXPECT_EQ(GetObjectCatalog(), nullptr);
    EXPECT_EQ(GetDsoCatalog()->size(), 3u);

    // An OpenNGC table: no object catalogue, the list from that file.
    SetObjectCatalogPath(Ngc);
    EXPECT_EQ(GetObjectCatalog(), nullptr);
    EXPECT_EQ(GetDsoCatalog()->size(), 2u);

    // "deep_sky.csv" in capitals: the object catalogue; the list prefers the search.
    SetObjectCatalogPath(DeepSky);
    const auto objects = GetObjectCatalog();
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->Count(), 3);
    EXPECT_EQ(GetDsoCatalog()->size(), 3u);
    std::filesystem::remove(Temp / "config/OpenNGC/NGC.csv");
    SetObjectCatalogPath(Temp / "astap/deep_sky.csv"); // another text: searched again, beside the file now
    std::filesystem::rename(DeepSky, Temp / "astap/deep_sky.csv");
    capture::TOrvoDsos direct;
    std::string error;
    ASSERT_TRUE(capture::LoadDsoCatalog(Temp / "astap/deep_sky.csv", direct, error)) << error;
    EXPECT_EQ(GetDsoCatalog()->size(), direct.size());
    EXPECT_FALSE(direct.empty());

    // Empty and truncated catalogues: nothing, no crash.
    std::filesystem::create_directories(Temp / "cat/empty");
    std::filesystem::create_directories(Temp / "astap/cut");
    ot::WriteTextFile(Temp / "cat/empty/NGC.csv", "");
    SetObjectCatalogPath(Temp / "cat/empty/NGC.csv");
    EXPECT_TRUE(GetDsoCatalog()->empty());
    ot::WriteTextFile(Temp / "astap/cut/deep_sky.csv", "header\nsecond\n6411,1488");
    SetObjectCatalogPath(Temp / "astap/cut/deep_sky.csv");
    const auto cut = GetObjectCatalog();
    EXPECT_TRUE(cut == nullptr || cut->Count() == 0);

    // A file that does not exist: no object catalogue, the list of the folder search.
    SetObjectCatalogPath(Temp / "nowhere/deep_sky.csv");
    EXPECT_EQ(GetObjectCatalog(), nullptr);
    EXPECT_TRUE(GetDsoCatalog()->empty());
}

TEST_F(SkySimObjectCatalog, EachLoadedOncePerPath)
{
    ot::WriteTextFile(Temp / "config/NGC.csv", NgcTable);
    SetObjectCatalogPath(DeepSky);
    const int64_t objects = ObjectCatalogLoads(), dsos = DsoCatalogLoads();
    const auto first = GetObjectCatalog();
    GetDsoCatalog();
    EXPECT_EQ(GetObjectCatalog(), first);
    GetDsoCatalog();
    EXPECT_EQ(ObjectCatalogLoads(), objects + 1);
    EXPECT_EQ(DsoCatalogLoads(), dsos + 1);
    // The object catalogue compares paths ignoring case, the list exactly.
    SetObjectCatalogPath(Temp / "astap/deep_sky.csv");
    EXPECT_EQ(GetObjectCatalog(), first);
    GetDsoCatalog();
    EXPECT_EQ(DsoCatalogLoads(), dsos + 2);
    // A path with nothing to find is not searched again.
    std::filesystem::remove(Temp / "config/NGC.csv");
    SetObjectCatalogPath(Temp / "none/x.csv");
    EXPECT_TRUE(GetDsoCatalog()->empty());
    EXPECT_TRUE(GetDsoCatalog()->empty());
    EXPECT_EQ(DsoCatalogLoads(), dsos + 2);
    // A held list stays whole after the path moves on.
    SetObjectCatalogPath(Ngc);
    const auto held = GetDsoCatalog();
    SetObjectCatalogPath(DeepSky);
    GetDsoCatalog();
    EXPECT_EQ(held->size(), 2u);
}

// Mainly there for the thread sanitizer (readers and a writer of the path at once); besides, every
// list a reader is handed is one of the two catalogues whole, and the object catalogue when there is
// one is the deep-sky file's.
TEST_F(SkySimObjectCatalog, ReadersWhileThePathChanges)
{
    const auto names = [](const capture::TOrvoDsos& list)
    {
        std::vector<std::string> out;
        for (const capture::TOrvoDso& d : list)
            out.push_back(d.Name);
        return out;
    };
    // The file under the name the list's search looks for, so that both paths give a list.
    const std::string deepSky = Temp / "astap/deep_sky.csv";
    ot::WriteTextFile(deepSky, DeepSkyCsv);
    SetObjectCatalogPath(Ngc);
    const std::vector<std::string> ngcNames = names(*GetDsoCatalog());
    SetObjectCatalogPath(deepSky);
    const std::vector<std::string> deepSkyNames = names(*GetDsoCatalog());
    ASSERT_EQ(ngcNames.size(), 2u);
    ASSERT_EQ(deepSkyNames.size(), 2u); // the object without a size is not in the list
    ASSERT_NE(ngcNames, deepSkyNames);

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int64_t> seen{0}, wrong{0};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back(
            [&, i]
            {
                while (!stop)
                {
                    const std::vector<std::string> list = names(*GetDsoCatalog());
                    ++seen;
                    if (list != ngcNames && list != deepSkyNames)
                        ++wrong;
                    if (i == 0)
                    {
                        const auto objects = GetObjectCatalog();
                        if (objects && objects->Count() != 3)
                            ++wrong;
                    }
                }
            });
    for (int k = 0; k < 200; ++k)
        SetObjectCatalogPath(k % 2 ? Ngc : deepSky);
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << seen.load() << " lists";
    // The last path set is the one read afterwards.
    EXPECT_EQ(names(*GetDsoCatalog()), ngcNames);
}

} // namespace
