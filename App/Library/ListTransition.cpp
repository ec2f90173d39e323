#include "ListTransition.h"

#include "SpringMotion.h"

void ListTransition::begin()
{
    clear();
    active_ = true;
}

void ListTransition::addMoved(const Script* script, double offset)
{
    if (offset != 0)
        motions_.insert(script, Motion{offset, false});
}

void ListTransition::addArrived(const Script* script)
{
    motions_.insert(script, Motion{0, true});
}

void ListTransition::addDeparted(const Departed& departed)
{
    departed_.push_back(departed);
}

bool ListTransition::advance(double timestamp)
{
    if (!active_)
        return false;
    if (!started_) {
        started_ = true;
        start_ = timestamp;
    }
    const double elapsed = timestamp - start_;
    if (motions_.isEmpty() && departed_.empty()) {
        clear();
        return false;
    }
    if (SpringMotion::settled(response, elapsed)) {
        clear();
        return false;
    }
    remaining_ = SpringMotion::remaining(response, elapsed);
    return true;
}

void ListTransition::clear()
{
    motions_.clear();
    departed_.clear();
    active_ = false;
    started_ = false;
    remaining_ = 1;
}

double ListTransition::offset(const Script* script) const
{
    const auto found = motions_.constFind(script);
    return found == motions_.constEnd() ? 0 : found->offset * remaining_;
}

double ListTransition::opacity(const Script* script) const
{
    const auto found = motions_.constFind(script);
    return found != motions_.constEnd() && found->arriving ? 1 - remaining_ : 1;
}

double ListTransition::departedOpacity() const
{
    return remaining_;
}
