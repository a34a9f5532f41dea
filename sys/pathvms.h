// PathVMS: OpenVMS file specifications, device:[dir.sub]name.type; "[000000]" is the root
// directory. Names compare without case. Nothing is ever under a root for IsUnderRoot.
#pragma once

#include "sys/pathsys.h"

class PathVMS : public PathSys
{
public:
    using PathSys::operator=;

    void SetCanon(const StrPtr &root, const StrPtr &canon) override;
    void SetLocal(const StrPtr &root, const StrPtr &local) override;
    int GetCanon(const StrPtr &root, StrBuf &target) override;
    int ToParent(StrBuf *leaf = nullptr) override;
    int IsUnderRoot(const StrPtr &) override { return 0; }

private:
    // Finds the bracket part of the current text; callers may have set it directly.
    void Parse();
    void AddDirectory(const char *name, int len);
    void ToRoot();
    // Removes the last directory; false at the root or without brackets.
    bool UpDirectory();
    // Appends a file name, with a '.' when it has none.
    void AppendFile(const char *name, int len);

    int open = -1;  // index of '[', -1 without a directory part
    int close = -1; // index of the matching ']'
    bool root = true;
};
