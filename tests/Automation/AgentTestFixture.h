#pragma once

// The agent control over a store, user defaults and an agent-control folder of
// its own, with a client's side: writing request files and waiting for replies.
#include "AgentCommandInterpreter.h"
#include "AgentFiles.h"
#include "AgentRecords.h"
#include "AppUpdater.h"
#include "ContextSaver.h"
#include "Defaults.h"
#include "ManualContextSaver.h"
#include "QuilloryAgentControl.h"
#include "Script.h"
#include "ScriptContext.h"
#include "ScriptedUpdateDriver.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AgentControlFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path folder() const { return control->directory(); }

    // The request file for `words`, with this launch's token unless one is given.
    std::string requestBytes(const std::vector<std::string>& words,
                             std::optional<std::string> token = std::nullopt) const;
    // Writes `bytes` under "<uuid>.request" as a client does and returns the name
    // the reply will have.
    std::string place(const std::string& bytes, const std::string& uuid);
    // The reply written for `responseName`, once it is there; none after a long wait.
    std::optional<AgentResponse> awaitResponse(const std::string& responseName) const;
    // A whole exchange.
    std::optional<AgentResponse> ask(const std::vector<std::string>& words);

    QTemporaryDir root;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<ScriptContainer> storage;
    std::unique_ptr<Session> session;
    std::unique_ptr<ShortcutSettings> shortcuts;
    std::unique_ptr<AppUpdater> updates;
    std::unique_ptr<QuilloryAgentControl> control;

    static constexpr int generousMs = 20'000;
};

// The library every command-table case starts from, in the store's order.
inline const std::string idA = "AAAAAAAA-0000-4000-8000-000000000001"; // "Intro/Outro", order -1
inline const std::string idB = "BBBBBBBB-0000-4000-8000-000000000002"; // pinned, order 5
inline const std::string idC = "CCCCCCCC-0000-4000-8000-000000000003"; // empty body, no order
inline const std::string idD = "DDDDDDDD-0000-4000-8000-000000000004"; // archived, order 1
inline const std::string idE = "EEEEEEEE-0000-4000-8000-000000000005"; // Recently Deleted, order -3
inline const std::string idF = "FFFFFFFF-0000-4000-8000-000000000006"; // order 1

// Everything a command may change, to compare before and after.
struct Snapshot {
    struct Record {
        QUuid id;
        QString title;
        QString body;
        double modified = 0;
        std::optional<double> created;
        std::optional<qint64> order;
        bool pinned = false;
        bool archived = false;
        std::optional<double> deletedAt;
        friend bool operator==(const Record&, const Record&) = default;
    };
    std::vector<Record> records;
    bool pending = false;
    QString title;
    bool opened = false;
    bool running = false;
    bool finished = false;
    double progress = 0;
    ShortcutSettings::Bindings bindings;
    std::optional<QString> shortcutError;
    std::optional<QString> sort;
    std::optional<QByteArray> storedBindings;
    // The whole "settings get" and "updates status" replies.
    std::string settings;
    std::string updates;
    // With a scripted updater: how often the application came forward, and what
    // its driver was told.
    int activations = 0;
    QStringList updateEvents;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The command table over the library above, saving through a saver that can be
// made to fail, with the shell's part played by the fixture: the reader window
// opens and closes at once.
class CommandTable : public AgentControlFixture {
public:
    void SetUp() override;
    void TearDown() override;

    ScriptContext& context() { return storage->mainContext(); }
    Script* add(const std::string& id, const char* title, const char* body, std::optional<qint64> order);
    Script* script(const std::string& id);
    // The script no fixture id names, when exactly one is there.
    Script* added();
    // Reading "Intro/Outro" in an open reader window.
    void openReader();
    Snapshot snapshot();

    // From now on the commands reach an updater with a signing key whose driver
    // is a scripted one in `state`.
    void useScriptedUpdates(const UpdatesTest::ScriptedState& state);
    // Closes the store and opens its file again: the scripts it holds are
    // those last saved.
    void reopenStore();

    std::unique_ptr<AgentCommandInterpreter> interpreter;
    ManualContextSaver saver;
    QObject windows;
    // Outlives the scripted updater.
    std::unique_ptr<UpdatesTest::Environment> updateEnvironment;
    UpdatesTest::ScriptedUpdateDriver* updateDriver = nullptr;

private:
    // The interpreter, and the control when there is none, over the fixture's
    // current store and updater.
    void connectCommands();
};

// Switches the C library to a German numeric locale, where "20,5" is a number,
// built from the system's locale sources into a folder of the test's own. False
// when that cannot be done.
bool useGermanLocale();
