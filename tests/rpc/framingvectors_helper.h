// The framing vectors of tests/testserver/framing_vectors.json, the same bytes the test server's
// tests check: whole messages with their variables, 5-byte headers, and malformed bodies.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zvtest {

struct FramingMessage
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> vars; // "" names a positional argument
    std::string bytes;                                     // header and body
};

struct FramingHeader
{
    std::string name;
    std::string bytes;
    long long length;
    bool ok;
};

struct FramingBody
{
    std::string name;
    std::string bytes;
};

struct FramingVectors
{
    std::vector<FramingMessage> messages;
    std::vector<FramingHeader> headers;
    std::vector<FramingBody> badBodies;
};

const FramingVectors &LoadFramingVectors();

// The bytes of a text in the test server's form: "b64:" and base64, or the text itself.
std::string Bytes(const std::string &text);

} // namespace zvtest
