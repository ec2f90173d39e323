#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// What the library window shows in place of the library when the store could not
// be opened: a drive glyph with a warning badge, the heading "Your library could
// not be opened", and two lines: the failure exactly as the store reported it, and
// the reassurance that the existing library was left alone.
class StoreFailureView : public QWidget {
    Q_OBJECT

public:
    static inline const QString heading = QStringLiteral("Your library could not be opened");
    static inline const QString reassurance = QStringLiteral("Your existing library has not been deleted or replaced.");
    static inline const QString symbol = QStringLiteral("externaldrive.badge.exclamationmark");

    explicit StoreFailureView(const QString& failure, QWidget* parent = nullptr);

    QString failure() const { return failure_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QString failure_;
    QLabel* heading_ = nullptr;
    QLabel* description_ = nullptr;
};
