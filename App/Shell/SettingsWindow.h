#pragma once

#include <QString>
#include <QWidget>

class QTabWidget;

// The Settings window: one tab for each settings pane, in the order they are added.
// Deleted when closed; the shell makes a new one when Settings is asked for again.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    static inline const QString identifier = QStringLiteral("settings");

    explicit SettingsWindow(QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Adds `pane` as the next tab, labelled `label`; `symbol` names its icon.
    void addPane(QWidget* pane, const QString& label, const QString& symbol);

    QTabWidget* tabs() const { return tabs_; }
    QStringList tabLabels() const;

private:
    QTabWidget* tabs_ = nullptr;
};
