#include "AgentWindowCommands.h"

#include "AgentWindowRequests.h"
#include "ApplicationActivation.h"

AgentWindowCommands::AgentWindowCommands(AgentWindowRequests& requests, Actions actions, QWidget* content)
    : QObject(content)
    , actions_(std::move(actions))
    , content_(content)
{
    // Direct: the request is served within the agent command that posted it.
    connect(&requests, &AgentWindowRequests::posted, this, &AgentWindowCommands::handle, Qt::DirectConnection);
}

AgentWindowCommands::~AgentWindowCommands() = default;

void AgentWindowCommands::handle(const QVariant& object)
{
    // A closed library window waits for its deferred deletion; it serves nothing.
    const QWidget* content = content_.data();
    if (content == nullptr || !content->isVisible())
        return;
    // Only a string object is a request; a byte array or a number that would
    // convert to one is not.
    if (object.metaType() != QMetaType::fromType<QString>())
        return;
    const QString word = object.toString();
    if (word == AgentWindowRequests::library || word == AgentWindowRequests::reader) {
        actions_.openWindow(word);
    } else if (word == AgentWindowRequests::closeReader) {
        actions_.dismissWindow(AgentWindowRequests::reader);
    } else if (word == AgentWindowRequests::settings) {
        ApplicationActivation::current().activate();
        actions_.openSettings();
    }
}
