#include "ScriptEditor.h"

#include "CanonicalText.h"
#include "Defaults.h"
#include "ExportFileName.h"
#include "FilePicker.h"
#include "KeyNotation.h"
#include "LibraryAlert.h"
#include "LibraryKeys.h"
#include "MakerPalette.h"
#include "PaperFrame.h"
#include "Preferences.h"
#include "ProminentButton.h"
#include "ReadingTime.h"
#include "Script.h"
#include "ScriptBodyEdit.h"
#include "ScriptDetailsPopover.h"
#include "ScriptFile.h"
#include "ScriptRowCache.h"
#include "SymbolIcon.h"
#include "SymbolView.h"
#include "ThemedLabel.h"
#include "ThemedPalette.h"
#include "WallClock.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace {

// A symbol and a text side by side, as the editor's small labels are.
QWidget* labelled(const QString& symbol, ThemedLabel* text, int symbolSide, const AdaptiveColour& colour,
                  QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(new SymbolView(symbol, symbolSide, colour, row));
    text->setParent(row);
    layout->addWidget(text);
    return row;
}

} // namespace

ScriptEditor::ScriptEditor(Script& script, Defaults& defaults, ScriptRowCache& cache, FilePicker& picker,
                           const WallClock& clock, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , script_(&script)
    , defaults_(defaults)
    , cache_(cache)
    , picker_(picker)
    , clock_(clock)
    , callbacks_(std::move(callbacks))
{
    setObjectName(QStringLiteral("script-editor"));
    setAutoFillBackground(true);
    build();

    title_->setText(script.title());
    // A long title shows its start, as the row and the window title do.
    title_->setCursorPosition(0);
    body_->load(script.body());
    lastStored_ = body_->body().stored();
    readPace();
    refreshStatistics();

    // Typing is not the only way in: an assistive client writes the whole text,
    // which a line edit reports as changed but not as edited.
    connect(title_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!showingTitle_)
            titleEdited(text);
    });
    connect(body_, &ScriptBodyEdit::bodyEdited, this, &ScriptEditor::bodyEdited);
    connect(&script, &Script::titleChanged, this, &ScriptEditor::scriptTitleChanged);
    connect(&script, &Script::bodyChanged, this, &ScriptEditor::scriptBodyChanged);
    connect(&script, &Script::edited, this, &ScriptEditor::refreshPopover);
    connect(&defaults_, &Defaults::valueChanged, this, [this](const QString& key) {
        if (key == Preferences::readerWpm.key)
            readPace();
    });
}

ScriptEditor::~ScriptEditor()
{
    // Another script's editor starts without this one's alert.
    if (exportAlert_)
        exportAlert_->close();
}

LibraryAlert* ScriptEditor::exportFailedAlert() const
{
    return exportAlert_.data();
}

Script* ScriptEditor::script() const
{
    return script_.data();
}

