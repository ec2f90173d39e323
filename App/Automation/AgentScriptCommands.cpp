/*
 * Answers agent script commands against the store's main context. execute fetches every script
 * afresh, routes the word list by its first two words and the id in the third, and hands each verb
 * to a private method. Every change goes through saveFailure, which saves the whole context
 * through the saver and turns a thrown exception into a failure reply; saveAndDescribe adds the
 * changed script's JSON. New scripts get an order below all existing ones from newOrder, and move
 * renumbers the script's section from zero.
 */
#include "AgentScriptCommands.h"

#include "Preferences.h"

#include "AgentCommandInterpreter.h"
#include "AgentJson.h"
#include "AgentScriptTitle.h"
#include "AgentWindowRequests.h"
#include "ContextSaver.h"
#include "Defaults.h"
#include "LibraryOrder.h"
#include "Script.h"
#include "ScriptContext.h"
#include "ScriptId.h"
#include "Session.h"

#include <QUuid>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

namespace {

using nlohmann::json;

std::string canonicalId(const Script& script)
{
    // The reply's id is LibraryOrder's form of the stored QUuid; idFromWord maps that form back
    // through uuidOf.
    return LibraryOrder::idOf(script.id()).toString();
}

// The whole id in any letter case; prefixes and other forms find nothing.
std::optional<QUuid> idFromWord(const std::string& word)
{
    if (const auto id = ScriptId::fromString(word))
        return LibraryOrder::uuidOf(*id);
    return std::nullopt;
}

Script* find(const std::vector<Script*>& scripts, const QUuid& id)
{
    const auto found = std::find_if(scripts.begin(), scripts.end(), [&id](const Script* s) { return s->id() == id; });
    return found != scripts.end() ? *found : nullptr;
}

// A missing order counts as 0.
std::int64_t orderOf(const Script* script)
{
    return script->manualOrder().value_or(0);
}

bool isDeleted(const Script* script)
{
    // Being in Recently Deleted means having a deletion time: trash sets it and restore clears it.
    return script->deletedAt().has_value();
}

AgentResponse failure(const std::string& text)
{
    return AgentCommand::failure(text);
}

} // namespace

AgentScriptCommands::AgentScriptCommands(ScriptContext& context, Session& session, Defaults& defaults,
                                         ContextSaver& saver)
    : context_(context)
    , session_(session)
    , defaults_(defaults)
    , saver_(saver)
{
}

json AgentScriptCommands::scriptJSON(const Script& script, bool body)
{
    // These keys are the same as the ones listedObject writes by hand, so a change here has to be
    // mirrored there.
    json object{
        {"id", canonicalId(script)}, {"title", script.titleUtf8()},   {"words", script.words()},
        {"pinned", script.pinned()}, {"archived", script.archived()}, {"deleted", isDeleted(&script)},
        {"order", orderOf(&script)},
    };
    // Only show asks for the body; every other reply leaves it out.
    if (body)
        object["text"] = script.bodyUtf8();
    return object;
}

std::optional<std::string> AgentScriptCommands::listedObject(const Script& script)
{
    // Only the title can hold something to escape, or fail to be written.
    const auto title = AgentJson::write(json(script.titleUtf8()));
    if (!title)
        return std::nullopt;
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    std::string object;
    object.reserve(128 + title->size());
    // Keys go in alphabetical order, the order the header gives for the reply encoding, so a
    // listed object reads like scriptJSON's output without "text".
    object += R"({"archived":)";
    object += flag(script.archived());
    object += R"(,"deleted":)";
    object += flag(isDeleted(&script));
    object += R"(,"id":")";
    object += canonicalId(script);
    object += R"(","order":)";
    object += std::to_string(orderOf(&script));
    object += R"(,"pinned":)";
    object += flag(script.pinned());
    object += R"(,"title":)";
    object += *title;
    object += R"(,"words":)";
    object += std::to_string(script.words());
    object += '}';
    return object;
}

