#include "MessageSink.h"

#include "JsonRpcMessage.h"

void RecordingMessageSink::send(const nlohmann::json& message)
{
    std::string line = JsonRpcMessage::text(message);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> RecordingMessageSink::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}
