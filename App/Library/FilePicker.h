#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <optional>

class QWidget;

// The file panels of the library window: the text-file picker of the import and
// the export panel of the editor. Each is opened without blocking (the window's
// event loop goes on, so agent requests are served meanwhile) and reports the
// chosen path, or none when the user cancelled, through `done`.
class FilePicker {
public:
    using Done = std::function<void(const std::optional<QString>& path)>;

    virtual ~FilePicker();

    // One existing file, a plain-text one unless the user asks for any file.
    virtual void chooseTextFile(QWidget* window, Done done) = 0;
    // A place to save a plain-text file, proposing `proposedName`.
    virtual void chooseExportPath(QWidget* window, const QString& proposedName, Done done) = 0;

    // The desktop's file dialogs.
    static FilePicker& dialogs();
};

// Answers each request with the next answer it was given, at once, and keeps
// what it was asked: the test seam.
class AnsweringFilePicker : public FilePicker {
public:
    void chooseTextFile(QWidget* window, Done done) override;
    void chooseExportPath(QWidget* window, const QString& proposedName, Done done) override;

    // The next answer: a path, or none for a cancelled panel.
    void answerNext(const std::optional<QString>& path) { answers_.push_back(path); }

    int requests() const { return requests_; }
    // The name proposed by the last export request.
    QString proposedName() const { return proposedName_; }

private:
    void answer(const Done& done);

    std::deque<std::optional<QString>> answers_;
    int requests_ = 0;
    QString proposedName_;
};
