#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cuts the incoming byte stream into messages: each line feed ends one line, bytes
// after it wait for more input, empty lines are dropped and a carriage return
// before the line feed stays part of the line. Lines have no length limit.
class LineFramer {
public:
    // Appends a chunk and returns the lines it completed, in order.
    std::vector<std::string> feed(std::string_view chunk);

    // Bytes of an unfinished line, dropped when the input ends.
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    std::string pending_;
};
