#include "HeadingLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(HeadingLabel* label)
        : QAccessibleWidget(label, QAccessible::Heading)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* headingAccessibleFactory(const QString&, QObject* object)
{
    if (auto* label = qobject_cast<HeadingLabel*>(object))
        return new HeadingAccessible(label);
    return nullptr;
}

} // namespace

HeadingLabel::HeadingLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(headingAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}