std::optional<std::int64_t> AgentScriptCommands::newOrder(const std::vector<Script*>& scripts)
{
    // Every fetched script counts, deleted and archived ones too, and scripts without an order are
    // skipped; e.g. orders 3, -2 and none give -3, and an empty list gives -1.
    std::optional<std::int64_t> smallest;
    for (const Script* script : scripts) {
        if (const auto order = script->manualOrder(); order && (!smallest || *order < *smallest))
            smallest = *order;
    }
    if (!smallest)
        return -1;
    // Subtracting one from the least 64-bit value would overflow, so the caller is told no order
    // is left.
    if (*smallest == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return *smallest - 1;
}

AgentResponse AgentScriptCommands::execute(const Words& words)
{
    // A fetch that throws is answered with the same prefix as a failed save.
    std::vector<Script*> scripts;
    try {
        scripts = context_.fetch();
    } catch (const std::exception& error) {
        return failure(savePrefix + error.what());
    }
    if (words.size() < 2)
        return failure(unknownOrId);
    // list is taken before the two-word refusal below because it alone may have just two words.
    if (words[0] == "scripts" && words[1] == "list")
        return list(scripts, words);
    if (words.size() == 2)
        return failure(unknownOrId);
    // create's third word is a title, not an id, so it is routed before the id lookup.
    if (words[0] == "scripts" && words[1] == "create")
        return create(scripts, words);

    // A word that is not an id and an id no fetched script has get the same reply.
    const auto id = idFromWord(words[2]);
    Script* script = id ? find(scripts, *id) : nullptr;
    if (!script)
        return failure(unknownOrId);
    // "reader open" needs the id lookup first; any other command not starting with "scripts" is
    // refused only after a valid id was found.
    if (words.size() == 3 && words[0] == "reader" && words[1] == "open")
        return openReader(*script);
    if (words[0] != "scripts")
        return failure("Unknown command. Run --help.");

    const std::string& verb = words[1];
    const std::size_t count = words.size();
    if (verb == "show" && count == 3)
        return AgentCommandInterpreter::success(scriptJSON(*script, true));
    // delete and restore come before the deleted guard below, since delete demands a deleted
    // script and restore is how one leaves Recently Deleted.
    if (verb == "delete")
        return remove(*script, words);
    if (verb == "restore" && count == 3) {
        // Restoring also clears archived, so the script comes back to the main section rather than
        // the archive.
        script->setDeletedAt(std::nullopt);
        script->setArchived(false);
        return saveAndDescribe(*script);
    }
    // Nothing in Recently Deleted is edited, whatever the words that follow.
    if (isDeleted(script))
        return failure("Restore this script before editing it.");
    if (verb == "update" && count >= 5)
        return update(*script, words);
    // pin and archive pass with any word count; setFlag checks the count itself to give its own
    // usage reply.
    if (verb == "pin" || verb == "archive")
        return setFlag(*script, words);
    if (verb == "trash" && count == 3) {
        script->setDeletedAt(Script::now());
        return saveAndDescribe(*script);
    }
    if (verb == "duplicate" && count == 3)
        return duplicate(scripts, *script);
    if (verb == "move" && (count == 4 || count == 5))
        return move(scripts, *script, words);
    return failure("Invalid script command. Run --help.");
}

AgentResponse AgentScriptCommands::list(const std::vector<Script*>& scripts, const Words& words)
{
    enum class Filter { section, archive, recentlyDeleted, all } filter = Filter::section;
    // Any third word other than these three flags, or more than three words, gets the usage reply.
    if (words.size() == 3 && words[2] == "--all")
        filter = Filter::all;
    else if (words.size() == 3 && words[2] == "--archived")
        filter = Filter::archive;
    else if (words.size() == 3 && words[2] == "--deleted")
        filter = Filter::recentlyDeleted;
    else if (words.size() != 2)
        return failure("Use scripts list [--all|--archived|--deleted].");

    std::vector<const Script*> listed;
    listed.reserve(scripts.size());
    for (const Script* script : scripts) {
        const bool deleted = isDeleted(script);
        // Section means neither deleted nor archived, and --archived leaves deleted scripts out,
        // so a deleted archived script appears only under --deleted and --all.
        const bool shown = filter == Filter::all || (filter == Filter::recentlyDeleted && deleted)
                           || (filter == Filter::archive && !deleted && script->archived())
                           || (filter == Filter::section && !deleted && !script->archived());
        if (shown)
            listed.push_back(script);
    }
    // Stable over the store's own order, so equal orders keep it.
    std::stable_sort(listed.begin(), listed.end(), [](const Script* a, const Script* b) {
        // Pinned scripts come first, then ascending order; e.g. an unpinned script of order -5
        // follows a pinned one of order 3.
        if (a->pinned() != b->pinned())
            return a->pinned();
        return orderOf(a) < orderOf(b);
    });

    // Written object by object: a library of thousands of scripts is answered
    // without building the whole list as one JSON value first.
    std::string output = "[";
    output.reserve(listed.size() * 160 + 2);
    for (const Script* script : listed) {
        const auto object = listedObject(*script);
        if (!object)
            return AgentResponse{true, "{}"}; // The reply encoding's fallback.
        // More than one character means an object already follows the opening bracket, so a comma
        // goes before the next.
        if (output.size() > 1)
            output += ',';
        output += *object;
    }
    output += ']';
    return AgentResponse{true, std::move(output)};
}

AgentResponse AgentScriptCommands::create(const std::vector<Script*>& scripts, const Words& words)
{
    // The title is judged before the shape of the rest.
    if (!AgentScriptTitle::acceptable(words[2]))
        return failure("Provide a title of 1...200 characters.");
    std::string body;
    // Only the bare title or the five-word --text form passes; the bare title gives an empty body.
    if (words.size() == 5 && words[3] == "--text")
        body = words[4];
    else if (words.size() != 3)
        return failure("Use scripts create TITLE [--text TEXT|--file PATH].");

    // The order is taken from the list fetched before the insert, so the new script sits above
    // every fetched one.
    const auto order = newOrder(scripts);
    if (!order)
        return failure(savePrefix + "no order number is left below the smallest one.");
    auto made = std::make_unique<Script>(QString::fromStdString(words[2]), QString::fromStdString(body));
    made->setManualOrder(*order);
    Script* script = context_.insert(std::move(made));
    if (auto failed = saveFailure()) {
        // A script that could not be saved is not left behind half made.
        context_.remove(script);
        return std::move(*failed);
    }
    return AgentCommandInterpreter::success(scriptJSON(*script, false));
}

AgentResponse AgentScriptCommands::openReader(Script& script)
{
    if (isDeleted(&script) || script.words() < 1)
        return failure("Restore the script and add text before opening it.");
    // Reading is paused before the session is prepared with this script, so a running reading does
    // not carry over; the window is asked for through AgentWindowRequests rather than opened here.
    session_.pauseReading();
    session_.prepare(script);
    AgentWindowRequests::shared().post(AgentWindowRequests::reader);
    return AgentCommandInterpreter::success(json{{"opened", canonicalId(script)}});
}

AgentResponse AgentScriptCommands::remove(Script& script, const Words& words)
{
    // All three must hold: exactly four words, the --confirm flag as the fourth, and a script
    // already in Recently Deleted.
    if (words.size() != 4 || words[3] != "--confirm" || !isDeleted(&script))
        return failure(
            "Only a script in Recently Deleted can be permanently deleted; use scripts delete ID --confirm.");
    // The id is copied before the removal so the reply can still name the script.
    const std::string id = canonicalId(script);
    context_.remove(&script);
    if (auto failed = saveFailure())
        return std::move(*failed);
    return AgentCommandInterpreter::success(json{{"deleted", id}, {"permanent", true}});
}

AgentResponse AgentScriptCommands::update(Script& script, const Words& words)
{
    // Every pair is checked before anything changes.
    const std::string* title = nullptr;
    const std::string* text = nullptr;
    // Options start at the fourth word and go in pairs; e.g. "scripts update ID --title T --text
    // B" reads pairs at 3 and 5, and an option at the last word has no value and is refused.
    for (std::size_t option = 3; option < words.size(); option += 2) {
        if (option + 1 == words.size())
            return failure("A script option is missing its value.");
        const std::string& value = words[option + 1];
        // A second --title or --text falls to the final branch and is refused as a duplicate.
        if (words[option] == "--title" && !title) {
            if (!AgentScriptTitle::acceptable(value))
                return failure("Title must be 1...200 characters.");
            title = &value;
        } else if (words[option] == "--text" && !text) {
            text = &value;
        } else {
            return failure("Unknown or duplicate script option.");
        }
    }
    if (title)
        script.setTitle(QString::fromStdString(*title));
    if (text)
        script.setBody(QString::fromStdString(*text));
    // The modification time is stamped even when the new values equal the old ones.
    script.setModified(Script::now());
    return saveAndDescribe(script);
}

AgentResponse AgentScriptCommands::setFlag(Script& script, const Words& words)
{
    if (words.size() != 4)
        return failure("Use scripts pin|archive ID true|false.");
    if (words[3] != "true" && words[3] != "false")
        return failure("Value must be true or false.");
    const bool on = words[3] == "true";
    // words[1] is either pin or archive, the only two verbs execute routes here.
    if (words[1] == "pin")
        script.setPinned(on);
    else
        script.setArchived(on);
    return saveAndDescribe(script);
}

AgentResponse AgentScriptCommands::duplicate(const std::vector<Script*>& scripts, Script& script)
{
    const auto order = newOrder(scripts);
    if (!order)
        return failure(savePrefix + "no order number is left below the smallest one.");
    // A fresh script: neither pinned, archived nor deleted, whatever the original is.
    auto made = std::make_unique<Script>(script.title() + QStringLiteral(" copy"), script.body());
    made->setManualOrder(*order);
    Script* copy = context_.insert(std::move(made));
    if (auto failed = saveFailure())
        return std::move(*failed);
    return AgentCommandInterpreter::success(scriptJSON(*copy, false));
}

AgentResponse AgentScriptCommands::move(const std::vector<Script*>& scripts, Script& script, const Words& words)
{
    // The script's section, pinned and unpinned together, without the script.
    std::vector<Script*> group;
    for (Script* other : scripts) {
        // Deleted scripts are left out and only scripts sharing the moved one's archived state
        // form the section; pinned and unpinned stay together so the renumbering covers both.
        if (other != &script && !isDeleted(other) && other->archived() == script.archived())
            group.push_back(other);
    }
    std::stable_sort(group.begin(), group.end(),
                     [](const Script* a, const Script* b) { return orderOf(a) < orderOf(b); });

    std::optional<std::size_t> place;
    // --last places the script after the whole section; --before needs a script of the section
    // with the same pinned state, so a move never crosses the pin boundary.
    if (words.size() == 4 && words[3] == "--last") {
        place = group.size();
    } else if (words.size() == 5 && words[3] == "--before") {
        if (const auto before = idFromWord(words[4])) {
            const auto found = std::find_if(group.begin(), group.end(), [&](const Script* other) {
                return other->id() == *before && other->pinned() == script.pinned();
            });
            if (found != group.end())
                place = static_cast<std::size_t>(found - group.begin());
        }
    }
    if (!place)
        return failure("Choose another script in the same section/pin group, or --last.");

    group.insert(group.begin() + static_cast<std::ptrdiff_t>(*place), &script);
    // Positions become the new orders from 0; e.g. moving C before A in A(0) B(1) C(2) inserts C
    // at index 0 and gives C 0, A 1, B 2.
    for (std::size_t position = 0; position < group.size(); ++position) {
        const auto order = static_cast<std::int64_t>(position);
        // A number already right is left alone, so the save writes only what moved.
        if (group[position]->manualOrder() != order)
            group[position]->setManualOrder(order);
    }
    // The library window shows the new order: it sorts by hand from now on, also
    // when the save below fails.
    Preferences::librarySort.write(defaults_, QStringLiteral("Manual"));
    return saveAndDescribe(script);
}

std::optional<AgentResponse> AgentScriptCommands::saveFailure()
{
    try {
        // The whole context is saved, so every change the calling command made is written
        // together.
        saver_.save(context_);
    } catch (const std::exception& error) {
        return failure(savePrefix + error.what());
    }
    return std::nullopt;
}

AgentResponse AgentScriptCommands::saveAndDescribe(Script& script)
{
    if (auto failed = saveFailure())
        return std::move(*failed);
    return AgentCommandInterpreter::success(scriptJSON(script, false));
}
