// Charset converters on arbitrary bytes: the first byte picks a charset; the rest is converted
// from it to UTF-8 whole, quietly with "?" and in a stream with a small target room taken from
// the second byte, and back; the bytes are also read as UTF-8 into the charset and case-folded.
// Leans on CharSetCvt::FindCvt.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "i18n/charsetcvt.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

// Converts in steps into a target of the given room, as a file reader does with its buffer.
void Stream(CharSetCvt &cvt, const std::string &text, size_t room)
{
    std::vector<char> target(room);
    const char *s = text.data();
    const char *se = s + text.size();
    for (int rounds = 0; s < se && rounds < 100000; ++rounds) {
        char *t = target.data();
        const char *before = s;
        cvt.ResetErr();
        cvt.Cvt(&s, se, &t, target.data() + target.size());
        if (cvt.LastErr() == CharSetCvt::NOMAPPING) {
            cvt.ResetErr();
            ++s; // skip the byte, as a caller that substitutes would
        } else if (s == before) {
            break; // a partial character at the end, or no room for the next one
        }
    }
}

void Whole(CharSetCvt &cvt, const std::string &text, std::string *out)
{
    int len = 0;
    std::unique_ptr<char[]> converted(
        cvt.CvtBuffer(text.data(), static_cast<int>(text.size()), &len));
    cvt.ResetErr();
    const char *fast = cvt.FastCvt(text.data(), static_cast<int>(text.size()), &len);
    cvt.ResetErr();
    if (fast && out)
        out->assign(fast, static_cast<size_t>(len));
    (void)cvt.FastCvtQues(text.data(), static_cast<int>(text.size()), &len);
    cvt.ResetErr();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    CharSetApi::CharSet cs = in.Byte() % CharSetApi::CharSetCount();
    size_t room = 1 + in.Byte() % 24;
    std::string text = in.Rest();

    std::unique_ptr<CharSetCvt> toUtf8(CharSetCvt::FindCvt(cs, CharSetApi::UTF_8));
    std::string utf8;
    if (toUtf8) {
        Whole(*toUtf8, text, &utf8);
        toUtf8->ResetCnt();
        Stream(*toUtf8, text, room);
        std::unique_ptr<CharSetCvt> back(toUtf8->ReverseCvt());
        if (back) {
            Whole(*back, utf8, nullptr);
            Stream(*back, utf8, room);
        }
    }

    std::unique_ptr<CharSetCvt> fromUtf8(CharSetCvt::FindCvt(CharSetApi::UTF_8, cs));
    if (fromUtf8) {
        Whole(*fromUtf8, text, nullptr);
        Stream(*fromUtf8, text, room);
        std::unique_ptr<CharSetCvt> clone(fromUtf8->Clone());
        if (clone)
            Whole(*clone, text, nullptr);
    }

    StrBuf folded;
    StrRef ref(text.data(), static_cast<int>(text.size()));
    CharSetCvt::Utf8Fold(&ref, &folded);
    return 0;
}
