#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// The rename dialog ("rename-dialog"), titled "Rename script": a field for the
// name ("rename-field", holding the current title when it opens), "Cancel", and
// "Save", which Return presses and which is offered only while the name has
// more than white space. Window-modal to the library window, opened without
// blocking; the library window carries out the rename.
class RenameDialog : public QDialog {
    Q_OBJECT

public:
    RenameDialog(const QString& name, QWidget* parent);

    QLineEdit* field() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Puts `name` in the field unless it holds it already.
    void setName(const QString& name);

signals:
    // The user changed the name in the field.
    void nameEdited(const QString& name);

private:
    void refreshSave();

    QLineEdit* field_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool settingName_ = false;
};
