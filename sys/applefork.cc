// AppleSingle/AppleDouble parsing and production: a state machine over pieces of any size, and
// a collector that keeps small entry data in memory and spills large data to a temporary file.
#include "sys/applefork.h"

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "sys/filesys.h"

#include <cstring>

namespace {

// Takes combined file streams apart and builds them. AppleForkSplit gathers the 26-byte header,
// then the table of 12-byte descriptors, then hands each entry's bytes to the first handler that
// accepts its id, as an open, any number of writes and a close. AppleForkCombine is a handler that
// collects such entries; its first Read works out the offsets, and Read then yields the header and
// the data until it returns 0. Handlers are added before the first Write, and Done ends a stream.
constexpr unsigned singleMagic = 0x00051600, doubleMagic = 0x00051607, version2 = 0x00020000;
// The table is buffered whole, so this holds it to 12000 bytes, where the two-byte count could ask
// for 65535 entries.
constexpr int maxEntries = 1000;

unsigned Get32(const char *p)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return unsigned(u[0]) << 24 | unsigned(u[1]) << 16 | unsigned(u[2]) << 8 | u[3];
}

} // namespace

void AppleForkSplit::AddHandler(AppleFork *h)
{
    // Opening again before Done reset the table must not run past it.
    if (handlerCount < maxHandlers)
        handlers[handlerCount++] = h;
}

void AppleForkSplit::Write(const char *buf, int len, Error *e)
{
    if (e->Test())
        return;
    // State 2 goes on even with no bytes left: an empty entry still needs its open and close, and
    // an entry whose data is yet to come must reach state 3 for Done to see that the stream
    // stopped short.
    while (len > 0 || state == 2) {
        if (state == 0 || state == 1) {
            unsigned n = unsigned(len) < needed ? unsigned(len) : needed;
            header.Append(buf, n);
            buf += n;
            len -= int(n);
            needed -= n;
            if (needed)
                return;
            if (state == 0) {
                const char *h = header.Text();
                unsigned magic = Get32(h);
                int count =
                    (static_cast<unsigned char>(h[24]) << 8) | static_cast<unsigned char>(h[25]);
                if ((magic != singleMagic && magic != doubleMagic) || Get32(h + 4) != version2 ||
                    count > maxEntries) {
                    e->Set(MsgSupp::AppleBadHeader);
                    return;
                }
                entryCount = count;
                needed = 12u * unsigned(count);
                state = 1;
            } else {
                index = 0;
                state = 2;
            }
            continue;
        }
        if (state == 2) {
            if (index == entryCount) {
                if (len > 0)
                    e->Set(MsgSupp::AppleCorrupted);
                return;
            }
            // A descriptor holds id, offset and length, four bytes each. The offset is not read,
            // so entry data must follow in table order without gaps.
            const char *d = header.Text() + 26 + 12 * index;
            unsigned id = Get32(d);
            needed = Get32(d + 8);
            current = nullptr;
            for (int i = 0; i < handlerCount && !current; i++)
                if (handlers[i]->WillHandle(id))
                    current = handlers[i];
            if (!current) {
                e->Set(MsgSupp::AppleNoHandler);
                return;
            }
            current->WriteOpen(id, e);
            if (e->Test())
                return;
            state = 3;
        }
        unsigned n = unsigned(len) < needed ? unsigned(len) : needed;
        if (n) {
            current->Write(buf, int(n), e);
            if (e->Test())
                return;
        }
        buf += n;
        len -= int(n);
        needed -= n;
        if (needed)
            return;
        current->WriteClose(e);
        if (e->Test())
            return;
        ++index;
        state = 2;
    }
}

void AppleForkSplit::Done(Error *e)
{
    // A stream cut inside its header or table is as incomplete as one cut inside an entry.
    bool cut = state == 3 || state == 1 || (state == 0 && header.Length());
    // An entry cut short is still closed, so its handler is not left open.
    if (state == 3 && current)
        current->WriteClose(e);
    if (cut && !e->Test()) {
        e->Set(MsgSupp::ApplePremature);
        return;
    }
    if (cut || e->Test())
        return;
    // Only a complete stream gets here; after an error the state stays as it was. The handlers are
    // dropped too and must be added again for the next stream.
    handlerCount = 0;
    header.Clear();
    needed = 26;
    entryCount = index = 0;
    current = nullptr;
    state = 0;
}

