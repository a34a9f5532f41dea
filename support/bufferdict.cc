// BufferDict: names and values NUL-separated in one buffer, located by offsets so that the
// buffer may move as it grows.
#include "support/bufferdict.h"

// Each set appends name, NUL, value, NUL to the buffer and records offsets and lengths in an
// entry. Lookups scan the entries from the oldest and compare lengths before bytes. A removed
// entry leaves its bytes in the buffer until VClear. Copying needs no fix-up, because entries hold
// offsets, not pointers.
BufferDict::BufferDict(const BufferDict &other) : StrDict(), count(other.count), buf(other.buf)
{
    std::memcpy(entries, other.entries, sizeof(entries));
}

BufferDict &BufferDict::operator=(const BufferDict &other)
{
    if (this != &other) {
        buf.Set(&other.buf);
        count = other.count;
        std::memcpy(entries, other.entries, sizeof(entries));
        // The old result may still point into the text just replaced.
        result = StrRef();
    }
    return *this;
}

StrPtr *BufferDict::VGetVar(const StrPtr &var)
{
    for (int i = 0; i < count; ++i) {
        const Entry &e = entries[i];
        if (e.varLen == var.Length() &&
            std::memcmp(buf.Text() + e.varOff, var.Text(), static_cast<unsigned>(e.varLen)) == 0) {
            result.Set(buf.Text() + e.valOff, e.valLen);
            return &result;
        }
    }
    return nullptr;
}

bool BufferDict::Inside(const StrPtr &s) const
{
    return buf.BufSize() && s.Text() >= buf.Text() && s.Text() < buf.Text() + buf.BufSize();
}

void BufferDict::VSetVar(const StrPtr &var, const StrPtr &val)
{
    // A name or value read back from this buffer would move when the buffer grows.
    if (Inside(var) || Inside(val)) {
        // The copies lie outside buf, so the nested call fails the Inside test and recurses no
        // further.
        StrBuf v(var), w(val);
        VSetVar(v, w);
        return;
    }
    // A repeated name gets a second entry, and VGetVar keeps answering with the older one.
    Entry &e = entries[count < MaxEntries ? count++ : MaxEntries - 1];
    // Offsets are taken before each append: with 10 bytes in buf, the name ab starts at 10 and its
    // value at 13.
    e.varOff = buf.Length();
    e.varLen = var.Length();
    buf.UAppend(var.Text(), static_cast<unsigned>(var.Length()));
    buf.UAppend("", 1u);
    e.valOff = buf.Length();
    e.valLen = val.Length();
    buf.UAppend(val.Text(), static_cast<unsigned>(val.Length()));
    buf.UAppend("", 1u);
}

void BufferDict::VRemoveVar(const StrPtr &var)
{
    if (!count)
        return;
    const Entry &e = entries[count - 1];
    if (e.varLen == var.Length() &&
        std::memcmp(buf.Text() + e.varOff, var.Text(), static_cast<unsigned>(e.varLen)) == 0)
        --count;
}

int BufferDict::VGetVarX(int i, StrRef &var, StrRef &val)
{
    if (i < 0 || i >= count)
        return 0;
    const Entry &e = entries[i];
    var.Set(buf.Text() + e.varOff, e.varLen);
    val.Set(buf.Text() + e.valOff, e.valLen);
    return 1;
}

void BufferDict::VClear()
{
    buf.Clear();
    count = 0;
}
