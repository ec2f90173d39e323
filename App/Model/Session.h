#pragma once

#include "Rehearsal.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class Script;

// The one application-wide reading session. Main thread only.
//
// Whole assignments compare before they notify; changes of the rehearsal made in
// place through the operations below notify every time. Derived values
// (isReading, state) already hold their new values when any signal fires.
class Session : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isReading READ isReading NOTIFY isReadingChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(bool opened READ opened WRITE setOpened NOTIFY openedChanged)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE assignSidebarVisible NOTIFY sidebarVisibleChanged)
    Q_PROPERTY(bool scrubbing READ scrubbing NOTIFY scrubbingChanged)
    Q_PROPERTY(QString state READ state NOTIFY rehearsalChanged)

public:
    explicit Session(QObject* parent = nullptr);
    ~Session() override;

    const Rehearsal& rehearsal() const { return rehearsal_; }
    bool isReading() const { return isReading_; }
    QString title() const { return title_; }
    bool opened() const { return opened_; }
    bool sidebarVisible() const { return sidebarVisible_; }
    bool scrubbing() const { return scrubbing_; }
    // "Complete", "Reading" or "Paused".
    QString state() const;

    // Whole assignment of the rehearsal: notifies only when it differs by value.
    void setRehearsal(Rehearsal rehearsal);
    // In-place change of the rehearsal (seek, rewind, ...): always notifies.
    template <typename Change>
    void changeRehearsal(Change&& change)
    {
        Batch batch(*this);
        change(rehearsal_);
        markRehearsalChanged();
    }
    // Convenience in-place changes used by the shelf, the menus and agents.
    void seekReading(double fraction)
    {
        changeRehearsal([fraction](Rehearsal& r) { r.seek(fraction); });
    }
    void rewindReading()
    {
        changeRehearsal([](Rehearsal& r) { r.rewind(); });
    }

    void setOpened(bool opened);
    // Direct assignment, without animation.
    void assignSidebarVisible(bool visible);
    // The animated way to show or hide the library sidebar; the change is
    // announced with animated = false while Reduce Motion is on.
    void setSidebarVisible(bool visible);

    void prepare(const Script& script);
    void toggleReading();
    void pauseReading();
    // `frames` display frames of `seconds` each, announced once.
    void advanceReading(double seconds, double wordsPerMinute, int frames = 1);
    void beginScrubbing();
    void endScrubbing();

    // A clock that sleeps through frames on which nothing shown changes owes the
    // rehearsal their time. It registers here (one entry per owner, dropped with
    // clearCatchUp or when the owner is destroyed), and every operation, and
    // catchUp(), first lets it deliver the frames that have passed.
    void setCatchUp(QObject* owner, std::function<void()> catchUp);
    void clearCatchUp(QObject* owner);
    // For readers of the position outside the frames (an agent's status).
    void catchUp();

signals:
    void rehearsalChanged();
    void isReadingChanged(bool isReading);
    void titleChanged(const QString& title);
    void openedChanged(bool opened);
    // animated: whether views should animate the change (false under Reduce Motion
    // and for direct assignments).
    void sidebarVisibleChanged(bool visible, bool animated);
    void scrubbingChanged(bool scrubbing);

private:
    // Groups the changes of one operation: every field takes its new value first,
    // and the signals go out when the outermost operation ends.
    class Batch {
    public:
        explicit Batch(Session& session)
            : session_(session)
            , exceptions_(std::uncaught_exceptions())
        {
            // Time a sleeping clock owes comes first: the operation sees the
            // position as if every frame had been delivered.
            if (session_.batchDepth_ == 0)
                session_.catchUp();
            ++session_.batchDepth_;
        }
        ~Batch()
        {
            // While an exception unwinds, the pending signals wait for the next operation.
            if (--session_.batchDepth_ == 0 && std::uncaught_exceptions() == exceptions_)
                session_.announce();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        Session& session_;
        int exceptions_;
    };
    enum Pending : unsigned {
        rehearsalPending = 1u << 0,
        titlePending = 1u << 1,
    };

    void markRehearsalChanged();
    void announce();

    Rehearsal rehearsal_;
    std::vector<std::pair<QObject*, std::shared_ptr<const std::function<void()>>>> catchUps_;
    bool catchingUp_ = false;
    bool isReading_ = false;
    QString title_;
    bool opened_ = false;
    bool sidebarVisible_ = true;
    bool scrubbing_ = false;
    bool resumeAfterScrub_ = false;

    // What observers last heard, so that a value changed and changed back within
    // one operation announces nothing.
    unsigned pending_ = 0;
    int batchDepth_ = 0;
    bool announcedIsReading_ = false;
    QString announcedTitle_;
    bool announcedOpened_ = false;
    bool announcedSidebarVisible_ = true;
    bool sidebarAnimated_ = false;
    bool announcedScrubbing_ = false;
};
