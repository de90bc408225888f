#include "WorkerThreads_p.h"

#include <system_error>

namespace ambrel::voice {

void WorkerThreads::start(std::function<void(ParametersTaken& taken)> body)
{
    reap_finished();
    std::promise<void> promise;
    std::future<void> taken_future = promise.get_future();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread([body = std::move(body), promise = std::move(promise), done]() mutable {
            ParametersTaken taken(std::move(promise));
            body(taken);
            // A thread that never said so has taken nothing the starter still holds.
            taken.set();
            done->store(true);
        });
    } catch (std::system_error const&) {
        // No thread could be made: the work does not take place and reports nothing.
        return;
    }
    m_workers.push_back({ std::move(thread), std::move(done) });
    taken_future.wait();
}

void WorkerThreads::join_all()
{
    for (auto& worker : m_workers) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
    m_workers.clear();
}

void WorkerThreads::reap_finished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace ambrel::voice
