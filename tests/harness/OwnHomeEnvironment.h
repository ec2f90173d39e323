#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

// The environment for starting the application in a home folder of its own: its
// data, preferences and runtime folders (where the running copy's lock lives)
// all under `home`, on the offscreen platform. None when the runtime folder
// cannot be made.
inline std::optional<QProcessEnvironment> ownHomeEnvironment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    const QString runtime = home + QStringLiteral("/run");
    if (!QDir().mkpath(runtime))
        return std::nullopt;
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// A test that starts the application in a fresh home of its own.
class OwnHomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        const auto own = ownHomeEnvironment(home.path());
        ASSERT_TRUE(own);
        environment = *own;
    }

    QTemporaryDir home;
    QProcessEnvironment environment;
};
