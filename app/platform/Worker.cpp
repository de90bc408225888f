/*
 * Runs jobs on threads of their own and brings each reply back as an event to a receiver made on
 * the constructing thread. The job list and the pending count have no lock, so start, reply
 * handling and destruction belong on that one thread; a job shares only its done flag.
 */
#include "Worker.h"

#include <QCoreApplication>
#include <system_error>

namespace ambrel {

QEvent::Type WorkerReplyEvent::type_id()
{
    static int const type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
}

// Lives on the worker's thread and hands each reply to its handler there.
class Worker::Receiver final : public QObject {
public:
    explicit Receiver(Worker& worker)
        : m_worker(worker)
    {
    }
    bool event(QEvent* event) override
    {
        if (event->type() != WorkerReplyEvent::type_id())
            return QObject::event(event);
        // Settled before the handler runs, so the handler no longer finds its own job pending.
        --m_worker.m_pending;
        m_worker.reap_finished();
        static_cast<WorkerReplyEvent*>(event)->deliver();
        return true;
    }

private:
    Worker& m_worker;
};

Worker::Worker()
    : m_receiver(std::make_unique<Receiver>(*this))
{
}

Worker::~Worker()
{
    // Jobs post through a raw receiver pointer, so they must all end before it is deleted.
    for (Job& job : m_jobs) {
        if (job.thread.joinable())
            job.thread.join();
    }
    // Deleting the receiver drops the replies still queued for it.
    m_receiver.reset();
}

void Worker::start(std::function<QEvent*()> body)
{
    reap_finished();
    ++m_pending;
    QObject* receiver = m_receiver.get();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([body, receiver, done] {
            QCoreApplication::postEvent(receiver, body());
            // Set after the post, so the reply may be handled while this is still false; a later
            // reap or the destructor then joins the thread.
            done->store(true);
        });
        m_jobs.push_back({ std::move(thread), std::move(done) });
    } catch (std::system_error const&) {
        QCoreApplication::postEvent(receiver, body());
    }
}

void Worker::reap_finished()
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace ambrel
