/*
 * Gives the abstract driver interface its out-of-line virtual destructor.
 */
#include "UpdateUserDriver.h"

UpdateUserDriver::~UpdateUserDriver() = default;
