#pragma once

#include "BodyText.h"

#include <QPlainTextEdit>

// The editor's text area ("script-body", "Script text"): the script's body in
// the system font at 18 pixels, on a transparent viewport (the paper behind it is
// drawn by its frame), with the placeholder "Write or paste your script here…"
// while the body has no characters at all.
//
// It keeps the body exactly as stored (BodyText): a load shows it without
// writing anything back, and each user edit is applied as a splice of the
// changed characters, so line ends, no-break spaces and line separators that the
// text document folds are never rewritten. Ctrl+Return belongs to "Open reader":
// it is left to that shortcut and never inserts a line break here. Tab moves on
// to the next control.
class ScriptBodyEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ScriptBodyEdit(QWidget* parent = nullptr);

    // Shows `body` as the stored text, without announcing an edit.
    void load(const QString& body);
    // The body as the user has made it, in its stored form.
    const BodyText& body() const { return body_; }

signals:
    // A user edit changed the stored text (see body().lastChange()).
    void bodyEdited();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void documentChanged(int position, int removed, int added);
    void applyColours();

    BodyText body_;
    bool loading_ = false;
};
