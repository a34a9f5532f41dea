// SpecDataTable: the dictionary layout of form values and comments. Leans on StrDict's indexed
// variables, whose names are never cut to a fixed size, and StrBufTree.
#include "support/specdatatable.h"

#include "support/specelem.h"
#include "support/strbuftree.h"
#include "support/strdict.h"

namespace {

void CommentName(StrBuf &name, const SpecElem *sd)
{
    name.Set(sd->tag);
    name << "Comment";
}

} // namespace

// The destructor deletes only a table made here; a dictionary passed in stays the caller's and
// must outlive this object.
SpecDataTable::SpecDataTable(StrDict *dict)
    : table(dict ? dict : new StrBufTree), privateTable(!dict)
{
}

SpecDataTable::~SpecDataTable()
{
    if (privateTable)
        delete table;
}

StrPtr *SpecDataTable::GetLine(SpecElem *sd, int x, const char **cmt)
{
    *cmt = nullptr;
    bool list = sd->IsList();
    StrPtr *value = list ? table->GetVar(sd->tag, x) : table->GetVar(sd->tag);
    if (!value)
        return nullptr;
    StrBuf name;
    CommentName(name, sd);
    StrPtr *c = list ? table->GetVar(name, x) : table->GetVar(name);
    // The tokenizer hands comments over with their "##" still on, so leading marks are skipped
    // here: "## late" gives " late".
    if (c && c->Length()) {
        const char *p = c->Text();
        while (*p == '#')
            ++p;
        *cmt = p;
    }
    return value;
}

void SpecDataTable::SetLine(SpecElem *sd, int x, const StrPtr *val, Error *)
{
    if (sd->IsList())
        table->VSetVar(sd->tag, x, *val);
    else
        table->VSetVar(sd->tag, *val);
}

void SpecDataTable::SetComment(SpecElem *sd, int x, const StrPtr *val, int nl, Error *)
{
    StrBuf name;
    CommentName(name, sd);
    if (!sd->IsList()) {
        table->VSetVar(name, *val);
        return;
    }
    table->VSetVar(name, nl ? x : x - 1, *val);
    table->VSetVar(sd->tag, x, empty);
}
