#pragma once

#include <QWidget>

class QVBoxLayout;

// One section of a settings pane's grouped form: a rounded card in the paper
// colour with a hairline edge, its rows stacked and divided by rules. A hidden
// row takes its rule with it.
class FormCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int cornerRadius = 8;

    explicit FormCard(QWidget* parent = nullptr);
    ~FormCard() override;

    // Adds `row` below the others, with a rule above it unless it is the first.
    void addRow(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows each rule exactly when a visible row stands above it and its own row is visible.
    void placeRules();

    QVBoxLayout* rows_ = nullptr;
};
