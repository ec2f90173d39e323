#pragma once

#include "DisplayClock.h"
#include "ReaderPreferenceKeys.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class Defaults;
class PassageReader;
class PlaybackShelf;
class QAbstractButton;
class QAction;
class QLabel;
class QVBoxLayout;
class ReaderSettingsPopover;
class ReaderWindowOpacity;
class ScriptScrollSurface;
class Session;
class ShortcutSettings;

// The floating reader window (object name "reader"): a toolbar with the script's
// title, the pace and the reading-settings button; the content card with the
// scrolling full script, the passage reader or the empty state; and the playback
// shelf. It turns the stored reader preferences into type, colours and opacity,
// drives the session's clock in passage mode, and pauses reading whenever the
// reader's attention may have left the window. It never resumes reading itself.
class ReaderWindow : public QWidget {
    Q_OBJECT

public:
    ReaderWindow(Session& session, ShortcutSettings& shortcuts, Defaults& defaults, QWidget* parent = nullptr);
    ~ReaderWindow() override;

    // What the content card shows.
    enum class Content { empty, passages, fullScript };

    static constexpr int defaultWidth = 520;
    static constexpr int defaultHeight = 300;
    static constexpr int minimumWidth = 280;
    static constexpr int minimumHeight = 180;

    // The pace readout: "142 wpm" for 142.7; a dash for a pace that is not a
    // finite whole-number-sized value.
    static QString paceReadout(double pace);
    // The widest the toolbar title may grow at a content width.
    static int titleWidthLimit(double readerWidth);
    // A text size that is safe to draw, by the rule both reading modes share:
    // a size that is not finite gives the default, anything else is kept within
    // 1…512 pixels. The stored value is left alone.
    static double drawableTextSize(double points);

    // The window that last appeared; only it may mark the reader as not open.
    static ReaderWindow* current();
    // Starts converting the prepared text for display when no reader is open,
    // for the window about to open on it (a long text takes milliseconds).
    static void convertAhead(const Session& session);

    Content content() const { return content_; }
    const ReaderPreferenceValues& preferences() const { return preferences_; }
    bool settingsOpen() const { return settingsOpen_; }
    void setSettingsOpen(bool open);
    // What a plain Escape press does: close the popover when open, else the reader.
    void escape();

    void setVisible(bool visible) override;

    DisplayClock& clock() { return clock_; }
    ReaderWindowOpacity* opacity() const { return opacity_; }
    ReaderSettingsPopover* popover() const { return popover_; }
    PassageReader* passageReader() const { return passageReader_; }
    ScriptScrollSurface* scrollSurface() const { return surface_; }

signals:
    void openLibraryRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class StorePrefault;

    enum class Phase { unknown, active, inactive, background };

    void buildToolbar(QVBoxLayout* layout);
    void buildCard(QVBoxLayout* layout);
    void readPreferences();
    void applyPreferences();
    void applyOpacity();
    void applyTheme();
    void sessionChanged();
    void updateTitle();
    void updateContent();
    // With `waitForText`, a text still being converted is waited for (its first
    // frame is about to be painted); otherwise the surface shows it when done.
    void configureSurface(bool waitForText = false);
    void updateClock();
    // The clocks sleep through frames that show nothing new: what they owe is
    // delivered before the reading's inputs change, and any change made from
    // outside their frames makes them look ahead again.
    void catchUpClocks();
    void wakeClocks();
    int framesUntilPassageChange(double step) const;
    int framesUntilScrollChange(double step) const;
    // The plan's text as shown, or null while a long one is being converted.
    const QString* sourceText(bool wait);
    void conversionFinished();
    Phase currentPhase() const;
    void enterPhase(Phase phase);
    void pause();
    void closeReader();
    void disappear();
    void holdFirstFrame();
    void startPrefault();
    void finishPrefault();
    void stopPrefault();
    void showFirstText();
    void prepareFirstFrame();
    bool readyForFirstFrame() const;
    // Lets the held first frame paint: `now`, or once the store and the text
    // are ready.
    void releaseFirstFrame(bool now);

    Session& session_;
    QPointer<Session> sessionAlive_;
    ShortcutSettings& shortcuts_;
    Defaults& defaults_;
    ReaderPreferenceValues preferences_;

    QLabel* title_ = nullptr;
    QLabel* pace_ = nullptr;
    QAbstractButton* settingsButton_ = nullptr;
    QWidget* card_ = nullptr;
    QWidget* cornerMask_ = nullptr;
    QWidget* emptyState_ = nullptr;
    PassageReader* passageReader_ = nullptr;
    ScriptScrollSurface* surface_ = nullptr;
    PlaybackShelf* shelf_ = nullptr;
    ReaderSettingsPopover* popover_ = nullptr;
    ReaderWindowOpacity* opacity_ = nullptr;
    QAction* closeAction_ = nullptr;
    DisplayClock clock_;

    Content content_ = Content::empty;
    bool settingsOpen_ = false;
    bool appeared_ = false;
    bool closed_ = false;
    bool advancingFromSurface_ = false;
    bool theming_ = false;
    Phase phase_ = Phase::unknown;
    QString appliedAppearance_;

    bool labelled_ = false;
    bool labelledPassage_ = false;
    QString labelledState_;
    QString labelledTitle_;

    // The plan's text as shown, converted once per text and told apart by
    // identity (a weak reference, so a new text never passes for a freed one).
    std::weak_ptr<const std::string> shownSource_;
    QString shownText_;
    // A long text is converted on a worker (new memory is slow to touch the
    // first time), and the surface shows it once it is done.
    std::weak_ptr<const std::string> convertingSource_;
    QFutureWatcher<QString> conversion_;
    // The backing store's pages being written ahead of the first paint.
    std::shared_ptr<StorePrefault> prefault_;
    // Until the first frame, an expose waits in the event loop for the store's
    // pages and the text (only where the store is readied ahead).
    bool holdingFirstFrame_ = false;
    bool prefaultDue_ = false;
    bool firstTextPending_ = false;
    bool exposeHeld_ = false;
};
