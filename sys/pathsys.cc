// PathSys's factories and the wildcard expansion shared by every syntax.
#include "sys/pathsys.h"

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strops.h"
#include "sys/pathmac.h"
#include "sys/pathnt.h"
#include "sys/pathunix.h"
#include "sys/pathvms.h"

#include <cstring>

void PathSys::Expand()
{
    if (!std::memchr(Text(), '%', static_cast<size_t>(Length())))
        return;
    // Built in a buffer of its own, because the text being read is this path's, and set only once
    // complete.
    StrBuf wild;
    StrOps::StrToWild(*this, wild);
    Set(&wild);
}

PathSys *PathSys::Create()
{
    return new PathUNIX;
}

PathSys *PathSys::Create(int os)
{
    // The caller owns the object, and gets null for a number outside 0 to 3.
    switch (os) {
    case 0:
        return new PathUNIX;
    case 1:
        return new PathVMS;
    case 2:
        return new PathNT;
    case 3:
        return new PathMAC;
    default:
        return nullptr;
    }
}

PathSys *PathSys::Create(const StrPtr &os, Error *e)
{
    static const char *const names[] = {"UNIX", "vms", "NT", "Mac"};
    // The index of a name is the number Create(int) takes, so "NT" at 2 makes a PathNT; both
    // orders must change together.
    for (int i = 0; i < 4; i++)
        if (os == names[i])
            return Create(i);
    if (e)
        e->Set(MsgSupp::BadOS) << os;
    return nullptr;
}
