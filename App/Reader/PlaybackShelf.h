#pragma once

#include <QWidget>

class ReaderPlaybackButton;
class ReadingScrubber;
class Session;
class ShortcutSettings;

// The reader window's row of playback controls: Play/Pause ("toggle-playback"),
// Restart ("restart-reading") and the reading-position slider
// ("reading-position"), which takes the rest of the row. Rebuilt from the
// session on every change of its rehearsal, whoever made it; all three controls
// are disabled while nothing with words is prepared.
class PlaybackShelf : public QWidget {
    Q_OBJECT

public:
    static constexpr int controlHeight = 32;
    static constexpr int horizontalPadding = 10;
    static constexpr int verticalPadding = 6;
    static constexpr int spacing = 8;

    PlaybackShelf(Session& session, ShortcutSettings& shortcuts, QWidget* parent = nullptr);
    ~PlaybackShelf() override;

    ReaderPlaybackButton* playbackButton() const { return playback_; }
    ReaderPlaybackButton* restartButton() const { return restart_; }
    ReadingScrubber* scrubber() const { return scrubber_; }

private:
    void refresh();
    void refreshHelp();

    Session& session_;
    ShortcutSettings& shortcuts_;
    ReaderPlaybackButton* playback_ = nullptr;
    ReaderPlaybackButton* restart_ = nullptr;
    ReadingScrubber* scrubber_ = nullptr;
    // The running state the help texts were last built for.
    bool helpShown_ = false;
    bool helpRunning_ = false;
};
