#include "ScriptBodyEdit.h"

#include "MakerPalette.h"

#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

bool isOpenReaderKey(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::ControlModifier;
}

// The plain-text layout with two differences. Each paragraph is aligned by its
// own direction, as the reader shows it: the plain layout gives every block the
// document's one option, so an Arabic or Hebrew paragraph would sit on the left.
// And the document is never reported wider than the viewport: the text wraps at
// its width, yet the plain layout can report a little more (a run of no-break
// spaces, a width from before a vertical scroll bar appeared), which would offer
// a horizontal scroll with nothing to scroll to.
class BodyLayout : public QPlainTextDocumentLayout {
public:
    BodyLayout(QTextDocument* document, const QWidget* viewport)
        : QPlainTextDocumentLayout(document)
        , viewport_(viewport)
    {
    }

    QRectF blockBoundingRect(const QTextBlock& block) const override
    {
        const QRectF bounds = QPlainTextDocumentLayout::blockBoundingRect(block);
        // Every layout of a block starts from the document's option, which has no
        // absolute alignment: that is the mark of a block not aligned yet.
        QTextLayout* layout = block.layout();
        if (layout && layout->lineCount() > 0 && !(layout->textOption().alignment() & Qt::AlignAbsolute)) {
            QTextOption option = layout->textOption();
            option.setAlignment(Qt::AlignAbsolute
                                | (block.textDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
            // Lines are placed by the option's alignment when drawn and measured.
            layout->setTextOption(option);
        }
        return bounds;
    }

    QSizeF documentSize() const override
    {
        QSizeF size = QPlainTextDocumentLayout::documentSize();
        if (const QWidget* viewport = viewport_.data())
            size.setWidth(std::min(size.width(), qreal(viewport->width())));
        return size;
    }

private:
    // The document outlives the viewport while the editor is taken down.
    QPointer<const QWidget> viewport_;
};

} // namespace

ScriptBodyEdit::ScriptBodyEdit(QWidget* parent)
    : QPlainTextEdit(parent)
{
    auto* text = new QTextDocument(this);
    text->setDocumentLayout(new BodyLayout(text, viewport()));
    setDocument(text);
    setObjectName(QStringLiteral("script-body"));
    setAccessibleName(QStringLiteral("Script text"));
    setPlaceholderText(QStringLiteral("Write or paste your script here\u2026"));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Lines wrap at the width, so there is never anything beside the text.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QFont font = this->font();
    font.setPixelSize(18);
    setFont(font);
    document()->setDocumentMargin(0);
    applyColours();
    connect(document(), &QTextDocument::contentsChange, this, &ScriptBodyEdit::documentChanged);
}

void ScriptBodyEdit::load(const QString& body)
{
    loading_ = true;
    body_ = BodyText(body);
    setPlainText(body);
    loading_ = false;
}

void ScriptBodyEdit::documentChanged(int position, int removed, int added)
{
    if (loading_)
        return;
    // The document counts its own end of text; the stored body has none.
    const int end = std::min(position + added, document()->characterCount() - 1);
    QTextCursor cursor(document());
    cursor.setPosition(std::min(position, end));
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    if (body_.apply(position, removed, cursor.selectedText()))
        emit bodyEdited();
}

bool ScriptBodyEdit::event(QEvent* event)
{
    // Left to the window's "Open reader" shortcut.
    if (event->type() == QEvent::ShortcutOverride && isOpenReaderKey(static_cast<QKeyEvent*>(event))) {
        event->ignore();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void ScriptBodyEdit::keyPressEvent(QKeyEvent* event)
{
    // With no words "Open reader" is off, and the key still inserts nothing.
    if (isOpenReaderKey(event)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ScriptBodyEdit::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        applyColours();
}

void ScriptBodyEdit::applyColours()
{
    QPalette palette = this->palette();
    const QColor ink = MakerPalette::ink.resolved(this);
    const QColor muted = MakerPalette::muted.resolved(this);
    if (palette.color(QPalette::Text) == ink && palette.color(QPalette::PlaceholderText) == muted)
        return;
    palette.setColor(QPalette::Text, ink);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}
