// TestServer: runs the project's Python stand-in server for one test (a scenario in, the record
// of received messages out), on 127.0.0.1 at a free port, and kills it at the end.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zvtest {

struct RecordedMessage
{
    std::string func;
    std::vector<std::pair<std::string, std::string>> vars; // in body order, bytes decoded
    const std::string *Get(const std::string &name) const;
};

class TestServer
{
public:
    // The scenario as JSON text (see testserver/README.md); args are further options of the
    // server ("--depot", DIR).
    explicit TestServer(const std::string &scenario, const std::vector<std::string> &args = {});
    ~TestServer();

    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // "127.0.0.1:<port>", empty when the server did not start.
    const std::string &Address() const { return address; }
    // Waits (bounded) until the server has recorded the end of `connections` connections.
    bool WaitEnded(int connections = 1);
    // The messages received on one connection, in order.
    std::vector<RecordedMessage> Messages(int connection = 1) const;
    std::string EndReason(int connection = 1) const;

private:
    int pid = -1;
    std::string address;
    std::string recordPath;
};

} // namespace zvtest
