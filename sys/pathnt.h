// PathNT: Windows paths with drive letters and UNC prefixes; '\' and '/' both separate, ASCII
// letters compare without case. Scans step by characters of the path's charset, so a trail byte
// equal to '\' is never taken for a separator.
#pragma once

#include "sys/pathsys.h"

class PathNT : public PathSys
{
public:
    PathNT();
    using PathSys::operator=;

    void SetCanon(const StrPtr &root, const StrPtr &canon) override;
    void SetLocal(const StrPtr &root, const StrPtr &local) override;
    int GetCanon(const StrPtr &root, StrBuf &target) override;
    int ToParent(StrBuf *leaf = nullptr) override;
    int IsUnderRoot(const StrPtr &root) override;
    void SetCharSet(int cs) override { charSet = cs; }

private:
    // Where this path stops matching root: -1 when root is not used up, else the offset of what
    // follows root and its separator.
    int Under(const StrPtr &root) const;

    int charSet;
};
