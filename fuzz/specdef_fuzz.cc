// Form definition strings: the input decoded as a definition, encoded back and decoded again,
// its field map extracted, and a small form text read against it and written out. Leans on Spec
// and SpecDataTable.
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "support/error.h"
#include "support/spec.h"
#include "support/specdatatable.h"
#include "support/strbuf.h"
#include "support/strbuftree.h"
#include "support/strref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    std::string def = in.Line();
    std::string text = in.Rest();

    Error e;
    Spec spec(def.c_str(), "# a comment\n", &e);
    StrBuf encoded;
    spec.Encode(&encoded);
    for (int i = 0; i < spec.Count(); ++i)
        (void)spec.Get(i);
    StrBuf map;
    StrBufTree fields;
    spec.EncodeFieldMapToString(map, &e);
    spec.ExtractFieldMapToDict(&fields, &e, 0);
    e.Clear();

    Spec again;
    again.Decode(&encoded, &e);
    e.Clear();

    for (int validate = 0; validate < 2; ++validate) {
        SpecDataTable form;
        spec.Parse(text.c_str(), &form, &e, validate);
        e.Clear();
        StrBuf out;
        spec.Format(&form, &out);
        StrBufTree values;
        spec.Format(&form, &values);
    }
    return 0;
}
