#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the main event loop, so that a
// request to end from the session manager, `kill` or Ctrl+C in a terminal takes
// the same orderly path as the Quit command. The signal handler only writes one
// byte to a socket pair; everything else happens on the event loop.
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

    QSocketNotifier* notifier_ = nullptr;
};
