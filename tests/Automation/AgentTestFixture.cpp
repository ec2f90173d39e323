#include "AgentTestFixture.h"

#include "AgentWindowRequests.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <clocale>
#include <cstdlib>
#include <set>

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

void CommandTable::SetUp()
{
    AgentControlFixture::SetUp();
    connectCommands();
    QObject::connect(&AgentWindowRequests::shared(), &AgentWindowRequests::posted, &windows,
                     [this](const QVariant& object) {
                         if (object.toString() == AgentWindowRequests::reader)
                             session->setOpened(true);
                         else if (object.toString() == AgentWindowRequests::closeReader)
                             session->setOpened(false);
                     });
    add(idA, "Intro/Outro", "one two three four", -1);
    add(idB, "Pinned", "alpha beta", 5)->setPinned(true);
    add(idC, "Unordered", "", std::nullopt);
    add(idD, "Old", "x", 1)->setArchived(true);
    add(idE, "Gone", "gone soon", -3)->setDeletedAt(100.0);
    add(idF, "Second", "a b", 1);
    context().save();
}

void CommandTable::TearDown()
{
    interpreter.reset();
    AgentControlFixture::TearDown();
    updateEnvironment.reset();
}

void CommandTable::connectCommands()
{
    interpreter.reset();
    if (!control) {
        control = std::make_unique<QuilloryAgentControl>(*session, *storage, *shortcuts, *updates, *defaults);
        control->setDirectoryForTesting(fs::path(root.path().toStdString()) / "Quillory" / "AgentControl");
    }
    interpreter = std::make_unique<AgentCommandInterpreter>(*session, context(), *shortcuts, *updates, *defaults,
                                                            *control, saver);
}

void CommandTable::useScriptedUpdates(const UpdatesTest::ScriptedState& state)
{
    interpreter.reset();
    control.reset();
    updates.reset();
    updateEnvironment = std::make_unique<UpdatesTest::Environment>();
    updates = UpdatesTest::makeScriptedService(*updateEnvironment, state, updateDriver);
    connectCommands();
}

void CommandTable::reopenStore()
{
    interpreter.reset();
    control.reset();
    const fs::path file = storage->file();
    storage.reset();
    storage = ScriptContainer::open(file);
    connectCommands();
}

Script* CommandTable::add(const std::string& id, const char* title, const char* body, std::optional<qint64> order)
{
    auto script = std::make_unique<Script>(QString::fromUtf8(title), QString::fromUtf8(body));
    script->setId(QUuid::fromString(QString::fromStdString(id)));
    script->setModified(1000);
    script->setCreated(900);
    script->setManualOrder(order);
    return context().insert(std::move(script));
}

Script* CommandTable::script(const std::string& id)
{
    const QUuid uuid = QUuid::fromString(QString::fromStdString(id));
    for (Script* s : context().fetch()) {
        if (s->id() == uuid)
            return s;
    }
    return nullptr;
}

Script* CommandTable::added()
{
    const std::set<std::string> known{idA, idB, idC, idD, idE, idF};
    Script* found = nullptr;
    for (Script* s : context().fetch()) {
        if (!known.contains(s->id().toString(QUuid::WithoutBraces).toUpper().toStdString())) {
            if (found)
                return nullptr;
            found = s;
        }
    }
    return found;
}

void CommandTable::openReader()
{
    session->prepare(*script(idA));
    session->setOpened(true);
}

Snapshot CommandTable::snapshot()
{
    Snapshot shot;
    for (const Script* s : context().fetch())
        shot.records.push_back({s->id(), s->title(), s->body(), s->modified(), s->created(), s->manualOrder(),
                                s->pinned(), s->archived(), s->deletedAt()});
    shot.pending = context().hasChanges();
    shot.title = session->title();
    shot.opened = session->opened();
    shot.running = session->rehearsal().running();
    shot.finished = session->rehearsal().finished();
    shot.progress = session->rehearsal().progress();
    shot.bindings = shortcuts->bindings();
    shot.shortcutError = shortcuts->error();
    shot.sort = defaults->stringValue(QStringLiteral("library.sort"));
    shot.storedBindings = defaults->dataValue(ShortcutSettings::storageKey);
    shot.settings = interpreter->execute({"settings", "get"}).output;
    shot.updates = interpreter->execute({"updates", "status"}).output;
    if (updateEnvironment) {
        shot.activations = updateEnvironment->activations();
        shot.updateEvents = updateDriver->events;
    }
    return shot;
}

bool useGermanLocale()
{
    static QTemporaryDir folder;
    static const bool made = [] {
        const QString target = folder.filePath(QStringLiteral("de_DE.UTF-8"));
        const int status = QProcess::execute(
            QStringLiteral("localedef"),
            {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"), target});
        qputenv("LOCPATH", folder.path().toLocal8Bit());
        return status == 0 || QFileInfo::exists(target);
    }();
    return made && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::strtod("20,5", nullptr) == 20.5;
}
