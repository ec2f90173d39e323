#include "ScriptContext.h"

#include "Script.h"

ScriptContext::ScriptContext(objectstore::Context& context)
    : context_(context)
{
}

ScriptContext::~ScriptContext() = default;

Script* ScriptContext::adopt(std::unique_ptr<Script> script)
{
    Script* adopted = script.get();
    adopted->context_ = this;
    scripts_.emplace(adopted->record_.get(), std::move(script));
    return adopted;
}

void ScriptContext::retire(const objectstore::Record* record)
{
    auto found = scripts_.find(record);
    if (found == scripts_.end())
        return;
    found->second->context_ = nullptr;
    retired_.push_back(std::move(found->second));
    scripts_.erase(found);
}

std::vector<Script*> ScriptContext::fetch()
{
    std::vector<std::shared_ptr<objectstore::Record>> records = context_.fetch();
    std::vector<Script*> scripts;
    scripts.reserve(records.size());
    scripts_.reserve(records.size());
    for (auto& record : records) {
        auto found = scripts_.find(record.get());
        scripts.push_back(found != scripts_.end() ? found->second.get()
                                                  : adopt(std::unique_ptr<Script>(new Script(record))));
    }
    return scripts;
}

Script* ScriptContext::insert(std::unique_ptr<Script> script)
{
    if (!script)
        return nullptr;
    context_.insert(script->record_);
    Script* inserted = adopt(std::move(script));
    emit scriptsChanged();
    return inserted;
}

void ScriptContext::remove(Script* script)
{
    if (!contains(script) || script->record_->isDeleted())
        return;
    bool unsaved = script->record_->isInserted();
    context_.remove(*script->record_);
    if (unsaved)
        retire(script->record_.get());
    emit scriptsChanged();
}

void ScriptContext::save()
{
    std::vector<const objectstore::Record*> deleted(context_.deletedRecords().begin(), context_.deletedRecords().end());
    context_.save();
    for (const objectstore::Record* record : deleted)
        retire(record);
}

void ScriptContext::rollback()
{
    std::vector<std::shared_ptr<objectstore::Record>> inserted = context_.insertedRecords();
    std::vector<objectstore::Record*> changed = context_.changedRecords();
    bool membershipChanges = !inserted.empty() || !context_.deletedRecords().empty();
    context_.rollback();
    for (const auto& record : inserted)
        retire(record.get());
    for (objectstore::Record* record : changed) {
        auto found = scripts_.find(record);
        if (found != scripts_.end())
            found->second->announceAllFields();
    }
    if (membershipChanges)
        emit scriptsChanged();
}

bool ScriptContext::hasChanges() const
{
    return context_.hasChanges();
}

bool ScriptContext::contains(const Script* script) const
{
    return script != nullptr && script->context_ == this;
}

void ScriptContext::visitBodies(const std::vector<const Script*>& scripts,
                                const std::function<void(std::size_t position, std::string_view body)>& use)
{
    static const std::size_t body = Script::entity()->indexOf("body");
    std::vector<const objectstore::Record*> records;
    records.reserve(scripts.size());
    for (const Script* script : scripts)
        records.push_back(script->record_.get());
    context_.visit(records, body, [&use](std::size_t position, const objectstore::Value& value) {
        const auto* text = std::get_if<std::string>(&value);
        use(position, text != nullptr ? std::string_view(*text) : std::string_view());
    });
}

ScriptContainer::ScriptContainer(std::unique_ptr<objectstore::Container> container)
    : container_(std::move(container))
    , mainContext_(new ScriptContext(container_->mainContext()))
{
}

ScriptContainer::~ScriptContainer()
{
    // Scripts go before the store they came from.
    mainContext_.reset();
}

std::unique_ptr<ScriptContainer> ScriptContainer::open(const std::filesystem::path& file)
{
    return std::unique_ptr<ScriptContainer>(new ScriptContainer(objectstore::Container::open(file, Script::entity())));
}
