#include "CloudDatabase.h"

#include <map>
#include <vector>

struct CloudDatabase::AccountObservation::Registry {
    std::map<int, std::function<void()>> handlers;
    int nextId = 1;
};

CloudDatabase::CloudDatabase()
    : registry_(std::make_shared<AccountObservation::Registry>())
{
}

CloudDatabase::~CloudDatabase() = default;

CloudDatabase::AccountObservation CloudDatabase::observeAccountChanges(std::function<void()> handler)
{
    int id = registry_->nextId++;
    registry_->handlers.emplace(id, std::move(handler));
    return AccountObservation(registry_, id);
}

void CloudDatabase::announceAccountChange()
{
    // A handler may end its own observation (or another one) while it runs.
    std::vector<int> ids;
    for (const auto& [id, handler] : registry_->handlers)
        ids.push_back(id);
    auto registry = registry_;
    for (int id : ids) {
        auto found = registry->handlers.find(id);
        if (found == registry->handlers.end())
            continue;
        auto handler = found->second;
        handler();
    }
}

CloudDatabase::AccountObservation::AccountObservation(AccountObservation&& other) noexcept
    : registry_(std::move(other.registry_))
    , id_(std::exchange(other.id_, 0))
{
}

CloudDatabase::AccountObservation& CloudDatabase::AccountObservation::operator=(AccountObservation&& other) noexcept
{
    if (this != &other) {
        reset();
        registry_ = std::move(other.registry_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CloudDatabase::AccountObservation::~AccountObservation()
{
    reset();
}

void CloudDatabase::AccountObservation::reset()
{
    if (auto registry = registry_.lock())
        registry->handlers.erase(id_);
    registry_.reset();
    id_ = 0;
}
