#include "AgentTestFixture.h"

#include <QFile>
#include <QTest>

#include <fstream>

namespace fs = std::filesystem;

void AgentControlFixture::SetUp()
{
    ASSERT_TRUE(root.isValid());
    const fs::path base = root.path().toStdString();
    defaults = std::make_unique<Defaults>(root.filePath(QStringLiteral("defaults.json")));
    storage = ScriptContainer::open(base / "library.store");
    session = std::make_unique<Session>();
    shortcuts = std::make_unique<ShortcutSettings>(*defaults);
    updates = std::make_unique<AppUpdater>();
    control = std::make_unique<QuilloryAgentControl>(*session, *storage, *shortcuts, *updates, *defaults);
    control->setDirectoryForTesting(base / "Quillory" / "AgentControl");
}

void AgentControlFixture::TearDown()
{
    control.reset();
    updates.reset();
    shortcuts.reset();
    session.reset();
    storage.reset();
}

std::string AgentControlFixture::requestBytes(const std::vector<std::string>& words,
                                              std::optional<std::string> token) const
{
    return encode(AgentRequest{token.value_or(control->token()), words}).value();
}

std::string AgentControlFixture::place(const std::string& bytes, const std::string& uuid)
{
    EXPECT_FALSE(AgentFiles::writeAtomically(folder() / (uuid + ".request"), bytes));
    return uuid + ".response";
}

std::optional<AgentResponse> AgentControlFixture::awaitResponse(const std::string& responseName) const
{
    const fs::path file = folder() / responseName;
    if (!QTest::qWaitFor([&] { return fs::exists(file); }, generousMs))
        return std::nullopt;
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeResponse(in.readAll().toStdString());
}

std::optional<AgentResponse> AgentControlFixture::ask(const std::vector<std::string>& words)
{
    return awaitResponse(place(requestBytes(words), AgentFiles::randomUuidText()));
}
