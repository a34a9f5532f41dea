// Form text against fixed definitions: the first byte picks a job-like or a workspace-like form
// (with every list type, comments, defaults and a bulk block); the text is read with and without
// validation, written out and read back. Leans on Spec and SpecDataTable.
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "support/error.h"
#include "support/spec.h"
#include "support/specdatatable.h"
#include "support/strbuf.h"
#include "support/strbuftree.h"

namespace {

const char *const Definitions[] = {
    "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;"
    "val:open/suspended/closed;;User;code:103;rq;len:32;pre:$user;;Date;code:104;type:date;ro;"
    "len:20;pre:$now;;Description;code:105;type:text;rq;pre:$blank;;",
    "Client;code:301;rq;ro;len:32;;Update;code:302;type:date;ro;;Owner;code:303;words:2;"
    "maxwords:3;;Options;code:304;type:line;opt:default;;Description;code:305;type:text;;"
    "View;code:306;type:wlist;words:2;z;fmt:C;;Paths;code:307;type:llist;;"
    "Notes;code:308;type:bulk;opt:default;;Status;code:309;type:select;val:open/closed;;",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const char *def = Definitions[in.Byte() % 2];
    std::string text = in.Rest();

    Error e;
    Spec spec(def, "", &e);
    for (int validate = 0; validate < 2; ++validate) {
        SpecDataTable form;
        spec.Parse(text.c_str(), &form, &e, validate);
        bool failed = e.Test();
        e.Clear();
        StrBuf out;
        spec.Format(&form, &out);
        StrBufTree values;
        spec.Format(&form, &values);
        if (!failed) {
            SpecDataTable back;
            spec.Parse(out.Text(), &back, &e, 0);
            e.Clear();
        }
    }
    return 0;
}
