// A test-only program: one computer's side of the sync, driven from the command
// line, so tests can run two computers as two processes and end one with kill -9
// at a chosen point of a pass.
//
//   sync_driver ROOT LOCATION COMMAND...
//
// ROOT holds library.store and the sync folder; LOCATION is the folder database.
// Commands run in order:
//   enable | disable | pass | recover
//   add TITLE BODY | edit TITLE BODY | trash TITLE
//   kill-at PHASE N      the next passes end the process with SIGKILL at the Nth
//                        time they reach PHASE (planSaved, manifestStaged,
//                        recordSaved, storeSaved, checkpointWriting)
//   random SEED ROUNDS LOG   ROUNDS rounds of random edits (each appends a new
//                        word, logged to LOG) and a pass
//   dump                 prints the state and the library as one JSON line
#include "FolderCloudDatabase.h"
#include "ManualSyncTimer.h"
#include "RandomEdits.h"
#include "Script.h"
#include "ScriptCloudSync.h"
#include "ScriptContext.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <map>
#include <random>

namespace {

using Phase = ScriptCloudSync::Phase;

std::optional<Phase> phaseNamed(const QString& name)
{
    static const std::map<QString, Phase> phases{{QStringLiteral("planSaved"), Phase::planSaved},
                                                 {QStringLiteral("manifestStaged"), Phase::manifestStaged},
                                                 {QStringLiteral("recordSaved"), Phase::recordSaved},
                                                 {QStringLiteral("storeSaved"), Phase::storeSaved},
                                                 {QStringLiteral("checkpointWriting"), Phase::checkpointWriting}};
    auto found = phases.find(name);
    return found == phases.end() ? std::nullopt : std::optional(found->second);
}

Script* find(ScriptContext& context, const QString& title)
{
    for (Script* script : context.fetch()) {
        if (script->title() == title)
            return script;
    }
    return nullptr;
}

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "sync_driver: %s\n", why.toLocal8Bit().constData());
    std::exit(2);
}

void waitFor(const SyncTaskHandle& handle)
{
    // Generous: a folder database on a busy machine; the tests that run this
    // program have their own limits.
    if (!QTest::qWaitFor([&] { return handle.isFinished(); }, 120000))
        fail(QStringLiteral("a sync task did not finish"));
}

void dump(ScriptCloudSync& sync, ScriptContext& context)
{
    QJsonArray scripts;
    for (Script* script : context.fetch()) {
        scripts.append(QJsonObject{{QStringLiteral("id"), script->id().toString(QUuid::WithoutBraces)},
                                   {QStringLiteral("title"), script->title()},
                                   {QStringLiteral("body"), script->body()},
                                   {QStringLiteral("deleted"), script->deletedAt().has_value()}});
    }
    QJsonObject state{{QStringLiteral("status"), sync.status()},
                      {QStringLiteral("enabled"), sync.enabled()},
                      {QStringLiteral("recoveryNeeded"), sync.recoveryNeeded()},
                      {QStringLiteral("checkpointReadable"), sync.checkpointReadable()},
                      {QStringLiteral("scripts"), scripts}};
    std::printf("%s\n", QJsonDocument(state).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        fail(QStringLiteral("usage: sync_driver ROOT LOCATION COMMAND..."));
    const std::filesystem::path root = QFile::encodeName(arguments.at(1)).toStdString();
    const std::filesystem::path location = QFile::encodeName(arguments.at(2)).toStdString();
    std::filesystem::create_directories(root);

    auto store = ScriptContainer::open(root / "library.store");
    ScriptContext& context = store->mainContext();
    ScriptCloudSync::Environment environment;
    environment.folder = root / "ScriptSync";
    environment.hasCloudEntitlement = [] { return true; };
    environment.openCloud = [location] { return std::make_unique<FolderCloudDatabase>(location); };
    environment.isApplicationActive = [] { return true; };
    environment.timer = std::make_shared<ManualSyncTimer>();
    ScriptCloudSync sync(*store, environment);

    std::optional<Phase> killPhase;
    int killAfter = 0;
    sync.setPhaseHook([&](Phase phase) {
        if (killPhase && phase == *killPhase && --killAfter == 0)
            std::raise(SIGKILL);
    });

    for (int at = 3; at < arguments.size(); ++at) {
        const QString command = arguments.at(at);
        auto next = [&]() -> QString {
            if (++at >= arguments.size())
                fail(command + QStringLiteral(" needs more arguments"));
            return arguments.at(at);
        };
        if (command == QLatin1String("enable") || command == QLatin1String("disable")) {
            waitFor(sync.setEnabled(command == QLatin1String("enable")));
        } else if (command == QLatin1String("pass")) {
            waitFor(sync.syncNow());
        } else if (command == QLatin1String("recover")) {
            sync.recoverInterruptedMerge();
        } else if (command == QLatin1String("add")) {
            const QString title = next();
            context.insert(std::make_unique<Script>(title, next()));
            context.save();
        } else if (command == QLatin1String("edit")) {
            Script* script = find(context, next());
            const QString body = next();
            if (!script)
                fail(QStringLiteral("no such script"));
            script->setBody(body);
            script->setModified(Script::now());
            context.save();
        } else if (command == QLatin1String("trash")) {
            Script* script = find(context, next());
            if (!script)
                fail(QStringLiteral("no such script"));
            script->setDeletedAt(Script::now());
            context.save();
        } else if (command == QLatin1String("kill-at")) {
            killPhase = phaseNamed(next());
            killAfter = next().toInt();
            if (!killPhase || killAfter < 1)
                fail(QStringLiteral("kill-at PHASE N"));
        } else if (command == QLatin1String("random")) {
            const QString tag = next();
            const int rounds = next().toInt();
            QFile log(next());
            if (!log.open(QIODevice::Append))
                fail(QStringLiteral("the log cannot be written"));
            std::mt19937 random(qHash(tag));
            int counter = 0;
            for (int round = 0; round < rounds; ++round) {
                const QStringList words = RandomEdits::apply(context, random, tag, counter);
                context.save();
                log.write((words.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
                log.flush();
                waitFor(sync.syncNow());
            }
        } else if (command == QLatin1String("dump")) {
            dump(sync, context);
        } else {
            fail(QStringLiteral("unknown command ") + command);
        }
    }
    return 0;
}
