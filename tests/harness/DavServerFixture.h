#pragma once

#include "ApacheDavServer.h"
#include "SyncCredentials.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

// A WebDAV server of the test's own, the address of one collection on it (not
// yet made), and the server's user written as a credentials file in a fresh
// folder. Skips the test where apache2 is not installed.
class DavServerFixture : public ::testing::Test {
protected:
    explicit DavServerFixture(QString collectionName)
        : collectionName_(std::move(collectionName))
    {
    }

    void SetUp() override
    {
        if (!ApacheDavServer::isInstalled())
            GTEST_SKIP() << "apache2 with mod_dav_fs is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(directory.isValid());
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        collection = server.collection(collectionName_);
        credentialsFile = std::filesystem::path(directory.path().toStdString()) / "sync-credentials";
        credentials.write(credentialsFile);
    }

    // Whether a derived SetUp should go on after this one.
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

    QTemporaryDir directory;
    ApacheDavServer server;
    QUrl collection;
    SyncCredentials credentials{ApacheDavServer::user, ApacheDavServer::password};
    std::filesystem::path credentialsFile;

private:
    QString collectionName_;
};
