// PLACEHOLDER until the database catalog lands: the message with which the trees and the
// reference arrays report a failed allocation.
#pragma once

#include "support/errorid.h"

namespace MsgDb {
inline constexpr ErrorId MaxMemory = {ErrorOf(4, 0, E_FATAL, 39, 0),
                                      "Request too large for server memory (try later?)."};
} // namespace MsgDb
