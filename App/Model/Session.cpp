#include "Session.h"

#include "AccessibilitySettings.h"
#include "ReadingPlan.h"
#include "Script.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr std::int64_t passageWords = 32;

Rehearsal rehearsalOver(std::string_view text)
{
    return Rehearsal(ReadingPlan(text, passageWords));
}

} // namespace

Session::Session(QObject* parent)
    : QObject(parent)
    , rehearsal_(rehearsalOver({}))
    , title_(QStringLiteral("Reader"))
    , announcedTitle_(title_)
{
}

Session::~Session() = default;

QString Session::state() const
{
    if (rehearsal_.finished())
        return QStringLiteral("Complete");
    if (rehearsal_.running())
        return QStringLiteral("Reading");
    return QStringLiteral("Paused");
}

void Session::setRehearsal(Rehearsal rehearsal)
{
    Batch batch(*this);
    if (!(rehearsal == rehearsal_)) {
        rehearsal_ = std::move(rehearsal);
        pending_ |= rehearsalPending;
    }
    isReading_ = rehearsal_.running();
}

void Session::markRehearsalChanged()
{
    pending_ |= rehearsalPending;
    isReading_ = rehearsal_.running();
}

void Session::setOpened(bool opened)
{
    Batch batch(*this);
    opened_ = opened;
}

void Session::assignSidebarVisible(bool visible)
{
    if (visible == sidebarVisible_)
        return;
    Batch batch(*this);
    sidebarVisible_ = visible;
    sidebarAnimated_ = false;
}

void Session::setSidebarVisible(bool visible)
{
    if (visible == sidebarVisible_)
        return;
    // Asked at the moment of the change: the user may switch it at any time.
    const bool animated = !AccessibilitySettings::shared().reduceMotion();
    Batch batch(*this);
    sidebarVisible_ = visible;
    sidebarAnimated_ = animated;
}

void Session::prepare(const Script& script)
{
    Batch batch(*this);
    endScrubbing();

    const QString scriptTitle = script.title();
    const QString newTitle = scriptTitle.isEmpty() ? QStringLiteral("Untitled script") : scriptTitle;
    if (newTitle != title_) {
        title_ = newTitle;
        pending_ |= titlePending;
    }

    // The plan is built from the text as it is now; later edits of the script
    // reach the reader only through the next prepare. This copy is the one the
    // plan and the reader share while reading.
    auto body = std::make_shared<const std::string>(script.bodyUtf8());
    setRehearsal(Rehearsal(std::make_shared<const ReadingPlan>(std::move(body), passageWords)));
}

void Session::toggleReading()
{
    if (rehearsal_.running()) {
        pauseReading();
        return;
    }
    Batch batch(*this);
    rehearsal_.toggle();
    markRehearsalChanged();
}

void Session::pauseReading()
{
    Batch batch(*this);
    resumeAfterScrub_ = false;
    rehearsal_.pause();
    markRehearsalChanged();
}

void Session::advanceReading(double seconds, double wordsPerMinute, int frames)
{
    Batch batch(*this);
    for (int frame = 0; frame < frames; ++frame)
        rehearsal_.elapse(seconds, wordsPerMinute);
    markRehearsalChanged();
}

void Session::setCatchUp(QObject* owner, std::function<void()> catchUp)
{
    clearCatchUp(owner);
    if (!owner || !catchUp)
        return;
    catchUps_.emplace_back(owner, std::make_shared<const std::function<void()>>(std::move(catchUp)));
    connect(owner, &QObject::destroyed, this, [this, owner] { clearCatchUp(owner); });
}

void Session::clearCatchUp(QObject* owner)
{
    const auto gone = std::remove_if(catchUps_.begin(), catchUps_.end(),
                                     [owner](const auto& entry) { return entry.first == owner; });
    if (gone == catchUps_.end())
        return;
    catchUps_.erase(gone, catchUps_.end());
    disconnect(owner, &QObject::destroyed, this, nullptr);
}

void Session::catchUp()
{
    // The clocks deliver through advanceReading, which must not ask again.
    if (catchingUp_ || catchUps_.empty())
        return;
    catchingUp_ = true;
    // Runs on every operation, frames included: no copy of the list. An entry
    // may go away while it or another one runs.
    for (std::size_t i = 0; i < catchUps_.size(); ++i) {
        const std::shared_ptr<const std::function<void()>> entry = catchUps_[i].second;
        (*entry)();
    }
    catchingUp_ = false;
}

void Session::beginScrubbing()
{
    if (scrubbing_)
        return;
    Batch batch(*this);
    resumeAfterScrub_ = rehearsal_.running();
    scrubbing_ = true;
    rehearsal_.pause();
    markRehearsalChanged();
}

void Session::endScrubbing()
{
    if (!scrubbing_)
        return;
    Batch batch(*this);
    scrubbing_ = false;
    if (resumeAfterScrub_) {
        rehearsal_.resume();
        markRehearsalChanged();
        resumeAfterScrub_ = false;
    }
}

// Each signal is taken off the list before it goes out, so an observer that
// changes the session again from its handler gets its own signals, once each.
void Session::announce()
{
    if (pending_ & rehearsalPending) {
        pending_ &= ~rehearsalPending;
        emit rehearsalChanged();
    }
    if (isReading_ != announcedIsReading_) {
        announcedIsReading_ = isReading_;
        emit isReadingChanged(isReading_);
    }
    if (pending_ & titlePending) {
        pending_ &= ~titlePending;
        if (title_ != announcedTitle_) {
            announcedTitle_ = title_;
            emit titleChanged(title_);
        }
    }
    if (opened_ != announcedOpened_) {
        announcedOpened_ = opened_;
        emit openedChanged(opened_);
    }
    if (sidebarVisible_ != announcedSidebarVisible_) {
        announcedSidebarVisible_ = sidebarVisible_;
        emit sidebarVisibleChanged(sidebarVisible_, sidebarAnimated_);
    }
    if (scrubbing_ != announcedScrubbing_) {
        announcedScrubbing_ = scrubbing_;
        emit scrubbingChanged(scrubbing_);
    }
}
