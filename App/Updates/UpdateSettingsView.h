#pragma once

#include "SettingsPane.h"

#include <QString>
#include <QWidget>

class AppUpdater;
class QCheckBox;
class QLabel;
class QPushButton;

// The Settings window's "General" tab: the agent connection section when there
// is one, then the section "Software updates" ("software-updates"): a card with
// the switches "automatic-update-checks" and "automatic-update-downloads", the
// button "settings-check-updates", the "Last checked" row ("last-update-check"),
// the reason updates are unavailable ("update-startup-error"), and a note below.
//
// The pane keeps no state: every value shown comes from AppUpdater and is
// shown again whenever it announces one. A click writes the setting on the
// updater and the pane shows AppUpdater's value at once, so a write the updater
// refuses, or cannot take, snaps back. The section is disabled as a whole while
// updates are unavailable.
class UpdateSettingsView : public SettingsPane {
    Q_OBJECT

public:
    static constexpr int paneWidth = 600;
    static constexpr int paneHeight = 460;
    static inline const QString sectionHeading = QStringLiteral("Software updates");
    static inline const QString downloadsHelp = QStringLiteral(
        "Enable automatic checks to allow automatic downloads and installation.");
    static inline const QString note = QStringLiteral("Scripts stay on this computer. System profiling is disabled.");

    // `agentSection`, when given, is the "AI connections" section of the agent
    // control; it stands above "Software updates" and the pane takes it over.
    explicit UpdateSettingsView(AppUpdater& updater, QWidget* agentSection = nullptr, QWidget* parent = nullptr);
    ~UpdateSettingsView() override;

    QWidget* section() const { return section_; }
    QCheckBox* automaticChecks() const { return checks_; }
    QCheckBox* automaticDownloads() const { return downloads_; }
    QPushButton* checkButton() const { return check_; }
    QLabel* lastChecked() const { return lastChecked_; }
    QLabel* startupError() const { return error_; }

private:
    void refresh();
    void applyColours() override;

    AppUpdater& updater_;
    QWidget* section_ = nullptr;
    QLabel* heading_ = nullptr;
    QCheckBox* checks_ = nullptr;
    QCheckBox* downloads_ = nullptr;
    QPushButton* check_ = nullptr;
    QWidget* lastCheckedRow_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* lastChecked_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* note_ = nullptr;
};
