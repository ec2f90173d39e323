#pragma once

// Bringing the application forward when something outside the user's own clicks
// asks for it (an agent opening Settings, a user-initiated update check). The
// desktop has no application-wide activation: the application comes forward by
// raising and activating one of its windows.
class ApplicationActivation {
public:
    virtual ~ApplicationActivation();

    virtual void activate() = 0;

    // The process's activation: the desktop's, or the one a test installed.
    static ApplicationActivation& current();
    // Tests install a double here; null restores the desktop's. The caller keeps
    // ownership and uninstalls it before it goes away.
    static void install(ApplicationActivation* activation);
};

// Activates the window that has the focus, else the first visible normal window,
// bringing it back from the minimised state.
class DesktopActivation final : public ApplicationActivation {
public:
    void activate() override;
};
