// Reads the framing vectors shared with the test server's own tests.
#include "rpc/framingvectors_helper.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace zvtest {

namespace {

// Two digits make one byte, so "7a00" gives two bytes; an odd last digit is dropped. A pair such
// as "zz" makes std::stoi throw.
std::string FromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Collects six bits per character and emits a byte once eight are there. "QUI=" gives 16, 20, 8:
// after U, 1044 >> 4 is 'A'; after I, 66824 >> 2 ends in 'B'. The two bits left over are dropped,
// and '=' or a line break is skipped.
std::string FromBase64(const std::string &text)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        size_t v = alphabet.find(c);
        if (v == std::string::npos)
            continue;
        bits = bits << 6 | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>(bits >> count & 0xFF));
        }
    }
    return out;
}

} // namespace

std::string Bytes(const std::string &text)
{
    return text.rfind("b64:", 0) == 0 ? FromBase64(text.substr(4)) : text;
}

const FramingVectors &LoadFramingVectors()
{
    // Parsed once, on the first call. A missing or malformed file makes the parser throw, which
    // leaves the static unset, so the next call tries again.
    static FramingVectors vectors = [] {
        FramingVectors v;
        std::ifstream in(ZV_SOURCE_DIR "/tests/testserver/framing_vectors.json");
        nlohmann::json j = nlohmann::json::parse(in);
        for (auto &m : j["messages"]) {
            FramingMessage fm{m["name"], {}, FromHex(m["hex"])};
            for (auto &pair : m["vars"])
                fm.vars.emplace_back(Bytes(pair[0]), Bytes(pair[1]));
            v.messages.push_back(fm);
        }
        for (auto &h : j["headers"])
            v.headers.push_back({h["name"], FromHex(h["hex"]), h["length"], h["ok"]});
        for (auto &b : j["bad_bodies"])
            v.badBodies.push_back({b["name"], FromHex(b["hex"])});
        return v;
    }();
    return vectors;
}

} // namespace zvtest
