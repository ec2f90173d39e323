#include "LibraryWindow.h"

#include "MakerPalette.h"
#include "StoreFailureView.h"
#include "WindowTheme.h"

#include <QPainter>
#include <QSplitter>

namespace {

// A flat area in one palette colour; the library's lists and details fill it.
class LibraryArea : public QWidget {
public:
    LibraryArea(const AdaptiveColour& colour, const QString& name, QWidget* parent)
        : QWidget(parent)
        , colour_(colour)
    {
        setObjectName(name);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour_.resolved(this));
    }

private:
    AdaptiveColour colour_;
};

// The splitter's handle as a hairline in the rule colour.
class RuleSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override
    {
        class Handle : public QSplitterHandle {
        public:
            using QSplitterHandle::QSplitterHandle;

        protected:
            void paintEvent(QPaintEvent*) override
            {
                QPainter painter(this);
                painter.fillRect(rect(), MakerPalette::rule.resolved(this));
            }
        };
        return new Handle(orientation(), this);
    }
};

} // namespace

LibraryWindow::LibraryWindow(const std::optional<QString>& storageError, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(identifier);
    setWindowTitle(QStringLiteral("Quillory"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1100, 740);
    WindowTheme::attach(this);

    if (storageError) {
        storeFailure_ = new StoreFailureView(*storageError, this);
        setCentralWidget(storeFailure_);
        return;
    }

    auto* split = new RuleSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("library-split"));
    split->setHandleWidth(1);
    split->setChildrenCollapsible(false);
    auto* sidebar = new LibraryArea(MakerPalette::sidebar, QStringLiteral("library-sidebar"), split);
    sidebar->setMinimumWidth(220);
    auto* content = new LibraryArea(MakerPalette::canvas, QStringLiteral("library-content"), split);
    content->setMinimumWidth(420);
    split->addWidget(sidebar);
    split->addWidget(content);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 840});
    setCentralWidget(split);
}

LibraryWindow::~LibraryWindow() = default;
