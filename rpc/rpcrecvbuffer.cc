// RpcRecvBuffer::Parse: walks a received body variable by variable, referring into it, and refuses
// anything that does not end exactly where the body ends. Leans on StrPtrDict and MsgRpc.
#include "rpc/rpcrecvbuffer.h"

#include "msgs/msgrpc.h"
#include "rpc/rpcbuffertrace.h"
#include "support/error.h"
#include "support/zvdebug.h"

#include <cstring>
#include <utility>
#include <vector>

// Takes a received body apart without copying it: names and values point into the body's own
// bytes, so they hold only while that buffer stays unchanged. Parse walks the whole body and files
// each value under its name in vars, or in args when the name is empty. FindVar makes the same
// walk over a body handed to it, stores nothing and stops at the first match. Both check that a
// variable fits in the remaining bytes before reading its value, and both give up at the first one
// that does not.
void RpcRecvBuffer::Parse(Error *e)
{
    args.Clear();
    vars.VClear();

    // Traced once the whole body has been read: the function's name decides whether "data"
    // is secret.
    bool tracing = zvdebug.Level(DT_RPC) >= 3;
    std::vector<std::pair<StrRef, StrRef>> traced;

    char *p = buffer.Text();
    char *end = buffer.End();
    while (p < end) {
        char *nul = static_cast<char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        // The distance from nul to end counts the NUL itself, so 5 means the NUL plus the four
        // length bytes.
        const char *reason = !nul            ? "unterminated variable name"
                             : end - nul < 5 ? "truncated length field"
                                             : nullptr;
        if (reason) {
            if (zvdebug.Level(DT_RPC) >= 3)
                zvdebug.printf("Rpc Buffer parse failure (%s), %d bytes remaining!\n", reason,
                               static_cast<int>(end - p));
            e->Set(MsgRpc::NotZV);
            return;
        }

        const unsigned char *field = reinterpret_cast<const unsigned char *>(nul + 1);
        int length = static_cast<int>(field[0] | field[1] << 8 | field[2] << 16 |
                                      static_cast<unsigned>(field[3]) << 24);
        char *value = nul + 5;
        // Computed in 64 bits: a huge length must not wrap back inside the body.
        long long next = (nul - buffer.Text()) + static_cast<long long>(length) + 6;
        long long bodyLength = buffer.Length();
        // For "func" at offset 0 with a 3-byte value, nul is at 4 and next is 4 + 3 + 6 = 13; the
        // 6 covers the NUL, the length field and the closing NUL. The order of the tests matters:
        // value[length] is byte next - 1 and may be read only once next is known to lie within the
        // body.
        if (length < 0 || next > bodyLength || value[length] != 0) {
            if (zvdebug.Level(DT_RPC) >= 3)
                zvdebug.printf("Rpc Buffer parse failure %s %d!\n", p,
                               static_cast<int>(next - bodyLength));
            e->Set(MsgRpc::NotZV);
            return;
        }

        StrRef name(p, static_cast<int>(nul - p));
        StrRef val(value, length);
        // A refused Put ends the walk at once, and nothing is traced then.
        if (name.Length() == 0) {
            if (!args.Put(val, e))
                return;
        } else {
            vars.Append(name, val);
        }
        if (tracing)
            traced.emplace_back(name, val);
        p = buffer.Text() + next;
    }
    if (!tracing)
        return;
    const StrPtr *func = vars.GetVar("func");
    bool secretData = func && ZVDebug::IsSecret(*func);
    for (auto &[name, val] : traced)
        RpcTraceVar("RpcRecvBuffer", name, val, secretData && name == "data");
}

bool RpcRecvBuffer::FindVar(const StrPtr &body, const StrPtr &name, StrRef &value)
{
    const char *p = body.Text();
    const char *end = body.End();
    while (p < end) {
        const char *nul =
            static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        if (!nul || end - nul < 5)
            return false;
        const auto *field = reinterpret_cast<const unsigned char *>(nul + 1);
        long long length =
            field[0] | field[1] << 8 | field[2] << 16 | static_cast<long long>(field[3]) << 24;
        const char *v = nul + 5;
        // A length with the top bit set is refused here just as Parse refuses a negative one. The
        // value needs length + 1 bytes from v on, so that its closing NUL is inside the body
        // before it is read.
        if (length >= 0x80000000LL || end - v < length + 1 || v[length] != 0)
            return false;
        // Lengths are compared first, which keeps memcmp within both names. An empty name finds
        // the first positional argument.
        if (nul - p == name.Length() &&
            !std::memcmp(p, name.Text(), static_cast<size_t>(nul - p))) {
            value = StrRef(v, static_cast<int>(length));
            return true;
        }
        p = v + length + 1;
    }
    return false;
}
