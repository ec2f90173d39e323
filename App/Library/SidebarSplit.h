#pragma once

#include <QSplitter>

#include <memory>

class FrameSource;
class Session;

// The library window's two columns ("library-split"): the sidebar, 230 to 380
// wide (285 at first), and the detail column, which takes the rest. The
// sidebar's visibility is bound both ways to Session.sidebarVisible: a change of
// the session hides or shows it, sliding its width on a critically damped
// spring of 0.28 s, or at once when the change comes without animation (Reduce
// Motion, a direct assignment); a user who drags it closed or open tells the
// session. Showing it again brings back the width it had.
class SidebarSplit : public QSplitter {
    Q_OBJECT

public:
    static constexpr int minimumSidebar = 230;
    static constexpr int idealSidebar = 285;
    static constexpr int maximumSidebar = 380;
    static constexpr double response = 0.28;

    SidebarSplit(Session& session, QWidget* sidebar, QWidget* detail, QWidget* parent = nullptr);
    ~SidebarSplit() override;

    QWidget* sidebar() const { return sidebar_; }
    // The sidebar's width now (0 while hidden).
    int sidebarWidth() const;
    // The width showing the sidebar brings back.
    bool animating() const;

protected:
    QSplitterHandle* createHandle() override;
    void showEvent(QShowEvent* event) override;

private:
    void sessionChanged(bool visible, bool animated);
    void userMoved();
    void frame(double timestamp);
    void setSidebarWidth(int width);
    void finish();

    Session& session_;
    QWidget* sidebar_;
    QWidget* detail_;
    std::unique_ptr<FrameSource> frames_;
    int restoredWidth_ = idealSidebar;
    bool shown_ = true;
    bool started_ = false;
    double startTime_ = 0;
    int from_ = 0;
    int to_ = 0;
    bool moving_ = false;
};
