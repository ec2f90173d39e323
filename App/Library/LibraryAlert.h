#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QString>

class QPushButton;
class ThemedLabel;

// An alert of the library window: a heading, a message and a row of buttons,
// window-modal to the library window and opened without blocking. Both texts are
// plain text, shown as given ("<b>" shows as those three characters). Object
// names of the texts: "alert-heading", "alert-message".
class LibraryAlert : public QDialog {
    Q_OBJECT

public:
    LibraryAlert(const QString& name, const QString& heading, QWidget* parent);

    void setHeading(const QString& heading);
    QString heading() const;
    void setMessage(const QString& message);
    QString message() const;

    // Adds a button; one with the accept role accepts the alert, any other
    // rejects it. The alert's result names the button in clicked().
    QPushButton* addButton(const QString& text, QDialogButtonBox::ButtonRole role);
    QPushButton* clicked() const { return clicked_; }

    // The button Return presses; with `escape`, also the one Escape presses.
    void setDefaultButton(QPushButton* button, bool escape);
    QPushButton* escapeButton() const { return escape_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ThemedLabel* heading_ = nullptr;
    ThemedLabel* message_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QPushButton* clicked_ = nullptr;
    QPushButton* escape_ = nullptr;
};
