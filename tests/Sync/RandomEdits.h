#pragma once

// Edits of the kinds a user makes, at random, for the convergence tests: new
// scripts, words added to a script, moves into and out of Recently Deleted.
// Every edit writes a word no one wrote before, so a test can tell that no edit
// was lost: each word must survive somewhere in the merged library.

#include "Script.h"
#include "ScriptContext.h"

#include <QString>
#include <QStringList>

#include <random>

namespace RandomEdits {

// Makes one to three edits in `context` (unsaved) and returns the new words.
inline QStringList apply(ScriptContext& context, std::mt19937& random, const QString& tag, int& counter)
{
    QStringList words;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int edit = 0; edit < edits; ++edit) {
        const QString word = QStringLiteral("%1w%2").arg(tag).arg(++counter);
        std::vector<Script*> scripts = context.fetch();
        const unsigned choice = random() % 10;
        if (scripts.empty() || choice < 2) {
            context.insert(std::make_unique<Script>(QStringLiteral("%1s%2").arg(tag).arg(counter), word));
        } else {
            Script* script = scripts[random() % scripts.size()];
            script->setBody(script->body() + QLatin1Char(' ') + word);
            script->setModified(Script::now());
            if (choice == 9)
                script->setDeletedAt(script->deletedAt() ? std::nullopt : std::optional(Script::now()));
        }
        words << word;
    }
    return words;
}

} // namespace RandomEdits
