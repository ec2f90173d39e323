/*
 * Implements the file picker in two ways. The desktop way opens non-blocking QFileDialogs and is
 * shared as one instance through dialogs(). The test way replies at once from a queue of prepared
 * answers. Each dialog calls its Done at most once, and each answering request calls it exactly
 * once.
 */
#include "FilePicker.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <memory>

namespace {

// One filter for the plain-text files a script comes from or goes to, chosen
// first, and one for any file.
const QString textFilesFilter = QStringLiteral(
    "Text files (*.txt *.text *.md *.markdown *.fountain *.srt *.vtt *.sbv *.csv *.tsv *.log)");
const QString allFilesFilter = QStringLiteral("All files (*)");

void offerTextFiles(QFileDialog* dialog)
{
    dialog->setNameFilters({textFilesFilter, allFilesFilter});
    dialog->selectNameFilter(textFilesFilter);
}

QString documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the documents location does not exist as a folder.
    return QDir(documents).exists() ? documents : QDir::homePath();
}

class DialogFilePicker : public FilePicker {
public:
    void chooseTextFile(QWidget* window, Done done) override
    {
        auto* dialog = new QFileDialog(window, QStringLiteral("Import a text file"), documentsFolder());
        dialog->setObjectName(QStringLiteral("import-panel"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        offerTextFiles(dialog);
        open(dialog, std::move(done));
    }

    void chooseExportPath(QWidget* window, const QString& proposedName, Done done) override
    {
        auto* dialog = new QFileDialog(window, QStringLiteral("Export text"), documentsFolder());
        dialog->setObjectName(QStringLiteral("export-panel"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        offerTextFiles(dialog);
        dialog->setDefaultSuffix(QStringLiteral("txt"));
        // selectFile pre-fills the name field; the default suffix adds ".txt" only when the name
        // the user settles on has none.
        dialog->selectFile(proposedName);
        open(dialog, std::move(done));
    }

private:
    static void open(QFileDialog* dialog, Done done)
    {
        // Accepting emits fileSelected and then finished. The shared flag lets finished report a
        // cancel only when no path came first, so done runs once for either outcome. The
        // connections use the dialog as their context, so they end with it.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
            *answered = true;
            done(path);
        });
        QObject::connect(dialog, &QDialog::finished, dialog, [done, answered] {
            if (!*answered) {
                *answered = true;
                done(std::nullopt);
            }
        });
        dialog->open();
    }
};

} // namespace

FilePicker::~FilePicker() = default;

FilePicker& FilePicker::dialogs()
{
    // A function-local static: built on first use and shared by every caller.
    static DialogFilePicker picker;
    return picker;
}

void AnsweringFilePicker::chooseTextFile(QWidget*, Done done)
{
    answer(done);
}

void AnsweringFilePicker::chooseExportPath(QWidget*, const QString& proposedName, Done done)
{
    proposedName_ = proposedName;
    answer(done);
}

void AnsweringFilePicker::answer(const Done& done)
{
    ++requests_;
    // With no answer queued, the request is answered as cancelled.
    std::optional<QString> path;
    if (!answers_.empty()) {
        path = answers_.front();
        answers_.pop_front();
    }
    done(path);
}
