#pragma once

#include <QMainWindow>
#include <QString>

#include <optional>

class StoreFailureView;

// The main window ("library"): the script library, or, when the store could not be
// opened, the store-failure view in its place. Deleted when closed; the shell
// makes a new one when the library is asked for again.
class LibraryWindow : public QMainWindow {
    Q_OBJECT

public:
    static inline const QString identifier = QStringLiteral("library");

    // `storageError`: the store's failure text, or none when the store opened.
    explicit LibraryWindow(const std::optional<QString>& storageError, QWidget* parent = nullptr);
    ~LibraryWindow() override;

    // The failure view, present exactly when the store failed.
    StoreFailureView* storeFailureView() const { return storeFailure_; }

private:
    StoreFailureView* storeFailure_ = nullptr;
};
