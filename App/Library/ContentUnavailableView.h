#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;
class SymbolView;
class ThemedLabel;

// A centred "nothing to show here" panel: a symbol, a title, a description and,
// optionally, actions below them. The list's empty state and the detail column's
// placeholder. It paints no background, so what lies behind it shows. Child
// object names: "unavailable-symbol", "unavailable-title",
// "unavailable-description".
class ContentUnavailableView : public QWidget {
    Q_OBJECT

public:
    explicit ContentUnavailableView(QWidget* parent = nullptr);

    void setContent(const QString& title, const QString& symbol, const QString& description);
    QString title() const;
    QString description() const;
    QString symbol() const;

    // Places `action` below the description, centred; the view takes it.
    void addActionWidget(QWidget* action);

private:
    SymbolView* symbol_ = nullptr;
    ThemedLabel* title_ = nullptr;
    ThemedLabel* description_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};
