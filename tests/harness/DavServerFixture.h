#pragma once

#include "ApacheDavServer.h"
#include "SyncCredentials.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>

// A WebDAV server of the test's own (Apache unless told), the address of one
// collection on it (not yet made), and the server's user written as a
// credentials file in a fresh folder. Skips the test, saying why, where that
// server is not installed.
class DavServerFixture : public ::testing::Test {
protected:
    explicit DavServerFixture(QString collectionName, DavServer::Kind kind = DavServer::Kind::apache)
        : owned_(DavServer::make(kind))
        , server(*owned_)
        , collectionName_(std::move(collectionName))
    {
    }

    void SetUp() override
    {
        if (const QString missing = server.missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(directory.isValid());
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        collection = server.collection(collectionName_);
        credentialsFile = std::filesystem::path(directory.path().toStdString()) / "sync-credentials";
        credentials.write(credentialsFile);
    }

    // Whether a derived SetUp should go on after this one.
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

private:
    std::unique_ptr<DavServer> owned_;

protected:
    QTemporaryDir directory;
    DavServer& server;
    QUrl collection;
    SyncCredentials credentials{DavServer::user, DavServer::password};
    std::filesystem::path credentialsFile;

private:
    QString collectionName_;
};
