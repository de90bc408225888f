#pragma once

// Runs blocking work (a child process, the network, a large file) away from the user-interface
// thread. Each job runs on a thread of its own and returns a reply, a small value type of its
// own; the reply comes back as an event posted to the worker's receiver, which lives on the
// thread that made the worker, and there its handler runs. A job never touches the objects of
// that thread: it works on what it was given and says what happened in its reply.
//
// Destroying the worker waits for the jobs still running; their replies are dropped.

#include <QEvent>
#include <QObject>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace ambrel {

// The event that carries a job's reply to the receiver's thread.
class WorkerReplyEvent : public QEvent {
public:
    static QEvent::Type type_id();
    WorkerReplyEvent()
        : QEvent(type_id())
    {
    }
    // Runs the reply's handler on the receiver's thread.
    virtual void deliver() = 0;
};

class Worker {
public:
    Worker();
    ~Worker();
    Worker(Worker const&) = delete;
    Worker& operator=(Worker const&) = delete;

    // Runs `job` on a new thread; `on_reply` receives its reply on the worker's thread. When no
    // thread can be made the job runs at once on the caller's thread, and its reply still
    // arrives as an event.
    template<class Reply> void run(std::function<Reply()> job, std::function<void(Reply)> on_reply)
    {
        class Event final : public WorkerReplyEvent {
        public:
            Event(Reply reply, std::function<void(Reply)> handler)
                : m_reply(std::move(reply))
                , m_handler(std::move(handler))
            {
            }
            void deliver() override { m_handler(std::move(m_reply)); }

        private:
            Reply m_reply;
            std::function<void(Reply)> m_handler;
        };
        start([job = std::move(job), on_reply = std::move(on_reply)]() -> QEvent* {
            return new Event(job(), on_reply);
        });
    }

    // Jobs whose replies have not been handled yet.
    int pending() const { return m_pending; }

private:
    class Receiver;
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // `body` runs on the job's thread and makes the reply's event.
    void start(std::function<QEvent*()> body);
    void reap_finished();

    std::unique_ptr<Receiver> m_receiver;
    std::list<Job> m_jobs;
    int m_pending = 0;
};

} // namespace ambrel
