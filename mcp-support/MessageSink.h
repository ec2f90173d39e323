#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Where the server's outgoing messages go: one whole message at a time, from any
// thread.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void send(const nlohmann::json& message) = 0;
};

// Keeps every message as the text the wire would carry: the test seam.
class RecordingMessageSink : public MessageSink {
public:
    void send(const nlohmann::json& message) override;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
