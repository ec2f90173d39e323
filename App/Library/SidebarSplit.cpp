#include "SidebarSplit.h"

#include "FrameSource.h"
#include "RuleSplitterHandle.h"
#include "Session.h"
#include "SpringMotion.h"

#include <QShowEvent>

#include <cmath>

SidebarSplit::SidebarSplit(Session& session, QWidget* sidebar, QWidget* detail, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent)
    , session_(session)
    , sidebar_(sidebar)
    , detail_(detail)
{
    setObjectName(QStringLiteral("library-split"));
    setHandleWidth(1);
    addWidget(sidebar_);
    addWidget(detail_);
    setCollapsible(0, true);
    setCollapsible(1, false);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    sidebar_->setMinimumWidth(minimumSidebar);
    sidebar_->setMaximumWidth(maximumSidebar);
    connect(&session_, &Session::sidebarVisibleChanged, this, &SidebarSplit::sessionChanged);
    connect(this, &QSplitter::splitterMoved, this, &SidebarSplit::userMoved);
    if (!session_.sidebarVisible()) {
        shown_ = false;
        sidebar_->hide();
    }
}

SidebarSplit::~SidebarSplit() = default;

QSplitterHandle* SidebarSplit::createHandle()
{
    return new RuleSplitterHandle(orientation(), this);
}

void SidebarSplit::showEvent(QShowEvent* event)
{
    QSplitter::showEvent(event);
    if (!event->spontaneous() && shown_ && !moving_ && sidebarWidth() != restoredWidth_)
        setSidebarWidth(restoredWidth_);
}

int SidebarSplit::sidebarWidth() const
{
    return sidebar_->isHidden() ? 0 : sizes().value(0);
}

bool SidebarSplit::animating() const
{
    return moving_;
}

void SidebarSplit::setSidebarWidth(int width)
{
    const QList<int> now = sizes();
    const int total = now.value(0) + now.value(1);
    setSizes({width, std::max(total - width, 0)});
}

void SidebarSplit::sessionChanged(bool visible, bool animated)
{
    if (visible == shown_)
        return;
    if (!visible && !moving_ && sidebarWidth() > 0)
        restoredWidth_ = sidebarWidth();
    shown_ = visible;
    const int width = sidebarWidth();
    from_ = width;
    to_ = visible ? restoredWidth_ : 0;
    if (!animated || !isVisible()) {
        finish();
        return;
    }
    // Below its minimum while it slides.
    sidebar_->setMinimumWidth(0);
    sidebar_->show();
    setSidebarWidth(from_);
    moving_ = true;
    started_ = false;
    if (!frames_) {
        frames_ = FrameSource::create();
        connect(frames_.get(), &FrameSource::frame, this, &SidebarSplit::frame);
    }
    frames_->start();
}

void SidebarSplit::frame(double timestamp)
{
    if (!started_) {
        started_ = true;
        startTime_ = timestamp;
    }
    const double elapsed = timestamp - startTime_;
    if (SpringMotion::settled(response, elapsed)) {
        finish();
        return;
    }
    const double width = to_ + (from_ - to_) * SpringMotion::remaining(response, elapsed);
    setSidebarWidth(static_cast<int>(std::lround(width)));
}

void SidebarSplit::finish()
{
    if (frames_)
        frames_->stop();
    moving_ = false;
    if (shown_) {
        sidebar_->show();
        setSidebarWidth(to_);
        sidebar_->setMinimumWidth(minimumSidebar);
    } else {
        sidebar_->hide();
        sidebar_->setMinimumWidth(minimumSidebar);
    }
}

void SidebarSplit::userMoved()
{
    const int width = sizes().value(0);
    if (width > 0)
        restoredWidth_ = width;
    const bool visible = width > 0;
    if (visible == shown_)
        return;
    // The user's drag has already put the sidebar where it goes.
    shown_ = visible;
    session_.setSidebarVisible(visible);
}
