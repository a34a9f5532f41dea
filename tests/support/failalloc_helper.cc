// Replaces the global operator new and delete of the support test program with versions that
// fail on demand (see failalloc.h); disarmed they behave as the standard ones over malloc. The
// throwing array forms belong to strbuf_test.cc, which counts them; the forms here must pair with
// its malloc and free.
#include "support/failalloc.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int countdown = -1; // calls to let through before refusing one; -1: disarmed
thread_local int refused = 0;

void *Allocate(std::size_t size)
{
    if (countdown == 0) {
        countdown = -1;
        ++refused;
        return nullptr;
    }
    if (countdown > 0)
        --countdown;
    return std::malloc(size ? size : 1);
}

void *AllocateOrThrow(std::size_t size)
{
    void *p = Allocate(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

namespace zvtest {

FailAllocations::FailAllocations(int succeedFirst)
{
    refused = 0;
    countdown = succeedFirst;
}

FailAllocations::~FailAllocations()
{
    countdown = -1;
}

int FailAllocations::Refused() const
{
    return refused;
}

} // namespace zvtest

void *operator new(std::size_t size)
{
    return AllocateOrThrow(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return Allocate(size);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return Allocate(size);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
