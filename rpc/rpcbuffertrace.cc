// The per-variable traces of the RPC send and receive buffers. Leans on ZVDebug and StrOps.
#include "rpc/rpcbuffertrace.h"

#include "support/strbuf.h"
#include "support/strops.h"
#include "support/zvdebug.h"

#include <cstring>

namespace {

constexpr int LargeValue = 110;
constexpr int ShownBytes = 40;

} // namespace

void RpcTraceVar(const char *who, const StrPtr &var, const StrPtr &value, bool masked)
{
    int level = zvdebug.Level(DT_RPC);
    if (level < 3)
        return;
    // Under a secret scope only the function name shows: it says which reply was masked.
    bool secret = masked || (ZVDebug::InSecretScope() ? var != "func" : ZVDebug::IsSecret(var));
    if (secret) {
        zvdebug.printf("%s %s = %s\n", who, var.Text(), ZVDebug::SecretMask);
    } else if (value.Length() < LargeValue) {
        zvdebug.printf("%s %s = %s\n", who, var.Text(), value.Text());
    } else if (level < 9) {
        zvdebug.printf("%s %s = <big>\n", who, var.Text());
    } else {
        StrBuf start, shown;
        StrOps::EncodeNonPrintable(StrRef(value.Text(), ShownBytes), start);
        shown << "<truncated> " << start;
        // The receiving side writes this form without the equals sign.
        bool recv = std::strcmp(who, "RpcRecvBuffer") == 0;
        zvdebug.printf(recv ? "%s %s %s\n" : "%s %s = %s\n", who, var.Text(), shown.Text());
    }
}
