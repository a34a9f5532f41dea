// PathMAC: classic Mac paths, ':'-separated; a path with a ':' anywhere but at its start is
// absolute. Prefix tests ignore case.
#pragma once

#include "sys/pathsys.h"

class PathMAC : public PathSys
{
public:
    using PathSys::operator=;

    void SetCanon(const StrPtr &root, const StrPtr &canon) override;
    void SetLocal(const StrPtr &root, const StrPtr &local) override;
    int GetCanon(const StrPtr &root, StrBuf &target) override;
    int ToParent(StrBuf *leaf = nullptr) override;
    int IsUnderRoot(const StrPtr &root) override;

private:
    int Match(const StrPtr &root) const;
};
