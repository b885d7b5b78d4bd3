// The Tools and profile features' costs: a profile's save, load and delete and the profile list
// with 50 profiles in a 200 KB settings file, each batched into one locked read and at most one
// write (goal at most 100 ms), the save against the same keys written one TQvIniFile write each;
// the master averager's time per 26 MP frame (as it runs in the camera worker's thread); Find
// devices for INDI against indiserver with the four simulators (127.0.0.1).

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uProfiles.h"
#include "capture/app/bench/fMainBenchSupport.h"
#include "capture/app/fMain.h"
#include "capture/app/fSettings.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uTheme.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Files.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>

using namespace capture;
using capture::bench::App;
using capture::bench::TBenchFolder;

namespace
{

TBenchFolder& Folder()
{
    static TBenchFolder folder("fmaintools");
    return folder;
}

// 50 profiles of the full key set and a filler section: about 200 KB.
void WriteSettingsFile()
{
    TQvMemIniFile ini(CaptureSettingsPath());
    TProfileCamera cam;
    cam.Exposure = 0.5;
    cam.Gain = 100;
    cam.Offset = 10;
    cam.Bin = 1;
    cam.ReadoutMode = 0;
    cam.TargetTemp = -10;
    cam.CoolerOn = true;
    TProfileGeneral g;
    g.Target = "M 42";
    g.SubfolderTemplate = "{date}\\{target}";
    g.FileTemplate = "{target}_{yymmdd}_{hhmm}";
    g.FocalLength = 800;
    g.Filter = "Ha";
    for (int i = 0; i < 50; ++i)
    {
        const std::string s = ProfileSection("Night " + std::to_string(i));
        WriteProfileCamera(ini, s, cam);
        WriteProfileGeneral(ini, s, g);
    }
    int k = 0;
    while (ini.GetText().size() < 200000)
        ini.WriteString("Filler", "Key" + std::to_string(k++), std::string(90, 'x'));
    ini.UpdateFile();
}

TfrmMain& Window()
{
    App();
    Folder();
    static bool written = (WriteSettingsFile(), true);
    (void)written;
    static TfrmMain* w = []
    {
        auto* form = new TfrmMain;
        form->Timer->stop();
        return form;
    }();
    return *w;
}

void BM_ProfileSave(benchmark::State& state)
{
    TfrmMain& w = Window();
    for (auto _ : state)
    {
        w.cbProfile->setEditText("Night 7");
        w.SaveProfileClick();
    }
    state.counters["file_kB"] = double(std::filesystem::file_size(CaptureSettingsPath())) / 1024.0;
}
BENCHMARK(BM_ProfileSave)->Unit(benchmark::kMillisecond);

void BM_ProfileSavePerKeyWrites(benchmark::State& state)
{
    Window();
    // The same keys, each through its own TQvIniFile write (read, lock, replace per key).
    TQvMemIniFile keys;
    TProfileCamera cam;
    cam.Exposure = 0.5;
    cam.Gain = 100;
    WriteProfileCamera(keys, "Profile.Night 7", cam);
    WriteProfileGeneral(keys, "Profile.Night 7", TProfileGeneral{});
    const std::vector<std::string> names = keys.ReadSection("Profile.Night 7");
    for (auto _ : state)
    {
        TQvIniFile ini(CaptureSettingsPath());
        ini.EraseSection("Profile.Night 7");
        for (const std::string& key : names)
            ini.WriteString("Profile.Night 7", key, keys.ReadString("Profile.Night 7", key, ""));
    }
    state.counters["keys"] = double(names.size());
}
BENCHMARK(BM_ProfileSavePerKeyWrites)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProfileLoad(benchmark::State& state)
{
    TfrmMain& w = Window();
    for (auto _ : state)
    {
        w.cbProfile->setEditText("Night 8");
        w.LoadProfileClick();
    }
}
BENCHMARK(BM_ProfileLoad)->Unit(benchmark::kMillisecond);

void BM_ProfileDelete(benchmark::State& state)
{
    TfrmMain& w = Window();
    platform::TScopedDialogAnswers yes{platform::TDialogAnswers{
        .Choose = [](QWidget*, const std::string&, const std::string&, const std::vector<int32_t>&) { return mrYes; }}};
    for (auto _ : state)
    {
        state.PauseTiming();
        w.cbProfile->setEditText("Scratch");
        w.SaveProfileClick();
        w.cbProfile->setEditText("Scratch");
        state.ResumeTiming();
        w.DeleteProfileClick();
    }
}
BENCHMARK(BM_ProfileDelete)->Unit(benchmark::kMillisecond);

void BM_RefreshProfileList(benchmark::State& state)
{
    TfrmMain& w = Window();
    for (auto _ : state)
        w.RefreshProfileList();
    state.counters["profiles"] = double(w.cbProfile->count());
}
BENCHMARK(BM_RefreshProfileList)->Unit(benchmark::kMillisecond);

// One 26 MP frame (6252 x 4176) into the averager, as the camera worker hands it over.
void BM_AveragerFrame26MP(benchmark::State& state)
{
    TQVFrame frame;
    frame.SetSize(6252, 4176, 1);
    for (size_t i = 0; i < frame.SampleCount(); ++i)
        frame.Pixels[i] = uint16_t(1000 + (i * 7919) % 3000);
    TFrameAverager averager(1 << 30);
    for (auto _ : state)
        benchmark::DoNotOptimize(averager.Consume(frame));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frame.SampleCount()));
}
BENCHMARK(BM_AveragerFrame26MP)->Unit(benchmark::kMillisecond);

void BM_FindIndiDevices(benchmark::State& state)
{
    App();
    Folder();
    capture::testing::TIndiServerProcess server(
        {"indi_simulator_ccd", "indi_simulator_telescope", "indi_simulator_wheel", "indi_simulator_focus"});
    if (!server.Running())
    {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    TProgramSettings s;
    std::unique_ptr<TfrmSettings> d(CreateSettingsDialog(nullptr, s));
    d->cbProtocol->setCurrentIndex(2);
    d->edServer->setText("127.0.0.1");
    d->sePort->setValue(server.Port());
    for (auto _ : state)
        d->FindClick();
    state.SetLabel(d->lblFindInfo->text().toStdString());
    server.Stop();
}
BENCHMARK(BM_FindIndiDevices)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
