// MemTransport: reads in small slices from a string.
#include "rpc/memtransport_helper.h"

#include <algorithm>
#include <cstring>

namespace zvtest {

int MemTransport::Receive(char *buffer, int length, Error *)
{
    size_t n = std::min({static_cast<size_t>(length), input.size() - taken, slice});
    std::memcpy(buffer, input.data() + taken, n);
    taken += n;
    return static_cast<int>(n);
}

} // namespace zvtest