void ScriptEditor::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(0);

    // Header: what this is, and the way to the reader.
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    auto* kind = new ThemedLabel(QStringLiteral("Script"), MakerPalette::muted);
    kind->setFontSize(12, QFont::Medium);
    header->addWidget(labelled(QStringLiteral("doc.text"), kind, 14, MakerPalette::muted, this));
    header->addStretch(1);
    openReader_ = new ProminentButton(QStringLiteral("Open reader"), QStringLiteral("play.fill"), this);
    openReader_->setObjectName(QStringLiteral("open-reader"));
    const QString keyText = KeyNotation::text(LibraryKeys::openReader);
    openReader_->setKeyText(keyText);
    openReader_->setToolTip(QStringLiteral("Open reader (%1)").arg(keyText));
    connect(openReader_, &QAbstractButton::clicked, this, &ScriptEditor::read);
    header->addWidget(openReader_);
    openReaderKey_ = new QShortcut(LibraryKeys::openReader, this);
    openReaderKey_->setContext(Qt::WindowShortcut);
    connect(openReaderKey_, &QShortcut::activated, this, &ScriptEditor::read);
    layout->addLayout(header);
    layout->addSpacing(22);

    title_ = new QLineEdit(this);
    title_->setObjectName(QStringLiteral("script-title"));
    // A line edit cuts its text to 32767 characters by default; the first edit
    // of a longer title would then store the cut text.
    title_->setMaxLength(std::numeric_limits<int>::max());
    title_->setAccessibleName(QStringLiteral("Script title"));
    title_->setPlaceholderText(QStringLiteral("Script title"));
    title_->setFrame(false);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(28);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::Base, Qt::transparent);
    title_->setPalette(titlePalette);
    layout->addWidget(title_);
    layout->addSpacing(18);

    // Statistics.
    auto* statistics = new QHBoxLayout;
    statistics->setSpacing(18);
    wordsLabel_ = new ThemedLabel(QString(), MakerPalette::muted);
    wordsLabel_->setObjectName(QStringLiteral("script-word-count"));
    wordsLabel_->setFontSize(11);
    statistics->addWidget(labelled(QStringLiteral("text.alignleft"), wordsLabel_, 12, MakerPalette::muted, this));
    duration_ = new ThemedLabel(QString(), MakerPalette::muted);
    duration_->setObjectName(QStringLiteral("script-reading-time"));
    duration_->setFontSize(11);
    QWidget* durationRow = labelled(QStringLiteral("clock"), duration_, 12, MakerPalette::muted, this);
    durationRow->setToolTip(QStringLiteral("Estimated reading time at your selected pace"));
    statistics->addWidget(durationRow);
    statistics->addStretch(1);
    auto* details = new QToolButton(this);
    details->setObjectName(QStringLiteral("script-details"));
    details->setAccessibleName(QStringLiteral("Script details"));
    details->setToolTip(QStringLiteral("Script details"));
    details->setIcon(SymbolIcon::make(QStringLiteral("info.circle"), MakerPalette::muted));
    details->setIconSize(QSize(18, 18));
    details->setAutoRaise(true);
    details->setProperty("symbol", QStringLiteral("info.circle"));
    connect(details, &QToolButton::clicked, this, [this] { setShowingInfo(!showingInfo_); });
    details_ = details;
    statistics->addWidget(details);
    layout->addLayout(statistics);
    layout->addSpacing(20);

    body_ = new ScriptBodyEdit;
    layout->addWidget(new PaperFrame(body_, this), 1);
    layout->addSpacing(14);

    auto* footer = new QHBoxLayout;
    auto* stored = new ThemedLabel(QStringLiteral("Stored on this computer"), MakerPalette::muted);
    stored->setFontSize(11);
    footer->addWidget(labelled(QStringLiteral("internaldrive"), stored, 12, MakerPalette::muted, this));
    footer->addStretch(1);
    paceLabel_ = new ThemedLabel(QString(), MakerPalette::muted, this);
    paceLabel_->setObjectName(QStringLiteral("script-pace"));
    paceLabel_->setFontSize(11);
    footer->addWidget(paceLabel_);
    layout->addLayout(footer);

    popover_ = new ScriptDetailsPopover(this);
    connect(popover_, &ScriptDetailsPopover::closed, this, [this] { showingInfo_ = false; });

    setTabOrder(title_, body_);
}

QString ScriptEditor::duration() const
{
    return ReadingTime::duration(words_, pace_);
}

void ScriptEditor::titleEdited(const QString& text)
{
    if (!script_ || CanonicalText::equivalent(text, script_->title()))
        return;
    writing_ = true;
    script_->setTitle(text);
    writing_ = false;
    changed();
    emit titleChanged();
}

void ScriptEditor::bodyEdited()
{
    if (!script_)
        return;
    const BodyText& body = body_->body();
    const QString& stored = body.stored();
    const BodyText::Change& change = body.lastChange();
    const bool same = bodyMatches_ ? CanonicalText::equivalentEdit(lastStored_, stored, change.start, change.oldEnd,
                                                                   change.newEnd)
                                   : CanonicalText::equivalent(stored, script_->body());
    lastStored_ = stored;
    if (same) {
        // The same text to a reader: the script keeps its own form.
        bodyMatches_ = bodyMatches_ && lastStored_ == script_->body();
        return;
    }
    writing_ = true;
    script_->setBody(stored);
    writing_ = false;
    bodyMatches_ = true;
    refreshStatistics();
    changed();
}