AppleData::AppleData()
{
    bytes.Append("\0\x05\x16\x07\0\x02\0\0", 8);
    bytes.Append(std::string(18, '\0').data(), 18);
}

void AppleData::Put32(int at, unsigned v)
{
    char *p = bytes.Text() + at;
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

unsigned AppleData::Get32(int at) const
{
    // The :: is needed, since the member of the same name hides the function above.
    return ::Get32(bytes.Text() + at);
}

void AppleData::AllocEntry(int index, unsigned id)
{
    // Put32 only overwrites, so the table is grown with zeros first: to 38 bytes for index 0, 50
    // for index 1.
    if (bytes.Length() < 26 + 12 * (index + 1))
        bytes.Append(std::string(size_t(26 + 12 * (index + 1) - bytes.Length()), '\0').data(),
                     unsigned(26 + 12 * (index + 1) - bytes.Length()));
    Put32(26 + 12 * index, id);
    Put32(26 + 12 * index + 4, 0);
    Put32(26 + 12 * index + 8, 0);
}

void AppleData::SetCount(int n)
{
    bytes.Text()[24] = char(n >> 8);
    bytes.Text()[25] = char(n);
}

AppleForkCombine::AppleForkCombine() = default;
AppleForkCombine::~AppleForkCombine() = default;

void AppleForkCombine::WriteOpen(unsigned id, Error *)
{
    if (id == 1)
        hasDataFork = true;
    header.AllocEntry(entries, id);
    entryBytes = 0;
}

void AppleForkCombine::Write(const char *buf, int len, Error *e)
{
    // The test looks at what is held before this piece, so memory can pass the limit by one piece.
    // On the move all earlier data goes to the file first, which keeps the entries in order.
    if (!spill && data.Length() > memoryLimit) {
        spill = FileSys::CreateGlobalTempUPtr(FTYPE_BINARY);
        spill->Open(FOM_WRITE, e);
        spill->Write(data.Text(), data.Length(), e);
        data.Clear();
    }
    if (spill)
        spill->Write(buf, len, e);
    else
        data.Append(buf, unsigned(len));
    entryBytes += unsigned(len);
}

void AppleForkCombine::WriteClose(Error *)
{
    header.SetLength(entries, entryBytes);
    ++entries;
}

int AppleForkCombine::Read(char *buf, int len, Error *e)
{
    if (readState == 0) {
        // Data starts right after the table: two entries of 32 and 100 bytes get offsets 50 and
        // 82. This runs once, so all entries must be closed before the first Read.
        unsigned off = 26 + 12 * unsigned(entries);
        for (int i = 0; i < entries; i++) {
            header.SetOffset(i, off);
            off += header.Length(i);
        }
        header.SetCount(entries);
        if (hasDataFork)
            header.SetSingle();
        if (spill) {
            spill->Close(e);
            spill->Open(FOM_READ, e);
        }
        readState = 1;
        readPos = 0;
    }
    int done = 0;
    while (done < len && readState < 3 && !e->Test()) {
        if (readState == 1) {
            int n = header.Bytes().Length() - readPos;
            if (n > len - done)
                n = len - done;
            memcpy(buf + done, header.Bytes().Text() + readPos, size_t(n));
            done += n;
            readPos += n;
            if (readPos == header.Bytes().Length()) {
                readState = 2;
                readPos = 0;
            }
            continue;
        }
        int n;
        if (spill) {
            n = spill->Read(buf + done, len - done, e);
        } else {
            n = data.Length() - readPos;
            if (n > len - done)
                n = len - done;
            memcpy(buf + done, data.Text() + readPos, size_t(n));
            readPos += n;
        }
        // The end of the data, or a failed read, ends the stream for good; later calls return 0.
        if (n <= 0)
            readState = 3;
        else
            done += n;
    }
    return done;
}

void DataFork::WriteOpen(unsigned, Error *e)
{
    file->Open(FOM_WRITE, e);
}

void DataFork::Write(const char *buf, int len, Error *e)
{
    file->Write(buf, len, e);
}

void DataFork::WriteClose(Error *e)
{
    file->Close(e);
}
