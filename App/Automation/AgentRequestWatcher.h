#pragma once

#include <QObject>

#include <atomic>
#include <thread>

// Watches the agent-control folder on its own thread ("app.agent.requests") and
// wakes the main thread when an entry is created, removed or moved, or when the
// kernel's event queue overflowed. The watcher thread does nothing else: the main
// thread lists and serves the folder. Queued calls run inside modal dialogs' and
// menus' own event loops too, so requests are served while one is open.
class AgentRequestWatcher : public QObject {
    Q_OBJECT

public:
    // Takes ownership of `inotifyDescriptor` (watching the folder).
    explicit AgentRequestWatcher(int inotifyDescriptor, QObject* parent = nullptr);
    // Stops the thread and closes the descriptors before anything it could post to
    // goes away.
    ~AgentRequestWatcher() override;

    AgentRequestWatcher(const AgentRequestWatcher&) = delete;
    AgentRequestWatcher& operator=(const AgentRequestWatcher&) = delete;

    int descriptor() const { return inotify_; }

signals:
    // On the main thread; several changes may be folded into one.
    void changed();

private:
    void watch(std::stop_token stop);

    int inotify_ = -1;
    int wake_ = -1;
    // Set while a change is posted and not yet delivered, so a burst of events
    // queues one call, not thousands.
    std::atomic<bool> pending_{false};
    std::jthread thread_;
};
