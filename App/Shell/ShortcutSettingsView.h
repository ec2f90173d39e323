#pragma once

#include "SettingsPane.h"

#include "MakerPalette.h"
#include "ShortcutSettings.h"

#include <QStringList>
#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The Settings window's "Shortcuts" pane: one row for each shortcut action, in
// which the user picks the key and ticks Shift and Option, the reason a change
// was refused, and "Restore defaults". It keeps no state of its own: every
// control shows the ShortcutSettings and writes through its set(), and the whole
// pane is shown again from the model after each change, so a refused change
// snaps back.
//
// Rows are named by the action's raw value ("sidebar", "playback", "restart",
// "closeReader"); their controls carry the accessible names "Shift for …",
// "Alt for …" and "Key for …" followed by the row's title. The refusal is
// "shortcut-error", the button "restore-shortcuts".
class ShortcutSettingsView : public SettingsPane {
    Q_OBJECT

public:
    static constexpr int paneWidth = 600;
    static constexpr int paneHeight = 460;
    // The refusal's red, one per appearance, each at least 4.5:1 on the canvas.
    static constexpr AdaptiveColour refusalRed = SystemColours::red;

    explicit ShortcutSettingsView(ShortcutSettings& shortcuts, QWidget* parent = nullptr);
    ~ShortcutSettingsView() override;

    // The key menu's choices, in order: "None", then Ctrl with each of a–z and 0–9.
    static QStringList keyChoiceTexts();
    // The key each choice stands for: the empty key, then "a" … "z", "0" … "9".
    static QStringList keyChoiceValues();

private:
    struct Row {
        ShortcutAction action;
        QCheckBox* shift = nullptr;
        QCheckBox* option = nullptr;
        QComboBox* key = nullptr;
    };

    QWidget* makeRow(Row& row);
    // Writes one field through the model, then shows the model again.
    template <typename Change>
    void change(ShortcutAction action, Change&& edit);
    // Sets every control from the model, announcing nothing.
    void renderFromModel();
    void applyColours() override;

    ShortcutSettings& shortcuts_;
    std::array<Row, 4> rows_;
    QLabel* header_ = nullptr;
    QLabel* footer_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* restore_ = nullptr;
};
