#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// A script's body as the editor holds it: the text exactly as stored, kept in
// step with the text document that shows it, edit by edit.
//
// The document does not hold the stored characters one for one. Every line break
// (LF, CR, CRLF, U+2029, and the frame marks U+FDD0 and U+FDD1) becomes one block
// boundary, which the document reads back as U+2029; anything that rewrote the
// whole body from the document's text would turn CRLF and lone CR into LF and,
// through the plain-text export of the document, NBSP into a space and U+2028 into
// LF. So each edit is applied as a splice: only the characters the user changed
// are replaced, and everything around them stays as it was stored.
class BodyText {
public:
    // Where the last edit changed the stored text: [start, oldEnd) before the
    // edit became [start, newEnd) after it.
    struct Change {
        qsizetype start = 0;
        qsizetype oldEnd = 0;
        qsizetype newEnd = 0;
    };

    BodyText() = default;
    explicit BodyText(const QString& stored);

    const QString& stored() const { return stored_; }
    // Characters of the document form: what a document loaded with the stored
    // text holds, without its own end of text.
    qsizetype documentLength() const { return documentLength_; }

    // What a text document holds for `stored`: each line break one U+2029.
    static QString documentForm(QStringView stored);

    // Applies a change the document reports: from `position`, `removed` of its
    // characters gave way to `inserted`, the characters it now holds there (block
    // boundaries as U+2029). A report wider than the real change is narrowed to
    // the characters that differ. New line breaks are written as LF, or as CRLF
    // when every break of the text is CRLF. Returns false when the stored text
    // did not change.
    bool apply(qsizetype position, qsizetype removed, QStringView inserted);
    const Change& lastChange() const { return change_; }

private:
    qsizetype storedAt(qsizetype documentPosition) const;

    QString stored_;
    qsizetype documentLength_ = 0;
    qsizetype breaks_ = 0;
    // Document positions of the block boundaries stored as CRLF, ascending.
    std::vector<qsizetype> crlf_;
    Change change_;
};
