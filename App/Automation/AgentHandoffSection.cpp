#include "AgentHandoffSection.h"

#include "AgentHandoff.h"
#include "FormCard.h"
#include "FormText.h"
#include "HiddenBuddy.h"
#include "MakerPalette.h"
#include "Pasteboard.h"
#include "Workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

using FormText::fontOfSize;
using FormText::setTextColour;

constexpr int bodyPixels = 13;
constexpr int captionPixels = 11;

QLabel* plainLabel(const QString& text, const QString& name, int pixels)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fontOfSize(pixels));
    return label;
}

QWidget* cardRow(QLayout* layout)
{
    auto* row = new QWidget;
    layout->setContentsMargins(12, 6, 12, 6);
    row->setLayout(layout);
    return row;
}

} // namespace

QString AgentHandoffSection::starterPrompt(const QString& appName)
{
    return QStringLiteral("Use the connected %1 MCP server. Discover its tools and read app_status first.\n"
                          "Explain what I can do, then ask what I would like to change. Keep this first request "
                          "read-only.\n"
                          "If it is not connected, ask me to open %1 Settings > General and use Connect via MCP.\n"
                          "Do not run shell commands or read the app's private storage to discover its capabilities.")
        .arg(appName);
}

AgentHandoffSection::AgentHandoffSection(Setup setup, QWidget* parent)
    : QWidget(parent)
    , setup_(std::move(setup))
{
    setObjectName(QStringLiteral("ai-connections"));
    if (!setup_.pasteboard)
        setup_.pasteboard = &Pasteboard::system();
    if (!setup_.workspace)
        setup_.workspace = &Workspace::system();

    heading_ = plainLabel(heading, QStringLiteral("ai-connections-heading"), bodyPixels);
    heading_->setFont(fontOfSize(bodyPixels, QFont::DemiBold));

    auto* connectRow = new QHBoxLayout;
    connectRow->addWidget(plainLabel(QStringLiteral("Connect via MCP"), QString(), bodyPixels), 0, Qt::AlignVCenter);
    connectRow->addStretch(1);
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("agent-choice"));
    picker_->setAccessibleName(QStringLiteral("Agent"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (LocalAgent agent : LocalAgents::all)
        picker_->addItem(LocalAgents::displayName(agent));
    connectRow->addWidget(picker_, 0, Qt::AlignVCenter);
    connect_ = new QPushButton(QStringLiteral("Connect"));
    connect_->setObjectName(QStringLiteral("open-agent"));
    connectRow->addWidget(connect_, 0, Qt::AlignVCenter);

    auto* accessRow = new QHBoxLayout;
    access_ = new QCheckBox(QStringLiteral("Allow MCP control"));
    access_->setObjectName(QStringLiteral("agent-access"));
    access_->setFont(fontOfSize(bodyPixels));
    accessRow->addWidget(access_);
    accessRow->addStretch(1);

    // "Manual setup": a disclosure, closed at first.
    disclosure_ = new QToolButton;
    disclosure_->setObjectName(QStringLiteral("manual-setup"));
    disclosure_->setText(QStringLiteral("Manual setup"));
    disclosure_->setCheckable(true);
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);

    manual_ = new QWidget;
    manual_->setObjectName(QStringLiteral("manual-setup-content"));
    auto* manualLayout = new QVBoxLayout(manual_);
    manualLayout->setContentsMargins(16, 0, 0, 0);
    auto* transport = new QHBoxLayout;
    transport->addWidget(plainLabel(QStringLiteral("Transport"), QString(), bodyPixels));
    transport->addStretch(1);
    auto* transportValue = plainLabel(QStringLiteral("STDIO"), QStringLiteral("mcp-transport"), bodyPixels);
    transportValue->setWordWrap(false);
    transport->addWidget(transportValue);
    manualLayout->addLayout(transport);
    auto* command = plainLabel(QString::fromStdString(AgentHandoff::serverExecutable(setup_.executable).string()),
                               QStringLiteral("mcp-command"), captionPixels);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(captionPixels);
    command->setFont(mono);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    manualLayout->addWidget(command);
    auto* copyRow = new QHBoxLayout;
    copyConfiguration_ = new QPushButton(QStringLiteral("Copy configuration"));
    copyConfiguration_->setObjectName(QStringLiteral("mcp-copy-config"));
    copyPrompt_ = new QPushButton(QStringLiteral("Copy starter prompt"));
    copyPrompt_->setObjectName(QStringLiteral("mcp-copy-prompt"));
    copyRow->addWidget(copyConfiguration_);
    copyRow->addWidget(copyPrompt_);
    copyRow->addStretch(1);
    manualLayout->addLayout(copyRow);
    note_ = plainLabel(note, QStringLiteral("mcp-note"), captionPixels);
    manualLayout->addWidget(note_);
    manual_->setVisible(false);

    auto* manualRow = new QVBoxLayout;
    manualRow->addWidget(disclosure_, 0, Qt::AlignLeft);
    manualRow->addWidget(manual_);

    auto* card = new FormCard;
    card->addRow(cardRow(connectRow));
    HiddenBuddy::attach(picker_);
    card->addRow(cardRow(accessRow));
    card->addRow(cardRow(manualRow));

    feedbackLine_ = plainLabel(QString(), QStringLiteral("agent-handoff-status"), captionPixels);
    feedbackLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLine_ = plainLabel(QString(), QStringLiteral("agent-connection-error"), captionPixels);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(heading_);
    layout->addWidget(card);
    layout->addWidget(feedbackLine_);
    layout->addWidget(errorLine_);

    connect(connect_, &QPushButton::clicked, this, &AgentHandoffSection::connectAgent);
    connect(copyConfiguration_, &QPushButton::clicked, this, &AgentHandoffSection::copyConfiguration);
    connect(copyPrompt_, &QPushButton::clicked, this, &AgentHandoffSection::copyStarterPrompt);
    // A click, a key or an assistive client's toggle: each is the user's change.
    connect(access_, &QCheckBox::toggled, this, &AgentHandoffSection::accessToggled);
    connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
        disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        manual_->setVisible(open);
    });

    applyColours();
    refresh();
}

