#pragma once

#include <QString>

#include <optional>

// How a staged update takes the application's place.
struct UpdateInstallPlan {
    // The application folder being replaced.
    QString bundlePath;
    // The checked, unpacked new bundle, inside `stagingFolder`.
    QString stagedBundle;
    // The owner-only folder beside the application that holds the download; it
    // receives the old bundle during the swap and is removed afterwards.
    QString stagingFolder;
    // The new bundle's program, relative to the bundle.
    QString executable;
    // Start the new version once it is in place.
    bool relaunch = false;
};

// Replaces the application folder with a staged update, as the last thing the
// application does after it quit normally (library saved, one-copy lock
// released). No privileges are asked for: the folders must be this user's to
// change, as the updater checked when it started.
namespace UpdateInstaller {

// Two renames swap the folders (the first undone when the second fails), the
// staging folder and the old bundle in it are removed, and the new program is
// started detached when asked. Returns an error sentence, empty on success.
QString install(const UpdateInstallPlan& plan);

// Starts `program` in a session of its own with its standard streams on
// /dev/null and this process's environment, and does not wait for it.
QString launchDetached(const QString& program);

// The plan to carry out when the run ends; a later schedule replaces an earlier
// one (whose staging folder the caller removes).
void schedule(UpdateInstallPlan plan);
void unschedule();
std::optional<UpdateInstallPlan> scheduled();

// Carries out the scheduled plan, if any, once. Returns an error sentence, empty
// when nothing was scheduled or the install succeeded.
QString installScheduled();

} // namespace UpdateInstaller
