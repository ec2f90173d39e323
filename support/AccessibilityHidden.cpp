#include "AccessibilityHidden.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <typeinfo>

namespace {

constexpr char hiddenProperty[] = "accessibilityHidden";
constexpr char hostProperty[] = "accessibilityHidesChildren";

// A plain container's interface, less the children hidden from accessibility.
class ContainerAccessible : public QAccessibleWidget {
public:
    explicit ContainerAccessible(QWidget* widget)
        : QAccessibleWidget(widget)
    {
    }

    int childCount() const override { return static_cast<int>(shown().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QAccessibleInterface*> children = shown();
        return index >= 0 && index < children.size() ? children[index] : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return static_cast<int>(shown().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    // Qt's own list of the children (it leaves out windows, menus and the like),
    // then without the hidden ones.
    QList<QAccessibleInterface*> shown() const
    {
        QList<QAccessibleInterface*> children;
        const int count = QAccessibleWidget::childCount();
        for (int index = 0; index < count; ++index) {
            QAccessibleInterface* child = QAccessibleWidget::child(index);
            if (child != nullptr && !AccessibilityHidden::isHidden(child->object()))
                children << child;
        }
        return children;
    }
};

QAccessibleInterface* containerFactory(const QString& className, QObject* object)
{
    // Asked for "QWidget" only once nothing more specific took the object: then
    // the plain interface is what Qt would make, and this is that one, filtered.
    if (className != QLatin1String("QWidget") || object == nullptr || !object->property(hostProperty).toBool())
        return nullptr;
    return new ContainerAccessible(static_cast<QWidget*>(object));
}

} // namespace

void AccessibilityHidden::hide(QWidget* widget)
{
    static const bool installed = [] {
        QAccessible::installFactory(containerFactory);
        return true;
    }();
    Q_UNUSED(installed);

    widget->setProperty(hiddenProperty, true);
    QWidget* parent = widget->parentWidget();
    if (parent == nullptr || parent->property(hostProperty).toBool())
        return;
    parent->setProperty(hostProperty, true);
    // An interface made for the parent before now would list every child; the
    // next one asked for is made afresh.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(parent);
    if (existing != nullptr && typeid(*existing) == typeid(QAccessibleWidget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

bool AccessibilityHidden::isHidden(const QObject* object)
{
    return object != nullptr && object->property(hiddenProperty).toBool();
}
