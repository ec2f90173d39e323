#include "AgentCommandInterpreter.h"

#include "AgentJson.h"
#include "AgentNumber.h"
#include "AgentWindowRequests.h"
#include "AppUpdater.h"
#include "Defaults.h"
#include "Preferences.h"
#include "QuilloryAgentControl.h"
#include "Script.h"
#include "ScriptContext.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

using nlohmann::json;

struct Choice {
    const char* key;
    const ChoicePreference* preference;
};

const std::vector<Choice>& choices()
{
    static const std::vector<Choice> table{
        {"typeface", &Preferences::readerFace},
        {"appearance", &Preferences::readerAppearance},
        {"reading-mode", &Preferences::readerMode},
        {"library-sort", &Preferences::librarySort},
    };
    return table;
}

} // namespace

AgentCommandInterpreter::AgentCommandInterpreter(Session& session, ScriptContext& context, ShortcutSettings& shortcuts,
                                                 AppUpdater& updates, Defaults& defaults, QuilloryAgentControl& control,
                                                 ContextSaver& saver)
    : session_(session)
    , context_(context)
    , shortcuts_(shortcuts)
    , updates_(updates)
    , defaults_(defaults)
    , control_(control)
    , shortcutCommands_(shortcuts, [this](const Words& words) { return execute(words); })
    , readerCommands_(session, [this](const Words& words) { return execute(words); })
    , scriptCommands_(context, session, defaults, saver)
{
}

AgentResponse AgentCommandInterpreter::success(const json& value)
{
    return AgentResponse{true, AgentJson::reply(value)};
}

AgentResponse AgentCommandInterpreter::execute(const Words& words)
{
    if (words.empty() || words.size() > maxWords)
        return AgentCommand::failure("Invalid command size. Run --help.");
    for (const auto& word : words) {
        if (word.size() > maxWordBytes)
            return AgentCommand::failure("Invalid command size. Run --help.");
    }
    const auto is = [&words](std::initializer_list<const char*> exact) {
        return words.size() == exact.size() && std::equal(exact.begin(), exact.end(), words.begin());
    };

    if (is({"status"}))
        return status();
    if (auto reply = updates_.executeAgentUpdateCommand(words))
        return std::move(*reply);
    if (is({"app", "library"}))
        return openWindow(QStringLiteral("library"), "library");
    if (is({"app", "quit"}))
        return quit();
    if (is({"settings", "get"}))
        return settingsGet();
    if (words.size() == 4 && words[0] == "settings" && words[1] == "set")
        return settingsSet(words[2], words[3]);
    if (is({"shortcuts", "get"}))
        return shortcutCommands_.get();
    if (is({"shortcuts", "reset"}))
        return shortcutCommands_.reset();
    if (words.size() >= 4 && words[0] == "shortcuts" && words[1] == "set")
        return shortcutCommands_.set(words);
    if (is({"app", "settings"}))
        return openWindow(QStringLiteral("settings"), "settings");
    if (words.size() >= 2 && words[0] == "reader" && words[1] != "open")
        return readerCommands_.execute(words);
    return scriptCommands_.execute(words);
}

AgentResponse AgentCommandInterpreter::status() const
{
    // The reader's clock may be sleeping through frames that show nothing new.
    session_.catchUp();
    return success(json{
        {"agentAccess", control_.enabled()},
        {"app", "Quillory"},
        {"progress", session_.rehearsal().progress()},
        {"readerOpen", session_.opened()},
        {"readerState", session_.state().toStdString()},
        {"title", session_.title().toStdString()},
    });
}

AgentResponse AgentCommandInterpreter::openWindow(const QString& window, const char* opened)
{
    AgentWindowRequests::shared().post(window);
    return success(json{{"opened", opened}});
}

AgentResponse AgentCommandInterpreter::quit()
{
    try {
        context_.save();
    } catch (const std::exception&) {
        return AgentCommand::failure("The library could not be saved; Quillory remains open.");
    }
    // After the reply has been written.
    QTimer::singleShot(300, QCoreApplication::instance(), &QCoreApplication::quit);
    return success(json{{"accepted", true}, {"action", "quit"}});
}

AgentResponse AgentCommandInterpreter::settingsGet() const
{
    const auto number = [this](const NumberPreference& preference) { return preference.read(defaults_); };
    // A stored number reads as its text; any other kind counts as absent.
    const auto text = [this](const ChoicePreference& preference) -> std::string {
        const QString& key = preference.key;
        if (const auto value = defaults_.stringValue(key))
            return value->toStdString();
        if (const auto value = defaults_.integerValue(key))
            return std::to_string(*value);
        if (const auto value = defaults_.doubleValue(key); value && std::isfinite(*value))
            return AgentJson::reply(json(*value));
        return preference.fallback.toStdString();
    };
    return success(json{
        {"text-size", number(Preferences::readerPoints)},
        {"reading-pace", number(Preferences::readerWpm)},
        {"typeface", text(Preferences::readerFace)},
        {"appearance", text(Preferences::readerAppearance)},
        {"reading-mode", text(Preferences::readerMode)},
        {"library-sort", text(Preferences::librarySort)},
        {"sidebar", session_.sidebarVisible()},
        {"automatic-update-checks", updates_.automaticallyChecksForUpdates()},
        {"automatic-update-downloads", updates_.automaticallyDownloadsUpdates()},
        {"automatic-downloads-available", updates_.allowsAutomaticUpdates()},
        {"agent-access", control_.enabled()},
    });
}

AgentResponse AgentCommandInterpreter::settingsSet(const std::string& key, const std::string& value)
{
    if (key == "text-size" || key == "reading-pace") {
        const auto number = AgentNumber::parse(value);
        if (!number || !std::isfinite(*number))
            return AgentCommand::failure("Value must be a finite number.");
        if (key == "text-size") {
            if (!Preferences::readerPoints.isPick(*number))
                return AgentCommand::failure("Text size must be 20...56 whole points.");
            Preferences::readerPoints.write(defaults_, *number);
        } else {
            if (!Preferences::readerWpm.isPick(*number))
                return AgentCommand::failure("Reading pace must be 60...240 words/minute in steps of five.");
            Preferences::readerWpm.write(defaults_, *number);
        }
        return execute({"settings", "get"});
    }
    for (const Choice& choice : choices()) {
        if (key != choice.key)
            continue;
        const QString picked = QString::fromStdString(value);
        if (!choice.preference->choices.contains(picked))
            return AgentCommand::failure("Invalid choice; run --help.");
        choice.preference->write(defaults_, picked);
        return execute({"settings", "get"});
    }
    if (key == "agent-access" || key == "sidebar" || key == "automatic-update-checks"
        || key == "automatic-update-downloads") {
        if (value != "true" && value != "false")
            return AgentCommand::failure("Value must be true or false.");
        const bool on = value == "true";
        if (key == "agent-access") {
            control_.setEnabled(on);
        } else if (key == "sidebar") {
            session_.setSidebarVisible(on);
        } else if (key == "automatic-update-checks") {
            // A build without an update-signing key has no updater: nothing changes.
            if (Updater* updater = updates_.updater())
                updater->setAutomaticallyChecksForUpdates(on);
        } else {
            if (on && !updates_.allowsAutomaticUpdates())
                return AgentCommand::failure("Enable automatic update checks first.");
            if (Updater* updater = updates_.updater())
                updater->setAutomaticallyDownloadsUpdates(on);
        }
        return execute({"settings", "get"});
    }
    return AgentCommand::failure("Unknown setting. Run --help.");
}
