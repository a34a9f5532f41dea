// SpecDataTable: form data kept in a variable dictionary, a field's value under its tag (lists
// as tag0, tag1, ...) and comments under the tag with "Comment" appended. Leans on SpecData and
// StrBufTree.
#pragma once

#include "support/specdata.h"

class SpecDataTable : public SpecData
{
public:
    // Without a dictionary the table makes and owns a StrBufTree.
    explicit SpecDataTable(StrDict *dict = nullptr);
    ~SpecDataTable() override;

    StrDict *Dict() const { return table; }

    using SpecData::Comment;
    using SpecData::Get;
    using SpecData::Set;
    StrPtr *GetLine(SpecElem *sd, int x, const char **cmt) override;
    void SetLine(SpecElem *sd, int x, const StrPtr *val, Error *e) override;
    void SetComment(SpecElem *sd, int x, const StrPtr *val, int nl, Error *e) override;

private:
    StrDict *table;
    bool privateTable;
    StrBuf empty; // the value of a line that only carries a comment
};
