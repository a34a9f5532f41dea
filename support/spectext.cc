// Spec::Parse and Spec::Format: form text into a SpecData and back, field by field as the Spec
// describes them. Leans on SpecParse, SpecData, StrDict, StrOps and the MsgDb and MsgDm2 messages.
#include "support/spec.h"

#include <cstring>
#include <map>

#include "msgs/msgdb.h"
#include "msgs/msgdm2.h"
#include "support/error.h"
#include "support/specdata.h"
#include "support/specparse.h"
#include "support/strdict.h"
#include "support/strops.h"

namespace {

// Several lines given as one list value are written as one line each.
void IndentListValue(StrBuf &line)
{
    // Text that already has a tab after some newline is taken as indented and left alone;
    // otherwise "a\nb" becomes "a\n\tb", so each line reads back as a value line of the field.
    if (!std::memchr(line.Text(), '\n', line.Length()) || std::strstr(line.Text(), "\n\t"))
        return;
    StrBuf indented;
    for (const char *p = line.Text(); p < line.End(); ++p) {
        indented.Append(p, 1);
        if (*p == '\n')
            indented << "\t";
    }
    line.Swap(indented);
}

// Fields with the empty option must be present too, though Parse lets a bare tag satisfy a list.
bool IsRequired(const SpecElem *sd)
{
    return sd->opt == SDO_REQUIRED || sd->opt == SDO_KEY || sd->opt == SDO_EMPTY;
}

} // namespace

// The outer loop takes one tag at a time and the inner one its values; tok carries the reason the
// inner loop ended, and SPEC_END stops both. e must not be null, as it is tested throughout.
void Spec::Parse(const char *text, SpecData *data, Error *e, int validate) const
{
    // Lines handed to the data per field, by the field's creation number.
    std::map<int, int> lines;
    // Counts start at 0 and outlive the inner loop, so a list tag given twice goes on numbering
    // its lines, and a second value for a single-value field is caught.
    auto counter = [&lines](const SpecElem *sd) -> int & { return lines[sd->index]; };

    SpecParse parse(text ? text : "");
    StrBuf token;
    int tok;
    do {
        tok = parse.GetToken(0, &token, e);
        if (tok == SPEC_COMMENT || tok == SPEC_COMMENTNL)
            continue;
        if (tok != SPEC_TAG)
            break;

        SpecElem *sd = Find(token, e);
        if (!sd)
            break;

        int isBlock = sd->IsText();
        while (!e->Test()) {
            tok = parse.GetToken(isBlock, &token, e);
            if (tok == SPEC_COMMENT || tok == SPEC_COMMENTNL) {
                // A comment uses up a line number, matching the empty line SpecDataTable stores
                // for it in a list.
                data->SetComment(sd, counter(sd)++, &token, tok == SPEC_COMMENTNL, e);
                continue;
            }
            if (tok != SPEC_VALUE)
                break;
            if (counter(sd) && !sd->IsList()) {
                e->Set(MsgDb::Field2Many) << sd->tag;
                break;
            }
            // Must come before SetLine, since CheckValue may replace the token with the listed
            // spelling.
            if (validate && !sd->CheckValue(token)) {
                e->Set(MsgDb::FieldBadVal) << sd->tag << sd->values;
                break;
            }
            data->SetLine(sd, counter(sd)++, &token, e);
            // The field name is copied before Clear because it comes from the error's own
            // arguments.
            if (e->CheckId(MsgDb::FieldUnknown)) {
                StrBuf field;
                if (StrDict *args = e->GetDict())
                    if (StrPtr *f = args->GetVar("field"))
                        field.Set(f);
                e->Clear();
                e->Set(MsgDm2::SpecMissingBuiltin) << field;
                e->Snap();
            }
            // The whole block is one value and the tokenizer is already past the field. tok is
            // still SPEC_VALUE, so the outer loop goes on to the next tag.
            if (isBlock)
                break;
        }

        // A bare tag is a valid answer for such a list, so it is counted as given and passes the
        // check for missing fields.
        if (sd->IsList() && sd->opt == SDO_EMPTY && !counter(sd))
            counter(sd) = 1;
    } while (!e->Test() && tok != SPEC_END);

    if (e->Test()) {
        parse.ErrorLine(e);
        return;
    }
    // Without validation, missing fields and unlisted select values are both accepted.
    if (!validate)
        return;
    for (int i = 0; i < Count(); ++i) {
        SpecElem *sd = Get(i);
        if (IsRequired(sd) && !counter(sd)) {
            e->Set(MsgDb::FieldMissing) << sd->tag;
            return;
        }
    }
}

void Spec::Format(SpecData *data, StrBuf *out) const
{
    out->Clear();
    out->Append(&comment);

    for (int i = 0; i < Count(); ++i) {
        SpecElem *sd = Get(i);
        const char *cmt = nullptr;
        StrPtr *value = data->GetLine(sd, 0, &cmt);
        // A field without a value is left out, except that default and empty fields still show
        // their bare tag.
        if (!value && sd->opt != SDO_DEFAULT && sd->opt != SDO_EMPTY)
            continue;
        if (out->Length())
            *out << "\n";

        if (sd->IsText()) {
            *out << sd->tag << ":\n";
            if (value)
                StrOps::Indent(*out, *value);
        } else if (sd->IsList()) {
            *out << sd->tag << ":\n";
            StrBuf line;
            for (int x = 0;; ++x) {
                cmt = nullptr;
                if (!(value = data->GetLine(sd, x, &cmt)))
                    break;
                line.Set(value);
                if (x == 0)
                    IndentListValue(line);
                bool hasComment = cmt && *cmt;
                // Skips the empty lines stored to hold a trailing comment's number; that comment
                // was already written with its value.
                if (!line.Length() && !hasComment)
                    continue;
                *out << "\t" << line;
                // The data gives comments without their marks, so they are put back. "##" is
                // returned as a comment when the text is parsed again, whereas "# " is skipped.
                if (hasComment)
                    *out << (!line.Length()           ? "##"
                             : sd->fmt == SDF_COMMENT ? "\t##"
                                                      : "\t# ")
                         << cmt;
                *out << "\n";
            }
        } else {
            *out << sd->tag << ":";
            if (value && value->Length())
                *out << "\t" << *value;
            if (cmt && *cmt)
                *out << "\t# " << cmt;
            *out << "\n";
        }
    }
}

// Copies values only and drops comments. An absent field sets nothing, so an entry already in dict
// under that name stays.
void Spec::Format(SpecData *data, StrDict *dict) const
{
    for (int i = 0; i < Count(); ++i) {
        SpecElem *sd = Get(i);
        const char *cmt = nullptr;
        if (sd->IsList()) {
            for (int x = 0; StrPtr *line = data->GetLine(sd, x, &cmt); ++x)
                dict->SetVar(sd->tag, x, *line);
        } else if (StrPtr *line = data->GetLine(sd, 0, &cmt)) {
            dict->SetVar(sd->tag, *line);
        }
    }
}
