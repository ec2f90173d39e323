#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class AgentWindowRequests;

// Turns the agent control's window requests into window actions. It lives with
// the library window's content: made with it, gone with it, and deaf while that
// window is closed, so no request is served then.
//
// "library" and "reader" open the window or bring it forward without activating
// the application; "close-reader" closes the reader without pausing (the agent
// control pauses before it asks); "settings" activates the application, then
// opens Settings. Anything else, and any object that is not a string, does
// nothing.
class AgentWindowCommands : public QObject {
    Q_OBJECT

public:
    // The window actions the requests use.
    struct Actions {
        // Opens the window with this identifier, or brings it forward, without
        // activating the application.
        std::function<void(const QString& identifier)> openWindow;
        // Closes the window with this identifier when it is open.
        std::function<void(const QString& identifier)> dismissWindow;
        // Opens the Settings window, or brings it forward.
        std::function<void()> openSettings;
    };

    // Serves `requests` for as long as `content` is shown; owned by `content`.
    AgentWindowCommands(AgentWindowRequests& requests, Actions actions, QWidget* content);
    ~AgentWindowCommands() override;

private:
    void handle(const QVariant& object);

    Actions actions_;
    QPointer<QWidget> content_;
};
