#pragma once

#include <chrono>
#include <functional>

// Checks `condition` every few milliseconds until it holds or `timeout` passes, for
// states of other processes that announce no change (a folder emptied, a process
// reaped). Returns whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60));
