#include "LineFramer.h"

std::vector<std::string> LineFramer::feed(std::string_view chunk)
{
    std::vector<std::string> lines;
    for (;;) {
        const std::size_t end = chunk.find('\n');
        if (end == std::string_view::npos)
            break;
        pending_.append(chunk.substr(0, end));
        if (!pending_.empty())
            lines.push_back(std::move(pending_));
        pending_.clear();
        chunk.remove_prefix(end + 1);
    }
    pending_.append(chunk);
    return lines;
}
