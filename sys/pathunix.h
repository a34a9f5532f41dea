// PathUNIX: '/'-separated paths, the syntax of this platform. Prefix tests follow the
// process-wide case rule (StrPtr::caseUse).
#pragma once

#include "sys/pathsys.h"

class PathUNIX : public PathSys
{
public:
    using PathSys::operator=;

    void SetCanon(const StrPtr &root, const StrPtr &canon) override;
    void SetLocal(const StrPtr &root, const StrPtr &local) override;
    int GetCanon(const StrPtr &root, StrBuf &target) override;
    int ToParent(StrBuf *leaf = nullptr) override;
    int IsUnderRoot(const StrPtr &root) override;

private:
    // How far this path and root agree: the matched length (of both).
    int Match(const StrPtr &root) const;
};