void ScriptEditor::changed()
{
    if (!script_)
        return;
    script_->setModified(clock_.now());
    if (callbacks_.save)
        callbacks_.save();
}

void ScriptEditor::scriptTitleChanged()
{
    if (writing_ || !script_)
        return;
    const QString title = script_->title();
    if (!CanonicalText::equivalent(title_->text(), title)) {
        const int cursor = title_->cursorPosition();
        showingTitle_ = true;
        title_->setText(title);
        showingTitle_ = false;
        title_->setCursorPosition(std::min(cursor, static_cast<int>(title.size())));
    }
    emit titleChanged();
}

void ScriptEditor::scriptBodyChanged()
{
    if (writing_ || !script_)
        return;
    const QString body = script_->body();
    if (body == body_->body().stored()) {
        bodyMatches_ = true;
    } else if (CanonicalText::equivalent(body, body_->body().stored())) {
        bodyMatches_ = false;
    } else {
        // Changed elsewhere: shown as it now is, the caret kept near its place.
        const int cursor = body_->textCursor().position();
        body_->load(body);
        QTextCursor moved = body_->textCursor();
        moved.setPosition(std::min(cursor, body_->document()->characterCount() - 1));
        body_->setTextCursor(moved);
        lastStored_ = body_->body().stored();
        bodyMatches_ = true;
    }
    refreshStatistics();
}

void ScriptEditor::readPace()
{
    const double stored = Preferences::readerWpm.read(defaults_);
    pace_ = ReadingTime::effectivePace(stored);
    paceLabel_->setText(ReadingTime::paceText(pace_));
    refreshStatistics();
}

void ScriptEditor::refreshStatistics()
{
    words_ = script_ ? cache_.entry(script_).words : 0;
    wordsLabel_->setText(QStringLiteral("%1 words").arg(words_));
    duration_->setText(duration());
    const bool readable = words_ > 0;
    openReader_->setEnabled(readable);
    openReaderKey_->setEnabled(readable);
    refreshPopover();
}

void ScriptEditor::setShowingInfo(bool showing)
{
    if (showing == showingInfo_)
        return;
    showingInfo_ = showing;
    if (showing) {
        refreshPopover();
        popover_->openBelow(details_);
    } else {
        popover_->hide();
    }
}

void ScriptEditor::refreshPopover()
{
    // A hidden popover is filled when it opens; typing need not fill it.
    if (!script_ || !popover_ || !showingInfo_)
        return;
    ScriptDetailsPopover::Values values;
    const std::optional<double> created = script_->created();
    values.created = created ? ScriptDetailsPopover::dateText(*created)
                             : QStringLiteral("Not recorded for this older script");
    values.modified = ScriptDetailsPopover::dateText(script_->modified());
    values.words = QString::number(words_);
    values.readingTime = duration();
    popover_->setValues(values);
}

void ScriptEditor::read()
{
    if (words_ > 0 && callbacks_.read)
        callbacks_.read();
}

void ScriptEditor::exportText()
{
    if (!script_)
        return;
    QPointer<ScriptEditor> self = this;
    picker_.chooseExportPath(window(), ExportFileName::propose(script_->title()),
                             [self](const std::optional<QString>& path) {
                                 if (self && path)
                                     self->writeExport(*path);
                             });
}

void ScriptEditor::writeExport(const QString& path)
{
    if (!script_)
        return;
    if (std::optional<QString> failure = ScriptFile(script_->body()).write(path))
        setExportError(failure);
}

void ScriptEditor::setExportError(const std::optional<QString>& error)
{
    exportError_ = error;
    if (!error) {
        if (exportAlert_)
            exportAlert_->close();
        return;
    }
    // An alert on its way out (its OK just pressed) makes way for a new one.
    if (LibraryAlert* shown = exportAlert_.data(); shown != nullptr && shown->isVisible()) {
        shown->setMessage(*error);
        return;
    }
    auto* alert = new LibraryAlert(QStringLiteral("export-failed-alert"), QStringLiteral("Export failed"), window());
    exportAlert_ = alert;
    alert->setMessage(*error);
    QPushButton* ok = alert->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("export-failed-ok"));
    alert->setDefaultButton(ok, false);
    connect(alert, &QDialog::finished, this, [this] { exportError_.reset(); });
    alert->open();
}
