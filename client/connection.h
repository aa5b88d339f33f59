// Reaching the daemon through its reference file.
#pragma once

#include <vizo.hh>

#include <functional>
#include <vector>

using Call = std::function<void(Vizo_ptr)>;

// Reads the reference from iorPath and makes the calls in order, stopping at the first
// failure. Returns an exit status of vizoctl.h and says what went wrong on stderr.
int runcalls(const char* iorPath, const std::vector<Call>& calls);
