#pragma once

// The short-lived threads of the speech input client (listen, record, play). Each is started
// with a hand-over: the starter waits only until the thread says it has taken its parameters.
// The set joins every thread before the library they call is unloaded.

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <thread>

namespace ambrel::voice {

// Set once by the thread when its parameters are copied; the starter is waiting for it.
class ParametersTaken {
public:
    explicit ParametersTaken(std::promise<void> promise)
        : m_promise(std::move(promise))
    {
    }
    void set()
    {
        if (!m_set) {
            m_set = true;
            m_promise.set_value();
        }
    }

private:
    std::promise<void> m_promise;
    bool m_set = false;
};

class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads() { join_all(); }
    WorkerThreads(WorkerThreads const&) = delete;
    WorkerThreads& operator=(WorkerThreads const&) = delete;

    // Runs `body` on a new thread and returns once it has called taken.set() (or ended).
    void start(std::function<void(ParametersTaken& taken)> body);
    // Waits for every thread started so far.
    void join_all();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_finished();
    std::list<Worker> m_workers;
};

} // namespace ambrel::voice
