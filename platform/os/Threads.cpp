#include "platform/os/Threads.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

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

namespace
{

// The stack of the kept threads: the system's default.
constexpr size_t kKeptStack = size_t(8) << 20;

// What a call of RunConcurrently waits for.
struct TConcurrentCall
{
    const std::function<void(int)>* Body = nullptr;
    std::mutex Lock;
    std::condition_variable Done;
    int Running = 0;
    std::exception_ptr Failure;

    void Fail(std::exception_ptr failure)
    {
        std::lock_guard hold(Lock);
        if (!Failure)
            Failure = failure;
    }
    // Under the lock, so that the caller, which then owns the call again, finds it untouched.
    void Finish()
    {
        std::lock_guard hold(Lock);
        if (--Running == 0)
            Done.notify_all();
    }
};

class TKeptThreads;

// A kept thread: it waits for a body to run, runs it, and goes back to the idle list.
class TKeptThread
{
public:
    explicit TKeptThread(TKeptThreads& owner) : owner_(owner) {}

    void Start()
    {
        thread_ = StartThread([this] { Loop(); }, kKeptStack);
    }

    void Give(TConcurrentCall& call, int index)
    {
        {
            std::lock_guard hold(lock_);
            call_ = &call;
            index_ = index;
        }
        wake_.notify_one();
    }

private:
    void Loop();

    TKeptThreads& owner_;
    std::mutex lock_;
    std::condition_variable wake_;
    TConcurrentCall* call_ = nullptr;
    int index_ = 0;
    TThread thread_;
};

// The kept threads of the process. Never destroyed: a kept thread waits for work until the
// process ends, and the exit handlers must not take its lock from under it.
//
// A child made by fork() has only the thread that forked: the kept threads are not in it. The
// child forgets them (their objects stay, unused), so that its parallel passes start threads of
// their own instead of handing work to threads that do not exist and waiting for ever. The list's
// lock is held across the fork, so that the child never finds it taken by a thread it lacks.
class TKeptThreads
{
public:
    TKeptThreads()
    {
        instance_ = this;
        pthread_atfork([] { instance_->lock_.lock(); }, [] { instance_->lock_.unlock(); },
                       []
                       {
                           instance_->idle_.clear();
                           instance_->lock_.unlock();
                       });
    }

    // `count` idle threads, started when there are too few idle.
    std::vector<TKeptThread*> Take(size_t count)
    {
        std::vector<TKeptThread*> taken;
        {
            std::lock_guard hold(lock_);
            const size_t n = std::min(count, idle_.size());
            taken.assign(idle_.end() - std::ptrdiff_t(n), idle_.end());
            idle_.resize(idle_.size() - n);
        }
        try
        {
            while (taken.size() < count)
            {
                auto thread = std::make_unique<TKeptThread>(*this);
                thread->Start();
                taken.push_back(thread.release()); // lives as long as the process
            }
        }
        catch (...)
        {
            for (TKeptThread* t : taken)
                GiveBack(t);
            throw;
        }
        return taken;
    }

    void GiveBack(TKeptThread* thread)
    {
        std::lock_guard hold(lock_);
        idle_.push_back(thread);
    }

private:
    static inline TKeptThreads* instance_ = nullptr; // the one list, for the fork handlers

    std::mutex lock_;
    std::vector<TKeptThread*> idle_;
};

TKeptThreads& KeptThreads()
{
    static TKeptThreads* threads = new TKeptThreads;
    return *threads;
}

void TKeptThread::Loop()
{
    for (;;)
    {
        TConcurrentCall* call = nullptr;
        int index = 0;
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [this] { return call_ != nullptr; });
            call = std::exchange(call_, nullptr);
            index = index_;
        }
        try
        {
            (*call->Body)(index);
        }
        catch (...)
        {
            call->Fail(std::current_exception());
        }
        // Idle again before the caller hears of the end, so that its next call finds this one.
        owner_.GiveBack(this);
        call->Finish();
    }
}

} // namespace

void RunConcurrently(int count, const std::function<void(int)>& body)
{
    if (count <= 1)
    {
        if (count == 1)
            body(0);
        return;
    }
    const std::vector<TKeptThread*> others = KeptThreads().Take(size_t(count - 1));
    TConcurrentCall call;
    call.Body = &body;
    call.Running = count - 1;
    for (int i = 1; i < count; ++i)
        others[size_t(i - 1)]->Give(call, i);
    try
    {
        body(0);
    }
    catch (...)
    {
        call.Fail(std::current_exception());
    }
    std::unique_lock hold(call.Lock);
    call.Done.wait(hold, [&call] { return call.Running == 0; });
    if (call.Failure)
        std::rethrow_exception(call.Failure);
}

} // namespace platform
