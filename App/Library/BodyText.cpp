/*
 * Keeps a script's stored text in step with the editor's document form, where every break is one
 * U+2029. The constructor counts the breaks and records which document positions hold a CRLF;
 * storedAt() turns a document position into a stored index from those marks, and apply() narrows a
 * reported edit, splices it into the stored text and updates the marks, the break count and the
 * document length together.
 */
#include "BodyText.h"

#include <algorithm>

namespace {

constexpr char16_t paragraphSeparator = u'\u2029';

// The characters a text document turns into a block boundary.
bool isBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == paragraphSeparator || u == u'\uFDD0' || u == u'\uFDD1';
}

} // namespace

// For "a\r\nb\rc" the document form is a, break, b, break, c: length 5, two breaks, and crlf_
// holds {1}.
BodyText::BodyText(const QString& stored)
    : stored_(stored)
{
    const qsizetype size = stored_.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = stored_.at(i);
        if (c == u'\r' && i + 1 < size && stored_.at(i + 1) == u'\n') {
            crlf_.push_back(documentLength_);
            ++i;
        }
        if (isBreak(c))
            ++breaks_;
        ++documentLength_;
    }
}

QString BodyText::documentForm(QStringView stored)
{
    QString form;
    form.reserve(stored.size());
    const qsizetype size = stored.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = stored.at(i);
        if (c == u'\r' && i + 1 < size && stored.at(i + 1) == u'\n')
            ++i;
        form.append(isBreak(c) ? QChar(paragraphSeparator) : c);
    }
    return form;
}

// With crlf_ {1}, position 2 has one CRLF before it and maps to stored index 3, the "b"; position
// 1 maps to 1, the CR itself.
qsizetype BodyText::storedAt(qsizetype documentPosition) const
{
    // Each CRLF before the position is one stored character more.
    const auto before = std::lower_bound(crlf_.begin(), crlf_.end(), documentPosition) - crlf_.begin();
    return documentPosition + before;
}

bool BodyText::apply(qsizetype position, qsizetype removed, QStringView inserted)
{
    if (position < 0 || removed < 0 || position > documentLength_)
        return false;
    // A removal running past the end is cut at documentLength_.
    removed = std::min(removed, documentLength_ - position);

    // Narrow the report to the characters that really differ.
    const qsizetype oldStart = storedAt(position);
    const QString oldForm = documentForm(QStringView(stored_).mid(oldStart, storedAt(position + removed) - oldStart));
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(oldForm.size(), inserted.size());
    while (prefix < shorter && oldForm.at(prefix) == inserted.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    // The suffix stops short of the prefix, so the two never claim the same character.
    while (suffix < shorter - prefix
           && oldForm.at(oldForm.size() - 1 - suffix) == inserted.at(inserted.size() - 1 - suffix))
        ++suffix;
    const qsizetype gone = oldForm.size() - prefix - suffix;
    const QStringView added = inserted.mid(prefix, inserted.size() - prefix - suffix);
    if (gone == 0 && added.isEmpty())
        return false;

    const qsizetype from = position + prefix;
    const qsizetype start = storedAt(from);
    const qsizetype end = storedAt(from + gone);

    // A text whose every break is CRLF keeps to CRLF.
    const bool crlfText = breaks_ > 0 && static_cast<qsizetype>(crlf_.size()) == breaks_;
    qsizetype goneBreaks = 0;
    for (QChar c : QStringView(oldForm).mid(prefix, gone)) {
        if (c == paragraphSeparator)
            ++goneBreaks;
    }
    QString text;
    text.reserve(added.size());
    std::vector<qsizetype> newCrlf;
    for (qsizetype i = 0; i < added.size(); ++i) {
        const QChar c = added.at(i);
        if (c == paragraphSeparator) {
            if (crlfText) {
                text.append(QLatin1String("\r\n"));
                // New marks are document positions in the edited text and fall before every
                // shifted old mark, so crlf_ stays ascending after the insert below.
                newCrlf.push_back(from + i);
            } else {
                text.append(QLatin1Char('\n'));
            }
            ++breaks_;
        } else {
            text.append(c);
        }
    }
    breaks_ -= goneBreaks;

    // The CRLF marks: those inside the change go, those after it shift.
    auto first = std::lower_bound(crlf_.begin(), crlf_.end(), from);
    // A mark at exactly from + gone lies past the removed range, so it is kept and shifted.
    auto last = std::lower_bound(first, crlf_.end(), from + gone);
    const qsizetype shift = added.size() - gone;
    for (auto at = last; at != crlf_.end(); ++at)
        *at += shift;
    first = crlf_.erase(first, last);
    crlf_.insert(first, newCrlf.begin(), newCrlf.end());

    stored_.replace(start, end - start, text);
    documentLength_ += shift;
    // The change is in stored indices; replacing "b" with "B" in "a\r\nb\rc" gives {3, 4, 4}.
    change_ = {start, end, start + text.size()};

    // A lone CR that now meets an LF would read back as one CRLF break, where
    // the document shows two: it becomes an LF.
    if (start > 0 && stored_.at(start - 1) == u'\r' && start < stored_.size() && stored_.at(start) == u'\n') {
        // The CR was one break and stays one, so crlf_ and breaks_ need no change; the recorded
        // change then starts one index earlier.
        stored_[start - 1] = QLatin1Char('\n');
        --change_.start;
    }
    return true;
}
