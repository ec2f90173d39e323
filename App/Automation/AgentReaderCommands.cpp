#include "AgentReaderCommands.h"

#include "AgentNumber.h"
#include "AgentWindowRequests.h"
#include "Session.h"

#include <cmath>

AgentReaderCommands::AgentReaderCommands(Session& session, Execute execute)
    : session_(session)
    , execute_(std::move(execute))
{
}

AgentResponse AgentReaderCommands::execute(const Words& words)
{
    // Whatever the verb: nothing is played or moved behind a closed window.
    if (!session_.opened())
        return AgentCommand::failure("Open a script with reader open ID first.");

    const std::string& verb = words.size() >= 2 ? words[1] : std::string();
    if (words.size() == 2 && verb == "play") {
        if (!session_.rehearsal().running())
            session_.toggleReading();
    } else if (words.size() == 2 && verb == "pause") {
        session_.pauseReading();
    } else if (words.size() == 2 && verb == "rewind") {
        // In place: the prepared plan stays.
        session_.rewindReading();
    } else if (words.size() == 2 && verb == "close") {
        session_.pauseReading();
        AgentWindowRequests::shared().post(AgentWindowRequests::closeReader);
    } else if (words.size() == 3 && verb == "seek") {
        const auto fraction = AgentNumber::parse(words[2]);
        if (!fraction || !std::isfinite(*fraction) || *fraction < 0 || *fraction > 1)
            return AgentCommand::failure("Seek expects a fraction from zero to one.");
        // As a drag of the position slider: reading that ran goes on from there.
        session_.beginScrubbing();
        session_.seekReading(*fraction);
        session_.endScrubbing();
    } else {
        return AgentCommand::failure("Unknown reader command. Run --help.");
    }
    return execute_({"status"});
}
