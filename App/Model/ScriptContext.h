#pragma once

#include "ObjectStore.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class Script;

// The main context of the script store: the place where every part of the
// application reads, creates, changes and deletes scripts, and saves at once.
// It owns the Script objects it holds. A script that leaves it (deleted and
// saved, or inserted and rolled back) stays a valid object until the context goes
// away, so views that still point at it do not crash. Main thread only.
class ScriptContext : public QObject {
    Q_OBJECT

public:
    ~ScriptContext() override;

    // Every script in the store's own order, then the unsaved inserted ones;
    // scripts pending deletion are left out. The first call reads the store;
    // throws objectstore::StoreError when it cannot.
    std::vector<Script*> fetch();
    // Takes a new script into the context; it is written at the next save.
    // Returns the script; null for a null argument.
    Script* insert(std::unique_ptr<Script> script);
    // Deletes a script of this context at the next save (an unsaved inserted one
    // leaves at once). Scripts of no or another context are ignored.
    void remove(Script* script);
    // Writes every pending change in one transaction. Throws objectstore::StoreError
    // with a description fit to show; the changes then stay pending.
    void save();
    // Drops every unsaved change: inserted scripts leave, changed ones announce
    // their saved values again, deleted ones return.
    void rollback();
    bool hasChanges() const;
    bool contains(const Script* script) const;

    // Hands `use` the body of each of `scripts` (all of this context) as UTF-8, by
    // its position in `scripts`, in no particular order: a body in memory as it is,
    // one not read yet from the store without keeping it. A body the store cannot
    // read is handed as empty. Throws objectstore::StoreError when the store
    // cannot be read at all.
    void visitBodies(const std::vector<const Script*>& scripts,
                     const std::function<void(std::size_t position, std::string_view body)>& use);

signals:
    // The set of scripts that fetch answers changed (insert, remove, rollback).
    void scriptsChanged();
    // A field of a script in this context was written.
    void scriptEdited(Script* script);

private:
    friend class ScriptContainer;
    friend class Script;

    explicit ScriptContext(objectstore::Context& context);
    Script* adopt(std::unique_ptr<Script> script);
    void announceEdit(Script* script) { emit scriptEdited(script); }
    void retire(const objectstore::Record* record);

    objectstore::Context& context_;
    std::unordered_map<const objectstore::Record*, std::unique_ptr<Script>> scripts_;
    std::vector<std::unique_ptr<Script>> retired_;
};

// The opened script store: one file, one main context.
class ScriptContainer {
public:
    // Opens or creates the store at `file`; throws objectstore::StoreError.
    static std::unique_ptr<ScriptContainer> open(const std::filesystem::path& file);
    ~ScriptContainer();
    ScriptContainer(const ScriptContainer&) = delete;
    ScriptContainer& operator=(const ScriptContainer&) = delete;

    ScriptContext& mainContext() { return *mainContext_; }
    const std::filesystem::path& file() const { return container_->file(); }

private:
    explicit ScriptContainer(std::unique_ptr<objectstore::Container> container);

    std::unique_ptr<objectstore::Container> container_;
    std::unique_ptr<ScriptContext> mainContext_;
};
