// A switchable failing allocator for the support tests: while a FailAllocations is alive on a
// thread, that thread's global operator new lets succeedFirst calls through, refuses the next
// one (as a request too large would be) and then serves again.
#pragma once

namespace zvtest {

class FailAllocations
{
public:
    explicit FailAllocations(int succeedFirst = 0);
    ~FailAllocations();
    FailAllocations(const FailAllocations &) = delete;
    FailAllocations &operator=(const FailAllocations &) = delete;

    // Allocations refused so far.
    int Refused() const;
};

} // namespace zvtest
