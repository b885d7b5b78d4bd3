#pragma once
// The controller's table of the six programs it starts: the camera program and the five
// analysers. Each slot keeps where its executable was found and one process, reused for every
// start. The runner locates, starts with an argument list, asks to close with a time limit (a
// SIGTERM here), kills, and notices ends and deadlines when polled; every change to a process is
// one log line that names the module by its caption.
//
// The runner has no timer and no thread: the owner polls it (the main window every 500 ms) from
// the GUI thread, and all calls come from that thread. The close deadlines are measured on the
// monotonic millisecond tick of the process control, which a test may replace (TickMs).

#include "framework/runtime/OrvoProcess.h"
#include "services/OrvoModules.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace suite
{

using TOrvoLogEvent = std::function<void(const std::string& Msg)>;

struct TOrvoModuleSlot
{
    TOrvoModuleInfo Info;
    std::unique_ptr<framework::TOrvoProcess> Process;
};

class TOrvoRunner
{
public:
    TOrvoRunner();
    // Programs that still run are left running (the owner decides before).
    ~TOrvoRunner();
    TOrvoRunner(const TOrvoRunner&) = delete;
    TOrvoRunner& operator=(const TOrvoRunner&) = delete;

    // Every index is a slot 0..5 in the order of TOrvoModuleId; another raises
    // platform::Exception.
    TOrvoModuleInfo Info(uint32_t index) const;
    void Locate(uint32_t index, const std::string& settingsPath);
    // For every slot, the trimmed value of its program name in the "name=path" lines (names
    // compared without ASCII case; none for a null list).
    void LocateAll(const std::vector<std::string>* modules);
    // Starts the slot's program; `workDir` empty means the program's own folder. False with the
    // reason in `error`.
    bool Start(uint32_t index, const std::vector<std::string>& args, std::string& error,
               const std::string& workDir = {});
    bool Running(uint32_t index);
    // Asks the program to close; with a limit above 0 a later Poll kills it after the limit.
    void Close(uint32_t index, int32_t timeoutMs);
    void Kill(uint32_t index);
    // Close for every running slot in table order; the number of programs asked.
    int32_t CloseAll(int32_t timeoutMs);
    void KillAll();
    int32_t RunningCount();
    // Captions of the running slots in table order, joined by ", ".
    std::string RunningNames();
    // One poll step over every slot; true when any slot's state changed since the last poll
    // (also a change that another call noticed first).
    bool Poll();
    // The text of the Modules page's State column.
    std::string StateText(uint32_t index);

    const framework::TOrvoProcess& Process(uint32_t index) const;
    TOrvoModuleLocator& Locator() { return *locator_; }

    TOrvoLogEvent OnLog;
    // The clock the close deadlines are compared with.
    std::function<uint64_t()> TickMs = framework::ProcessTickMs;

private:
    TOrvoModuleSlot& Slot(uint32_t index);
    const TOrvoModuleSlot& Slot(uint32_t index) const;
    void Log(const std::string& msg) const;
    // Looks whether the slot's program still runs; an end noticed here is logged, whichever call
    // notices it first. True while it runs.
    bool Notice(TOrvoModuleSlot& slot);
    void LogChange(const TOrvoModuleSlot& slot) const;

    std::array<TOrvoModuleSlot, kModuleCount> slots_;
    std::unique_ptr<TOrvoModuleLocator> locator_;
    bool changed_ = false;
};

} // namespace suite
