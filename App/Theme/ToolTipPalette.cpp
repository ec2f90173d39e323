#include "ToolTipPalette.h"

#include <QApplication>
#include <QEvent>
#include <QToolTip>
#include <QWidget>

namespace {

// The toolkit shows every tip in QToolTip::palette(); it takes the palette of
// the window asking just before the tip shows (a widget's own style sheet may
// have put the toolkit's tip colours back into its palette).
class ToolTipFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip && watched->isWidgetType()) {
            const QPalette palette = static_cast<QWidget*>(watched)->window()->palette();
            const QPalette current = QToolTip::palette();
            if (palette.color(QPalette::ToolTipBase) != current.color(QPalette::ToolTipBase)
                || palette.color(QPalette::ToolTipText) != current.color(QPalette::ToolTipText))
                QToolTip::setPalette(palette);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

namespace ToolTipPalette {

void install()
{
    static QObject* filter = nullptr;
    if (filter != nullptr || qApp == nullptr)
        return;
    filter = new ToolTipFilter(qApp);
    qApp->installEventFilter(filter);
}

} // namespace ToolTipPalette
