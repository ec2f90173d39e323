/*
 * Builds the read-only page for a script in Recently Deleted and refreshes it on demand. The
 * constructor lays out the title, deletion note, restore button and body once. showScript fills
 * them from the script and the wall clock, and the restore button acts on whichever script was
 * shown last. The script is held by a guarded pointer, so it reads as null once that script object
 * is destroyed.
 */
#include "DeletedScriptView.h"

#include "LibraryModel.h"
#include "MakerPalette.h"
#include "ProminentButton.h"
#include "RelativeDate.h"
#include "Script.h"
#include "ThemedLabel.h"
#include "WallClock.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

DeletedScriptView::DeletedScriptView(LibraryModel& library, const WallClock& clock, QWidget* parent)
    : QWidget(parent)
    , library_(library)
    , clock_(clock)
{
    setObjectName(QStringLiteral("deleted-script"));
    setAutoFillBackground(true);

    title_ = new ThemedLabel(QString(), MakerPalette::ink, this);
    title_->setObjectName(QStringLiteral("deleted-title"));
    title_->setFontSize(22, QFont::Bold);
    title_->setWordWrap(true);
    note_ = new ThemedLabel(QString(), MakerPalette::muted, this);
    note_->setObjectName(QStringLiteral("deleted-note"));
    note_->setFontSize(13);
    note_->setWordWrap(true);
    restore_ = new ProminentButton(QStringLiteral("Restore script"), QString(), this);
    restore_->setObjectName(QStringLiteral("restore-script"));
    // The guarded pointer is null if the shown script was destroyed since; a click then does
    // nothing.
    connect(restore_, &QAbstractButton::clicked, this, [this] {
        if (script_)
            library_.restore({script_.data()});
    });
    body_ = new QPlainTextEdit(this);
    body_->setObjectName(QStringLiteral("deleted-body"));
    body_->setAccessibleName(QStringLiteral("Script text"));
    body_->setReadOnly(true);
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With no viewport fill and a transparent Base, the view's own filled background shows behind
    // the text.
    body_->viewport()->setAutoFillBackground(false);
    QPalette bodyPalette = body_->palette();
    bodyPalette.setColor(QPalette::Base, Qt::transparent);
    body_->setPalette(bodyPalette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(20);
    layout->addWidget(title_);
    layout->addWidget(note_);
    layout->addWidget(restore_, 0, Qt::AlignLeft);
    layout->addWidget(body_, 1);
}

QString DeletedScriptView::note(Script* script, double now)
{
    // A null script and a script with no deletion time both end up as "recently".
    const std::optional<double> deleted = script ? script->deletedAt() : std::nullopt;
    const QString when = deleted ? RelativeDate::text(*deleted, now) : QStringLiteral("recently");
    return QStringLiteral("Deleted ") + when + QStringLiteral(". Restore this script to edit or read it.");
}

void DeletedScriptView::showScript(Script* script)
{
    script_ = script;
    title_->setText(script ? script->title() : QString());
    note_->setText(note(script, clock_.now()));
    const QString body = script ? script->body() : QString();
    // The text is replaced only when it differs from the last text set, or when the document's
    // emptiness disagrees with it. A refresh with unchanged text therefore keeps the reader's
    // selection and scroll position, which setPlainText would reset.
    if (body != shownBody_ || body_->document()->isEmpty() != body.isEmpty()) {
        shownBody_ = body;
        body_->setPlainText(body);
    }
}
