#pragma once

#include <QHash>
#include <QList>

#include <vector>

class Script;

// How the script list's rows move when the sequence of shown scripts changes:
// rows that stay slide from where they were drawn to their new places, new rows
// fade in, and rows that left fade out where they were, all on one critically
// damped spring of 0.24 s. The list lays its rows out at their new places at
// once; the transition only says how far from there each row is drawn and how
// opaque, so no frame lays anything out. Time starts at the first frame after
// the change.
class ListTransition {
public:
    static constexpr double response = 0.24;

    struct Departed {
        Script* script = nullptr;
        // Where the row was drawn when it left, in viewport pixels.
        double top = 0;
        bool selected = false;
    };

    // Starts over with nothing moving.
    void begin();
    // A row that stays is drawn `offset` pixels from its new place at first.
    void addMoved(const Script* script, double offset);
    // A row that arrives fades in at its new place.
    void addArrived(const Script* script);
    void addDeparted(const Departed& departed);

    // Moves time on to a frame's timestamp (seconds). Returns false, and forgets
    // everything, once the motion has settled.
    bool advance(double timestamp);
    bool active() const { return active_; }
    void clear();

    // Where the row of `script` is drawn, relative to its place, and how opaque.
    double offset(const Script* script) const;
    double opacity(const Script* script) const;
    double departedOpacity() const;

    // The rows drawn away from their place or faded, and those that left.
    QList<const Script*> moving() const { return motions_.keys(); }
    const std::vector<Departed>& departed() const { return departed_; }

private:
    struct Motion {
        double offset = 0;
        bool arriving = false;
    };

    QHash<const Script*, Motion> motions_;
    std::vector<Departed> departed_;
    bool active_ = false;
    bool started_ = false;
    double start_ = 0;
    // The part of the change still ahead: 1 at the start, 0 at the end.
    double remaining_ = 1;
};
