#include "PlaybackShelf.h"

#include "FocusRing.h"
#include "ReaderPlaybackButton.h"
#include "ReadingScrubber.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <QHBoxLayout>

namespace {

// Setters that announce (tool tip and accessibility events) only on a real
// change: the shelf refreshes on every display frame while reading runs.
void setToolTipIfChanged(QWidget* widget, const QString& text)
{
    if (widget->toolTip() != text)
        widget->setToolTip(text);
}

void setAccessibleNameIfChanged(QWidget* widget, const QString& text)
{
    if (widget->accessibleName() != text)
        widget->setAccessibleName(text);
}

void setEnabledIfChanged(QWidget* widget, bool enabled)
{
    if (widget->isEnabledTo(widget->parentWidget()) != enabled)
        widget->setEnabled(enabled);
}

} // namespace

PlaybackShelf::PlaybackShelf(Session& session, ShortcutSettings& shortcuts, QWidget* parent)
    : QWidget(parent)
    , session_(session)
    , shortcuts_(shortcuts)
{
    setObjectName(QStringLiteral("playback-shelf"));

    playback_ = new ReaderPlaybackButton(true, this);
    playback_->setObjectName(QStringLiteral("toggle-playback"));
    restart_ = new ReaderPlaybackButton(false, this);
    restart_->setObjectName(QStringLiteral("restart-reading"));
    restart_->setSymbol(QStringLiteral("arrow.counterclockwise"));
    restart_->setAccessibleName(QStringLiteral("Restart"));
    scrubber_ = new ReadingScrubber(this);
    scrubber_->setObjectName(QStringLiteral("reading-position"));
    scrubber_->setMinimumWidth(40);
    scrubber_->setMaximumHeight(controlHeight);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    row->setSpacing(spacing);
    row->addWidget(playback_, 0, Qt::AlignVCenter);
    row->addWidget(restart_, 0, Qt::AlignVCenter);
    row->addWidget(scrubber_, 1, Qt::AlignVCenter);
    setFixedHeight(controlHeight + 2 * verticalPadding);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    FocusRing::attachToControls(this, ReaderPlaybackButton::cornerRadius);

    connect(playback_, &QAbstractButton::clicked, this, [this] { session_.toggleReading(); });
    connect(restart_, &QAbstractButton::clicked, this, [this] { session_.rewindReading(); });
    // Only the session is touched here, so these stay safe while the shelf is
    // being torn down and the scrubber ends a drag on its way out.
    Session* reading = &session_;
    connect(scrubber_, &ReadingScrubber::positionEdited, this,
            [reading](double fraction) { reading->seekReading(fraction); });
    connect(scrubber_, &ReadingScrubber::editingChanged, this, [reading](bool began) {
        if (began)
            reading->beginScrubbing();
        else
            reading->endScrubbing();
    });

    connect(&session_, &Session::rehearsalChanged, this, &PlaybackShelf::refresh);
    connect(&shortcuts_, &ShortcutSettings::bindingsChanged, this, &PlaybackShelf::refreshHelp);
    refresh();
}

PlaybackShelf::~PlaybackShelf() = default;

void PlaybackShelf::refresh()
{
    const Rehearsal& rehearsal = session_.rehearsal();
    const bool prepared = rehearsal.current() != nullptr;
    setEnabledIfChanged(playback_, prepared);
    setEnabledIfChanged(restart_, prepared);
    setEnabledIfChanged(scrubber_, prepared);

    const bool running = rehearsal.running();
    playback_->setSymbol(running ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    setAccessibleNameIfChanged(playback_, running                ? QStringLiteral("Pause")
                                          : rehearsal.finished() ? QStringLiteral("Replay")
                                                                 : QStringLiteral("Play"));
    // The help texts follow only the running state; rebuilding them on every
    // frame would allocate while reading.
    if (!helpShown_ || running != helpRunning_)
        refreshHelp();
    scrubber_->setPosition(rehearsal.progress());
}

void PlaybackShelf::refreshHelp()
{
    const bool running = session_.rehearsal().running();
    helpShown_ = true;
    helpRunning_ = running;
    setToolTipIfChanged(playback_, shortcuts_.help(running ? QStringLiteral("Pause") : QStringLiteral("Play"),
                                                   ShortcutAction::playback));
    setToolTipIfChanged(restart_, shortcuts_.help(QStringLiteral("Restart reading"), ShortcutAction::restart));
}
