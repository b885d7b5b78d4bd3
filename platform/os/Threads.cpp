#include "platform/os/Threads.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

namespace platform
{

namespace
{

// Big enough for the crash handler, which formats its report from prepared buffers, and for
// the dynamic loader's lazy binding on the first call of a handler.
constexpr size_t kAltStackSize = 64 * 1024;

// Frees the alternate stack of a thread when the thread ends (a thread_local destructor runs
// before the thread's memory goes).
struct TAltStackOwner
{
    void* memory = nullptr;
    ~TAltStackOwner()
    {
        if (!memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory);
    }
};

thread_local TAltStackOwner tAltStack;

void* ThreadEntry(void* arg)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    EnsureAltSignalStack();
    // The thread entry is noexcept for the C runtime: an escaping exception calls
    // std::terminate, which the batch guard turns into a report.
    [&]() noexcept { (*body)(); }();
    return nullptr;
}

size_t RoundToPages(size_t size)
{
    const long page = sysconf(_SC_PAGESIZE);
    const size_t p = page > 0 ? size_t(page) : 4096;
    size = std::max<size_t>(size, PTHREAD_STACK_MIN);
    return (size + p - 1) / p * p;
}

} // namespace

void EnsureAltSignalStack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;
    void* memory = std::malloc(kAltStackSize);
    if (!memory)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0)
    {
        std::free(memory);
        return;
    }
    tAltStack.memory = memory;
}

TThread StartThread(std::function<void()> body, size_t stackSize)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0)
        pthread_attr_setstacksize(&attr, RoundToPages(stackSize));
    auto* arg = new std::function<void()>(std::move(body));
    pthread_t handle{};
    const int rc = pthread_create(&handle, &attr, ThreadEntry, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        delete arg;
        throw std::system_error(rc, std::generic_category(), "cannot start a thread");
    }
    TThread thread;
    thread.handle_ = static_cast<unsigned long>(handle);
    thread.started_ = true;
    return thread;
}

TThread::~TThread()
{
    Join();
}

TThread::TThread(TThread&& other) noexcept : handle_(other.handle_), started_(other.started_)
{
    other.started_ = false;
}

TThread& TThread::operator=(TThread&& other) noexcept
{
    if (this != &other)
    {
        Join();
        handle_ = other.handle_;
        started_ = other.started_;
        other.started_ = false;
    }
    return *this;
}

void TThread::Join()
{
    if (!started_)
        return;
    started_ = false;
    if (pthread_equal(pthread_t(handle_), pthread_self()))
    {
        pthread_detach(pthread_t(handle_)); // a thread cannot wait for itself
        return;
    }
    pthread_join(pthread_t(handle_), nullptr);
}

void TThread::Detach()
{
    if (!started_)
        return;
    started_ = false;
    pthread_detach(pthread_t(handle_));
}

} // namespace platform
