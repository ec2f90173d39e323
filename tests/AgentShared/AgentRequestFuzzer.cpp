// The request decoder on arbitrary bytes: it never crashes, and what it accepts
// encodes and decodes again to the same record.
#include "AgentRecords.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto request = decodeRequest(bytes);
    if (!request)
        return 0;
    const auto encoded = encode(*request);
    if (!encoded)
        return 0;
    const auto again = decodeRequest(*encoded);
    if (!again || again->token != request->token || again->arguments != request->arguments)
        std::abort();
    return 0;
}
