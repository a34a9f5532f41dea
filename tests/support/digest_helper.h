// Outside oracles for the digest tests: random inputs written to files, and commands (Python's
// hashlib, b3sum) whose standard output is read back.
#pragma once

#include <string>

namespace digesttest {

// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t n, unsigned seed);

// Writes bytes to a fresh file below the test home and returns its path.
std::string WriteTemp(const std::string &bytes, const char *stem);

// Runs a shell command and returns its standard output; an empty string when it fails.
std::string Capture(const std::string &command);

// Lower-case hexadecimal text of bytes.
std::string Hex(const unsigned char *bytes, size_t n);

} // namespace digesttest
