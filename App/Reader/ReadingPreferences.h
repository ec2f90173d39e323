#pragma once

#include "Preferences.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

class Defaults;
class PreferenceSlider;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;

// The reading-settings popover's content: every control reads and writes the
// reader preferences in the defaults store directly and follows changes made by
// any other writer, so there is nothing to save. The reader window owns the
// popup around it and whether it is open.
class ReadingPreferences : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 320;
    static constexpr int padding = 16;

    static inline const QStringList& modeChoices = Preferences::readerMode.choices;
    static inline const QStringList& faceChoices = Preferences::readerFace.choices;
    static inline const QStringList& appearanceChoices = Preferences::readerAppearance.choices;

    explicit ReadingPreferences(Defaults& defaults, QWidget* parent = nullptr);
    ~ReadingPreferences() override;

    // The description under the mode picker for a stored "reader.mode".
    static QString modeDescription(const QString& mode);

    PreferenceSlider* textSizeSlider() const { return textSize_; }
    PreferenceSlider* paceSlider() const { return pace_; }
    PreferenceSlider* opacitySlider() const { return opacity_; }
    QLabel* preview() const { return preview_; }
    QPushButton* resetButton() const { return reset_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QButtonGroup* addPicker(const QString& title, const ChoicePreference& preference);
    void refresh();
    void applyColours();

    Defaults& defaults_;
    QButtonGroup* mode_ = nullptr;
    QButtonGroup* face_ = nullptr;
    QButtonGroup* appearance_ = nullptr;
    QLabel* modeDescription_ = nullptr;
    PreferenceSlider* textSize_ = nullptr;
    PreferenceSlider* pace_ = nullptr;
    PreferenceSlider* opacity_ = nullptr;
    QLabel* opacityNote_ = nullptr;
    QLabel* preview_ = nullptr;
    QPushButton* reset_ = nullptr;
    QLabel* savedNote_ = nullptr;
    QList<QWidget*> mutedTexts_;
    bool applyingColours_ = false;
};
