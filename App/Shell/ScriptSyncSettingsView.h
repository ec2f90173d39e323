#pragma once

#include "SettingsPane.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class ScriptCloudSync;

// The Settings window's "Library" pane: the switch for cloud sync of the script
// library, its status line, when it last synced, "Sync now" and the recovery of
// an interrupted merge, with the two confirmations before a change that merges
// or replaces scripts. It holds no sync logic and no state but the two
// confirmation flags: every control shows the controller, and every outcome
// comes back through the controller's status. Tasks it starts belong to the
// controller, so closing Settings stops none of them.
//
// Object names: "script-sync-enabled" (the switch), "script-sync-status",
// "script-sync-last-synced" (the value of the "Last synced" row, whose row is
// "script-sync-last-synced-row"), "script-sync-now", "script-sync-recover"; the
// confirmations are "script-sync-enable-confirmation" and
// "script-sync-recovery-confirmation".
class ScriptSyncSettingsView : public SettingsPane {
    Q_OBJECT

public:
    static constexpr int paneWidth = 600;
    static constexpr int paneHeight = 460;

    explicit ScriptSyncSettingsView(ScriptCloudSync& sync, QWidget* parent = nullptr);
    ~ScriptSyncSettingsView() override;

    bool confirmingEnable() const { return confirmingEnable_; }
    bool confirmingRecovery() const { return confirmingRecovery_; }

private:
    void switchToggled(bool on);
    void askToEnable();
    void askToRecover();
    // Sets every control from the controller, announcing nothing.
    void render();
    void applyColours() override;

    ScriptCloudSync& sync_;
    bool confirmingEnable_ = false;
    bool confirmingRecovery_ = false;
    QPointer<QMessageBox> enableConfirmation_;
    QPointer<QMessageBox> recoveryConfirmation_;

    QLabel* header_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* lastSyncedRow_ = nullptr;
    QLabel* lastSyncedLabel_ = nullptr;
    QLabel* lastSynced_ = nullptr;
    QWidget* syncNowRow_ = nullptr;
    QPushButton* syncNow_ = nullptr;
    QWidget* recoverRow_ = nullptr;
    QPushButton* recover_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* offNote_ = nullptr;
};
