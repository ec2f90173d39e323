#pragma once

#include <cstdint>

// The largest text, in UTF-8 bytes, that one script's body can hold and still be
// saved: the store's limit on one record, less room for the record's other fields.
// A body beyond it would make every later save of the library fail.
namespace StoreTextLimit {
std::int64_t bodyBytes();
}
