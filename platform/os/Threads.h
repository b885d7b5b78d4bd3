#pragma once
// The one way the suite starts a thread. Every thread gets its own alternate signal stack, so
// that a stack overflow on it still reaches the crash handler and is reported, and may ask for
// a stack size (std::thread cannot give one).

#include <cstddef>
#include <functional>

namespace platform
{

// A started thread. Like std::jthread it is joined when the object goes: a thread is never left
// running behind the object that owns it unless Detach() says so.
class TThread
{
public:
    TThread() = default;
    ~TThread();
    TThread(TThread&& other) noexcept;
    TThread& operator=(TThread&& other) noexcept;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    bool Joinable() const { return started_; }
    // Waits for the thread to end; nothing when it was never started or is already joined.
    void Join();
    // Lets the thread run on by itself; it frees its own resources when it ends.
    void Detach();

private:
    friend TThread StartThread(std::function<void()> body, size_t stackSize);
    unsigned long handle_ = 0; // pthread_t
    bool started_ = false;
};

// Starts `body` on a new thread. `stackSize` 0 takes the system's default (8 MiB on Debian);
// other sizes are rounded up to whole pages. An exception escaping `body` ends the process
// through std::terminate, where the crash handler of the batch guard reports it.
// Raises std::system_error when the system refuses the thread.
TThread StartThread(std::function<void()> body, size_t stackSize = 0);

// Runs body(0) on the calling thread and body(1) .. body(count - 1) each on a thread of its own,
// all at the same time (a body may wait for the others, as at a barrier), and returns when all
// have ended. The other threads are kept from call to call, idle ones waiting without using the
// processor, so that a short parallel pass does not pay for starting and ending threads each
// time; they come from StartThread, with the default stack (8 MiB). An exception of a body is
// raised again in the caller once all have ended (the first one when several fail). Raises
// std::system_error, with no body run, when a thread is needed and the system refuses it.
void RunConcurrently(int count, const std::function<void(int)>& body);

// Gives the calling thread an alternate signal stack of its own unless it has one; the stack is
// freed when the thread ends. Threads from StartThread have one already; the main thread gets
// one from the crash handler's installation.
void EnsureAltSignalStack();

} // namespace platform
