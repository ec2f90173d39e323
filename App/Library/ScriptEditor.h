#pragma once

#include "LibraryAlert.h"
#include "Script.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class Defaults;
class FilePicker;

class ProminentButton;
class QAbstractButton;
class QLineEdit;
class QShortcut;

class ScriptBodyEdit;
class ScriptDetailsPopover;
class ScriptRowCache;
class ThemedLabel;
class WallClock;

// Edits one script in the detail column ("script-editor"): a header with "Open
// reader" ("open-reader", Ctrl+Return), the title ("script-title"), the word
// count and reading time with the details popover ("script-details"), the text
// ("script-body"), and a footer with where the script is stored and the pace.
//
// Every real change of the title or the text (one that is not canonically the
// same text) stamps the script's `modified` and saves at once through `save`; a
// load, or a change made elsewhere that it takes in, writes nothing. The text is
// edited as a splice of the changed characters (ScriptBodyEdit). It follows
// changes of the script made elsewhere (a rename, an agent) and of the stored
// pace. The editor holds the script weakly, so a script deleted elsewhere leaves
// it harmless until the detail column replaces it.
class ScriptEditor : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        // Saves the store.
        std::function<void()> save;
        // Opens this script in the reader.
        std::function<void()> read;
    };

    ScriptEditor(Script& script, Defaults& defaults, ScriptRowCache& cache, FilePicker& picker, const WallClock& clock,
                 Callbacks callbacks, QWidget* parent = nullptr);
    ~ScriptEditor() override;

    Script* script() const;
    QLineEdit* titleField() const { return title_; }
    ScriptBodyEdit* bodyEdit() const { return body_; }
    ProminentButton* openReaderButton() const { return openReader_; }

    std::int64_t words() const { return words_; }
    double pace() const { return pace_; }
    // "4 min 10 sec".
    QString duration() const;

    bool showingInfo() const { return showingInfo_; }
    void setShowingInfo(bool showing);
    ScriptDetailsPopover* detailsPopover() const { return popover_; }

    // The toolbar's "Export text": asks where to save the text and writes it.
    void exportText();
    std::optional<QString> exportError() const { return exportError_; }
    LibraryAlert* exportFailedAlert() const;

signals:
    // The script's title changed (the window shows it).
    void titleChanged();

private:
    void build();
    void titleEdited(const QString& text);
    void bodyEdited();
    void changed();
    void scriptTitleChanged();
    void scriptBodyChanged();
    void readPace();
    void refreshStatistics();
    void read();
    void writeExport(const QString& path);
    void setExportError(const std::optional<QString>& error);
    void refreshPopover();

    QPointer<Script> script_;
    Defaults& defaults_;
    ScriptRowCache& cache_;
    FilePicker& picker_;
    const WallClock& clock_;
    Callbacks callbacks_;

    ProminentButton* openReader_ = nullptr;
    QShortcut* openReaderKey_ = nullptr;
    QLineEdit* title_ = nullptr;
    ThemedLabel* wordsLabel_ = nullptr;
    ThemedLabel* duration_ = nullptr;
    QAbstractButton* details_ = nullptr;
    ScriptBodyEdit* body_ = nullptr;
    ThemedLabel* paceLabel_ = nullptr;
    ScriptDetailsPopover* popover_ = nullptr;
    QPointer<LibraryAlert> exportAlert_;

    std::int64_t words_ = 0;
    double pace_ = 140;
    bool showingInfo_ = false;
    std::optional<QString> exportError_;

    // The stored text before the last edit, and whether the script's body is
    // exactly the editor's text (it may differ by a canonically equal form).
    QString lastStored_;
    bool bodyMatches_ = true;
    bool writing_ = false;
    // The field is being given the script's title, not edited.
    bool showingTitle_ = false;
};
