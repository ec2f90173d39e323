// The agent control's window requests: which objects are requests, what each word
// does to the windows of the running shell, and that nothing is served while the
// library window is closed.
#include "AgentWindowCommands.h"
#include "AgentWindowRequests.h"
#include "AppFixture.h"
#include "ApplicationActivation.h"
#include "CountingActivation.h"
#include "LibraryWindow.h"
#include "ReaderWindow.h"
#include "SettingsWindow.h"

#include <QByteArray>
#include <QVariant>

#include <string>

namespace {

// What a request asked of the window actions and of the activation, in order.
class RecordingCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationActivation::install(&activation);
        content.show();
        AgentWindowCommands::Actions actions;
        actions.openWindow = [this](const QString& identifier) { calls << QStringLiteral("open ") + identifier; };
        actions.dismissWindow = [this](const QString& identifier) { calls << QStringLiteral("dismiss ") + identifier; };
        actions.openSettings = [this] {
            calls << QStringLiteral("settings after %1 activation").arg(activation.count());
        };
        new AgentWindowCommands(requests, std::move(actions), &content);
    }
    void TearDown() override { ApplicationActivation::install(nullptr); }

    CountingActivation activation;
    AgentWindowRequests requests;
    QWidget content;
    QStringList calls;
};

struct RequestCase {
    const char* name;
    QVariant object;
    QStringList calls;
};

void PrintTo(const RequestCase& c, std::ostream* out)
{
    *out << c.name;
}

class AgentWindowRequestObjects : public RecordingCommands, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(AgentWindowRequestObjects, OnlyTheFourWordsAsTextDoAnything)
{
    const RequestCase& c = GetParam();
    requests.post(c.object);
    // Served before post() returned.
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(activation.count(), c.calls.count(QStringLiteral("settings after 1 activation")));

    // Nothing while the content is hidden, as when the library window is closed.
    calls.clear();
    content.hide();
    requests.post(c.object);
    EXPECT_TRUE(calls.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AgentWindowRequestObjects,
    ::testing::Values(
        RequestCase{"Library", QVariant(QStringLiteral("library")), {QStringLiteral("open library")}},
        RequestCase{"Reader", QVariant(QStringLiteral("reader")), {QStringLiteral("open reader")}},
        RequestCase{"CloseReader", QVariant(QStringLiteral("close-reader")), {QStringLiteral("dismiss reader")}},
        RequestCase{"Settings", QVariant(QStringLiteral("settings")), {QStringLiteral("settings after 1 activation")}},
        RequestCase{"CapitalisedWord", QVariant(QStringLiteral("Library")), {}},
        RequestCase{"EmptyText", QVariant(QString()), {}},
        RequestCase{"WordWithSpace", QVariant(QStringLiteral("reader ")), {}}, RequestCase{"Integer", QVariant(42), {}},
        RequestCase{"BytesOfAWord", QVariant(QByteArray("settings")), {}},
        RequestCase{"ListOfAWord", QVariant(QStringList{QStringLiteral("reader")}), {}},
        RequestCase{"NoObject", QVariant(), {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AgentWindowRequestsChannel, IsOneForTheApplicationAndNamedAsAgentsExpect)
{
    EXPECT_EQ(&AgentWindowRequests::shared(), &AgentWindowRequests::shared());
    EXPECT_EQ(AgentWindowRequests::name, QStringLiteral("qly.agent.window"));
}

// The same requests in the running shell, through the application's channel.
class AgentWindowRequestsInTheShell : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ApplicationActivation::install(&activation);
    }
    void TearDown() override
    {
        ApplicationActivation::install(nullptr);
        AppFixture::TearDown();
    }

    static void post(const QVariant& object) { AgentWindowRequests::shared().post(object); }

    CountingActivation activation;
};

TEST_F(AgentWindowRequestsInTheShell, EachWordActsOnItsWindow)
{
    QuilloryApp& app = launch();

    post(AgentWindowRequests::reader);
    QPointer<ReaderWindow> reader = app.readerWindow();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(visibleWindows(), (QStringList{QStringLiteral("library"), QStringLiteral("reader")}));
    // Shown with the desktop's request not to take the focus.
    EXPECT_TRUE(reader->testAttribute(Qt::WA_ShowWithoutActivating));

    // Asked again while the library is in front: the same reader comes forward,
    // and the library keeps the focus.
    app.libraryWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.libraryWindow(), 30000));
    post(AgentWindowRequests::reader);
    EXPECT_EQ(app.readerWindow(), reader.data());
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeWindow(), app.libraryWindow());

    reader->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(reader, 30000));
    post(AgentWindowRequests::library);
    EXPECT_EQ(visibleWindows(), (QStringList{QStringLiteral("library"), QStringLiteral("reader")}));
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeWindow(), reader.data());
    EXPECT_EQ(activation.count(), 0);

    post(AgentWindowRequests::closeReader);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.isNull(); }, 30000));
    EXPECT_EQ(visibleWindows(), QStringList{QStringLiteral("library")});

    post(AgentWindowRequests::settings);
    EXPECT_EQ(activation.count(), 1);
    ASSERT_NE(app.settingsWindow(), nullptr);
    EXPECT_EQ(visibleWindows(), (QStringList{QStringLiteral("library"), QStringLiteral("settings")}));
    post(AgentWindowRequests::settings);
    EXPECT_EQ(activation.count(), 2);
    EXPECT_EQ(visibleWindows(), (QStringList{QStringLiteral("library"), QStringLiteral("settings")}));
}

TEST_F(AgentWindowRequestsInTheShell, UnknownRequestsChangeNothing)
{
    QuilloryApp& app = launch();
    app.openReader();
    const QStringList before = visibleWindows();
    for (const QVariant& object : {QVariant(QStringLiteral("Library")), QVariant(QString()), QVariant(7),
                                   QVariant(QByteArray("reader")), QVariant(QStringLiteral("close")), QVariant()})
        post(object);
    QTest::qWait(0);
    EXPECT_EQ(visibleWindows(), before);
    EXPECT_EQ(activation.count(), 0);
}

TEST_F(AgentWindowRequestsInTheShell, NothingIsServedWhileTheLibraryWindowIsClosed)
{
    QuilloryApp& app = launch();
    app.openReader();
    QPointer<LibraryWindow> library = app.libraryWindow();

    // Closed but not yet deleted, then gone.
    library->close();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "closing" : "closed");
        for (const QString& word : {AgentWindowRequests::library, AgentWindowRequests::reader,
                                    AgentWindowRequests::closeReader, AgentWindowRequests::settings})
            post(word);
        EXPECT_EQ(visibleWindows(), QStringList{QStringLiteral("reader")});
        EXPECT_EQ(app.settingsWindow(), nullptr);
        EXPECT_EQ(activation.count(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return library.isNull(); }, 30000));
    }

    // Shown again, the library window serves again.
    app.showLibrary();
    post(AgentWindowRequests::closeReader);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.readerWindow() == nullptr; }, 30000));
}

} // namespace
