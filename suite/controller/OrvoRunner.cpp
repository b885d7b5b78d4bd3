/*
 * Starts, watches and ends external programs, holding one process object per slot of a fixed
 * table. Nothing reports an end by itself: the calls that need to know whether a program runs go
 * through Notice, which compares the process state before and after asking, logs an end and leaves
 * a mark in changed_. Poll makes the same comparison for the whole table, enforces the close
 * deadlines, and hands over and clears that mark. A slot must have been located with success
 * before Start accepts it.
 */
#include "suite/controller/OrvoRunner.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

namespace suite
{

namespace
{

using framework::TOrvoProcess;
using framework::TOrvoProcState;

// The value of the first "name=value" line whose name equals `name` without ASCII case, as the
// class library's string lists look names up; empty when there is none.
std::string ValueOfName(const std::vector<std::string>& lines, const std::string& name)
{
    for (const std::string& line : lines)
    {
        // Split at the first "=", so a path may itself contain one. The name is compared
        // untrimmed, and with duplicate names the first line wins.
        const size_t eq = line.find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

} // namespace

// Every slot gets its process object here and keeps it, because Notice and Poll dereference it
// without a check. The error text set here is what Start reports if it is called before any
// Locate.
TOrvoRunner::TOrvoRunner() : locator_(std::make_unique<TOrvoModuleLocator>())
{
    for (int32_t i = 0; i < kModuleCount; ++i)
    {
        TOrvoModuleSlot& slot = slots_[size_t(i)];
        slot.Info.Def = ModuleDefOf(TOrvoModuleId(i));
        slot.Info.FoundBy = TOrvoFoundBy::ofNone;
        slot.Info.Error = "not searched yet";
        slot.Process = std::make_unique<TOrvoProcess>();
        // Ending a module ends what it started (a decoder, a solver) with it.
        slot.Process->SetOwnProcessGroup(true);
    }
}

TOrvoRunner::~TOrvoRunner() = default;

TOrvoModuleSlot& TOrvoRunner::Slot(uint32_t index)
{
    // The index is unsigned, so a negative number passed by a caller arrives as a huge one and
    // fails this same test.
    if (index >= slots_.size())
        throw platform::Exception("module index out of range: " + std::to_string(index));
    return slots_[index];
}

const TOrvoModuleSlot& TOrvoRunner::Slot(uint32_t index) const
{
    // The cast only shares the range check; the other overload changes nothing in the slot.
    return const_cast<TOrvoRunner*>(this)->Slot(index);
}

void TOrvoRunner::Log(const std::string& msg) const
{
    if (OnLog)
        OnLog(msg);
}

TOrvoModuleInfo TOrvoRunner::Info(uint32_t index) const
{
    return Slot(index).Info;
}

const TOrvoProcess& TOrvoRunner::Process(uint32_t index) const
{
    return *Slot(index).Process;
}

void TOrvoRunner::Locate(uint32_t index, const std::string& settingsPath)
{
    TOrvoModuleSlot& slot = Slot(index);
    // The search fills a fresh record that then replaces the slot's whole Info, Def included. The
    // caption and the name that LocateAll looks up therefore come from what the locator put there.
    TOrvoModuleInfo info;
    locator_->Locate(info, TOrvoModuleId(index), settingsPath);
    slot.Info = info;
}

void TOrvoRunner::LocateAll(const std::vector<std::string>* modules)
{
    for (uint32_t i = 0; i < slots_.size(); ++i)
    {
        // A module without a line gets an empty path, the same as with a null list, and is still
        // searched for.
        const std::string path = modules ? platform::Trim(ValueOfName(*modules, slots_[i].Info.Def.Name)) : "";
        Locate(i, path);
    }
}

bool TOrvoRunner::Start(uint32_t index, const std::vector<std::string>& args, std::string& error,
                        const std::string& workDir)
{
    error.clear();
    TOrvoModuleSlot& slot = Slot(index);
    const std::string& caption = slot.Info.Def.Caption;
    if (slot.Info.ExePath.empty())
    {
        error = caption + ": " + slot.Info.Error;
        return false;
    }
    // Asking through Notice first logs an end nobody has seen yet before the process object is
    // used again for the new run. A program still running is refused, since the slot can follow
    // only one.
    if (Notice(slot))
    {
        error = caption + " is already running (pid " + std::to_string(slot.Process->Pid()) + ")";
        return false;
    }
    const bool started = slot.Process->Start(slot.Info.ExePath, args, workDir);
    if (started)
    {
        std::string command;
        // Quoting serves the log line only; the process receives the arguments as a list.
        for (const std::string& arg : args)
            command += " " + framework::QuoteArgument(arg);
        Log(platform::Format("%s started (pid %d): %s%s",
                             {caption, slot.Process->Pid(), framework::QuoteArgument(slot.Info.ExePath), command}));
    }
    else
    {
        error = caption + ": " + slot.Process->ErrorText();
        Log("start failed: " + error);
    }
    return started;
}

bool TOrvoRunner::Running(uint32_t index)
{
    return Notice(Slot(index));
}

void TOrvoRunner::Close(uint32_t index, int32_t timeoutMs)
{
    TOrvoModuleSlot& slot = Slot(index);
    if (!Notice(slot))
        return;
    const int32_t asked = slot.Process->RequestClose(timeoutMs);
    const std::string& caption = slot.Info.Def.Caption;
    if (timeoutMs > 0)
    {
        // Here the request is a SIGTERM to the process rather than a close message to each of
        // its windows, so the line says so.
        const char* pattern = framework::IsWindows() ? "%s: close requested (%d window(s)), killed after %d s"
                                                     : "%s: SIGTERM sent (%d), killed after %d s";
        // The limit is logged in whole seconds, rounded down: 2500 ms reads as 2 s.
        Log(platform::Format(pattern, {caption, asked, timeoutMs / 1000}));
    }
    else
        Log(platform::Format("%s: close requested (%d), not killed", {caption, asked}));
}

void TOrvoRunner::Kill(uint32_t index)
{
    TOrvoModuleSlot& slot = Slot(index);
    // A program that has already ended is logged by Notice as ended and is not reported as killed.
    if (!Notice(slot))
        return;
    slot.Process->Kill();
    Log(slot.Info.Def.Caption + ": killed");
}

int32_t TOrvoRunner::CloseAll(int32_t timeoutMs)
{
    int32_t asked = 0;
    for (uint32_t i = 0; i < slots_.size(); ++i)
    {
        if (Notice(slots_[i]))
        {
            Close(i, timeoutMs);
            ++asked;
        }
    }
    return asked;
}

void TOrvoRunner::KillAll()
{
    // Slots that are not running need no test here, as Kill returns early for them.
    for (uint32_t i = 0; i < slots_.size(); ++i)
        Kill(i);
}

int32_t TOrvoRunner::RunningCount()
{
    int32_t count = 0;
    for (auto& slot : slots_)
        count += Notice(slot) ? 1 : 0;
    return count;
}

std::string TOrvoRunner::RunningNames()
{
    std::string names;
    for (auto& slot : slots_)
    {
        if (!Notice(slot))
            continue;
        if (!names.empty())
            names += ", ";
        names += slot.Info.Def.Caption;
    }
    return names;
}

// The state has to be read before Running, because that call may move it on. The change is
// remembered in changed_, since the next Poll would find the state equal before and after and
// report nothing.
bool TOrvoRunner::Notice(TOrvoModuleSlot& slot)
{
    TOrvoProcess& process = *slot.Process;
    const TOrvoProcState before = process.State();
    const bool running = process.Running();
    if (process.State() != before)
    {
        changed_ = true;
        LogChange(slot);
    }
    return running;
}

void TOrvoRunner::LogChange(const TOrvoModuleSlot& slot) const
{
    const TOrvoProcess& process = *slot.Process;
    // Only the two final states get a line here; Start and Close write their own lines for a
    // failed start and a close request.
    if (process.State() == TOrvoProcState::psExited)
        Log(platform::Format("%s ended (exit code %d)", {slot.Info.Def.Caption, process.ExitCode()}));
    else if (process.State() == TOrvoProcState::psKilled)
        Log(platform::Format("%s killed after the time limit", {slot.Info.Def.Caption}));
}

bool TOrvoRunner::Poll()
{
    bool changed = false;
    for (auto& slot : slots_)
    {
        TOrvoProcess& process = *slot.Process;
        const TOrvoProcState before = process.State();
        // The deadline is compared with our tick, so that a test can move time on; with the
        // default tick this is the same check as the process's own Poll below.
        const uint64_t deadline = process.CloseDeadline();
        // The deadline values 0 and kNoCloseDeadline mean there is no limit to enforce; without
        // the test for 0, every tick would count as past it. With a deadline of 5000, tick 4999
        // leaves the program alone and tick 5000 kills it. Running is asked last, so a program
        // that has closed in the meantime is not killed.
        if (before == TOrvoProcState::psClosing && deadline != 0 && deadline != framework::kNoCloseDeadline &&
            TickMs() >= deadline && process.Running())
            process.Kill();
        process.Poll();
        process.Running();
        // Compared with the state from before the kill and the process's own poll, so one pass
        // gives at most one log line per slot.
        const TOrvoProcState now = process.State();
        if (now == before)
            continue;
        changed = true;
        LogChange(slot);
    }
    // Adds the changes Notice saw between polls, then clears the mark so that each is reported
    // once.
    changed = changed || changed_;
    changed_ = false;
    return changed;
}

std::string TOrvoRunner::StateText(uint32_t index)
{
    TOrvoModuleSlot& slot = Slot(index);
    TOrvoProcess& process = *slot.Process;
    // Notice brings the state up to date before it is turned into text. The end states further
    // down are shown only for a slot with a known executable; otherwise the text says why there is
    // none.
    if (Notice(slot))
    {
        const char* pattern = process.State() == TOrvoProcState::psClosing ? "closing (pid %d)" : "running (pid %d)";
        return platform::Format(pattern, {process.Pid()});
    }
    if (!slot.Info.ExePath.empty())
    {
        switch (process.State())
        {
        case TOrvoProcState::psExited:
            return platform::Format("ended (code %d)", {process.ExitCode()});
        case TOrvoProcState::psKilled:
            return "killed";
        case TOrvoProcState::psFailed:
            return "start failed";
        default:
            return "ready";
        }
    }
    // A missing executable is "not found" on Windows and for ported modules; the other text is
    // left for modules marked NotPorted on other platforms.
    if (framework::IsWindows() || !slot.Info.Def.NotPorted)
        return "not found";
    return "not available (E9)";
}

} // namespace suite
