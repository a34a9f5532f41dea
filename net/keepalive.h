// KeepAlive: the question a transport asks its owner while it waits for the network: is the
// caller still there? Implemented by transports and by the user and break objects above them.
#pragma once

class KeepAlive
{
public:
    virtual ~KeepAlive() = default;
    // 0 means the caller gave up: the wait must stop.
    virtual int IsAlive() = 0;
    virtual void Clear() {}
    // How long a transport waits between two IsAlive questions.
    virtual int PollMs() { return 500; }
};
