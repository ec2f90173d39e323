#pragma once

#include <QObject>

#include <thread>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the main event loop, so that a
// request to end from the session manager, `kill` or Ctrl+C in a terminal takes
// the same orderly path as the Quit command. The signal handler only writes one
// byte to a socket pair; everything else happens on the event loop.
//
// A request the main thread does not take up within half a second (it is busy
// with work that runs without an event loop, such as opening a very large
// library) ends the process as the signal itself would have: nothing is saved
// half way, since the store writes whole transactions. Taking it up is the event
// loop delivering it, or start-up seeing requested().
//
// One instance at a time; the previous handlers come back when it is destroyed.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Whether the handlers are in place (creating the socket pair can fail).
    bool isInstalled() const { return notifier_ != nullptr; }
    // Whether a signal has arrived since the handlers were put in place, also
    // before the event loop delivered it: start-up checks this between steps
    // that run without a loop.
    bool requested() const;

signals:
    void terminationRequested(int signalNumber);

private:
    void readPending();
    void watch();

    QSocketNotifier* notifier_ = nullptr;
    std::thread watchdog_;
};