AgentHandoffSection::~AgentHandoffSection() = default;

void AgentHandoffSection::setAccessEnabled(bool enabled)
{
    enabled_ = enabled;
    refresh();
}

void AgentHandoffSection::setConnectionError(const std::optional<QString>& error)
{
    error_ = error;
    refresh();
}

LocalAgent AgentHandoffSection::agent() const
{
    return LocalAgents::fromDisplayName(picker_->currentText()).value_or(LocalAgent::codex);
}

void AgentHandoffSection::connectAgent()
{
    try {
        setFeedback(AgentHandoff::connect(agent(), setup_.appName, setup_.executable, setup_.directory,
                                          *setup_.pasteboard, *setup_.workspace));
    } catch (const std::exception& failure) {
        setFeedback(QString::fromStdString(failure.what()));
    }
}

void AgentHandoffSection::copyConfiguration()
{
    try {
        AgentHandoff::copy(AgentHandoff::configuration(setup_.executable), *setup_.pasteboard);
        setFeedback(configurationCopied);
    } catch (const std::exception& failure) {
        setFeedback(QString::fromStdString(failure.what()));
    }
}

void AgentHandoffSection::copyStarterPrompt()
{
    try {
        AgentHandoff::copy(starterPrompt(setup_.appName), *setup_.pasteboard);
        setFeedback(promptCopied);
    } catch (const std::exception& failure) {
        setFeedback(QString::fromStdString(failure.what()));
    }
}

void AgentHandoffSection::setFeedback(const QString& text)
{
    feedback_ = text;
    refresh();
}

void AgentHandoffSection::refresh()
{
    {
        const QSignalBlocker quiet(access_);
        access_->setChecked(enabled_);
    }
    const bool actionsAllowed = enabled_ && !error_;
    connect_->setEnabled(actionsAllowed);
    copyConfiguration_->setEnabled(actionsAllowed);
    copyPrompt_->setEnabled(actionsAllowed);
    feedbackLine_->setText(feedback_.value_or(QString()));
    feedbackLine_->setVisible(feedback_.has_value());
    errorLine_->setText(error_.value_or(QString()));
    errorLine_->setVisible(error_.has_value());
}

void AgentHandoffSection::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void AgentHandoffSection::applyColours()
{
    setTextColour(heading_, MakerPalette::ink.resolved(this));
    setTextColour(note_, MakerPalette::muted.resolved(this));
    setTextColour(feedbackLine_, MakerPalette::muted.resolved(this));
    setTextColour(errorLine_, SystemColours::red.resolved(this));
}
