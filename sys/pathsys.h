// PathSys: a local path (the object is its StrBuf) with the composition, splitting and canonical
// conversions of one operating-system family. PathUNIX is this platform's; PathNT, PathMAC and
// PathVMS serve callers that name another system. Leans on StrBuf and Error.
#pragma once

#include "support/strbuf.h"

#include <memory>

class Error;

class PathSys : public StrBuf
{
public:
    PathSys() = default;
    PathSys(const PathSys &) = delete;
    PathSys &operator=(const PathSys &) = delete;
    virtual ~PathSys() = default;

    // This path becomes root joined with a canonical ('/'-separated, relative) path.
    virtual void SetCanon(const StrPtr &root, const StrPtr &canon) = 0;
    // This path becomes local taken relative to root, or local itself when it is absolute.
    virtual void SetLocal(const StrPtr &root, const StrPtr &local) = 0;
    // When this path lies under root, appends its relative part in canonical form; else 0.
    virtual int GetCanon(const StrPtr &root, StrBuf &target) = 0;
    // Removes the last component (stored in leaf when given); 1 when the path changed.
    virtual int ToParent(StrBuf *leaf = nullptr) = 0;
    virtual int IsUnderRoot(const StrPtr &root) = 0;
    virtual void SetCharSet(int) {}

    using StrBuf::Set;
    PathSys &operator=(const StrPtr &s)
    {
        Set(&s);
        return *this;
    }
    PathSys &operator=(const char *s)
    {
        Set(s);
        return *this;
    }

    // Percent escapes in the path become the wildcard characters they stand for.
    void Expand();

    static const char *GetOS() { return "UNIX"; }

    // This platform's syntax; the caller owns the result.
    static PathSys *Create();
    static std::unique_ptr<PathSys> CreateUPtr() { return std::unique_ptr<PathSys>(Create()); }
    // 0 UNIX, 1 VMS, 2 NT, 3 Mac; null for any other number.
    static PathSys *Create(int os);
    // "UNIX", "vms", "NT" or "Mac", exactly; other names set MsgSupp::BadOS and give null.
    static PathSys *Create(const StrPtr &os, Error *e);
    static std::unique_ptr<PathSys> CreateUPtr(const StrPtr &os, Error *e)
    {
        return std::unique_ptr<PathSys>(Create(os, e));
    }

protected:
    // The text of s, copied aside when it lies in this path's own storage (which the caller may
    // be about to overwrite).
    StrRef Stable(const StrPtr &s, StrBuf &copy) const
    {
        if (s.Text() >= Text() && s.Text() <= Text() + BufSize()) {
            copy.Set(&s);
            return StrRef(copy.Text(), copy.Length());
        }
        return StrRef(s.Text(), s.Length());
    }
};
