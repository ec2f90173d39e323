#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

// Applies the reader's opacity to its window and watches the application's key
// presses for a plain Escape aimed at that window. It is the only place that
// changes a window's opacity or filters key events application-wide.
//
// The close button of the window frame belongs to the window manager on Linux
// and cannot be named or given a tool tip from here; the window's close action
// carries the name instead (see ReaderWindow).
class ReaderWindowOpacity : public QObject {
    Q_OBJECT

public:
    // Starts watching keys for `window` at once; the watch ends with this object
    // or with stopMonitoring().
    explicit ReaderWindowOpacity(QWidget* window);
    ~ReaderWindowOpacity() override;

    // The window alpha for an opacity in percent: never below 0.4, never above
    // 1.0; non-finite values give 1.0.
    static double alpha(double percent);

    // A plain Escape press: the Escape key with none of Shift, Control, Alt and
    // Meta. Caps Lock, keypad and group-switch states do not matter.
    static bool isPlainEscape(const QKeyEvent& event);

    double percent() const { return percent_; }
    // Stores `percent` and applies it to the window.
    void setPercent(double percent);
    // What a plain Escape press in the window does; read at the moment of the press.
    void setEscape(std::function<void()> escape);
    // Key presses in `popup` count as presses in the window (the window's own
    // popover receives the keyboard while it is open).
    void setCompanionPopup(QWidget* popup);

    void startMonitoring();
    void stopMonitoring();
    bool monitoring() const { return monitoring_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool aimedAtWindow(QObject* receiver) const;
    void apply();

    QPointer<QWidget> window_;
    QPointer<QWidget> popup_;
    std::function<void()> escape_ = [] {};
    double percent_ = 100.0;
    bool monitoring_ = false;
};
