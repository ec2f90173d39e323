#include "FormCard.h"

#include "MakerPalette.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The hairline between two rows, indented like the rows' text.
class RowRule : public QWidget {
public:
    explicit RowRule(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect().adjusted(12, 0, 0, 0), MakerPalette::rule.resolved(this));
    }
};

} // namespace

FormCard::FormCard(QWidget* parent)
    : QWidget(parent)
{
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

FormCard::~FormCard() = default;

void FormCard::addRow(QWidget* row)
{
    if (rows_->count() > 0)
        rows_->addWidget(new RowRule(this));
    row->setParent(this);
    rows_->addWidget(row);
    row->installEventFilter(this);
    placeRules();
}

bool FormCard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        placeRules();
    return QWidget::eventFilter(watched, event);
}

void FormCard::placeRules()
{
    // Items alternate: row, rule, row, rule, row...
    bool rowAbove = false;
    for (int i = 0; i < rows_->count(); i += 2) {
        QWidget* row = rows_->itemAt(i)->widget();
        const bool shown = !row->isHidden();
        if (i > 0)
            rows_->itemAt(i - 1)->widget()->setVisible(shown && rowAbove);
        rowAbove = rowAbove || shown;
    }
}

void FormCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(MakerPalette::rule.resolved(this), 1));
    painter.setBrush(MakerPalette::paper.resolved(this));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}
