// Handlers and LastChance.
#include "support/handler.h"

#include "msgs/msgos.h"
#include "support/error.h"
#include "support/zvdebug.h"

namespace {

bool Tracing()
{
    return zvdebug.Level(DT_HANDLE) > 0;
}

} // namespace

// Frees the slot but keeps its name, and adds isError to the slot's anyErrors, so AnyErrors can
// still report it after the object is gone.
LastChance::~LastChance()
{
    if (!handler)
        return;
    if (Tracing())
        zvdebug.printf("finish handle %s\n", handler->name.Text());
    handler->lastChance = nullptr;
    handler->anyErrors |= isError;
    handler = nullptr;
}

Handlers::~Handlers()
{
    for (int i = 0; i < numHandlers; ++i)
        delete table[i].lastChance;
}

Handler *Handlers::Named(const StrPtr *name)
{
    for (int i = 0; i < numHandlers; ++i)
        if (table[i].name == *name)
            return &table[i];
    return nullptr;
}

void Handlers::Install(const StrPtr *name, LastChance *lastChance, Error *e)
{
    Handler *slot = nullptr;
    for (int i = 0; i < numHandlers && !slot; ++i) {
        Handler &h = table[i];
        // A vacant slot with errors not yet read is kept for its own name, so that AnyErrors can
        // still find them.
        if (h.name == *name || (!h.lastChance && !h.anyErrors))
            slot = &h;
    }
    if (!slot) {
        if (numHandlers == MaxHandlers) {
            // lastChance gets no handler here, which is how SetError learns that the table is
            // full.
            e->Set(MsgOs::TooMany) << *name;
            return;
        }
        slot = &table[numHandlers++];
        slot->anyErrors = 0;
    }
    if (Tracing())
        zvdebug.printf("set handle %s\n", name->Text());
    // The old object goes first: its destructor sets lastChance to null and leaves its isError in
    // the slot.
    if (slot->lastChance && slot->lastChance != lastChance)
        delete slot->lastChance;
    slot->name.Set(*name);
    slot->lastChance = lastChance;
    lastChance->handler = slot;
}

LastChance *Handlers::Get(const StrPtr *name, Error *e)
{
    if (Tracing())
        zvdebug.printf("get handle %s\n", name->Text());
    Handler *h = Named(name);
    if (!h) {
        if (e)
            e->Set(MsgOs::NoSuch) << *name;
        return nullptr;
    }
    if (!h->lastChance) {
        if (e)
            e->Set(MsgOs::Deleted) << *name;
        // Asking for a name whose object is gone counts as an error of that name.
        h->anyErrors++;
        return nullptr;
    }
    return h->lastChance;
}

// Without required, a missing name or object gives null with no error set and no anyErrors
// counted.
LastChance *Handlers::Held(const StrPtr *name, Error *e, bool required)
{
    if (required)
        return Get(name, e);
    Handler *h = Named(name);
    return h ? h->lastChance : nullptr;
}

void Handlers::WrongKind(const StrPtr *name, Error *e)
{
    if (Tracing())
        zvdebug.printf("handle %s holds another kind\n", name->Text());
    if (e)
        e->Set(MsgOs::NoSuch) << *name;
}

Handler *Handlers::Find(const StrPtr *name, Error *e)
{
    Handler *h = Named(name);
    if (!h && e)
        e->Set(MsgOs::NoSuch) << *name;
    return h;
}

int Handlers::AnyErrors(const StrPtr *name)
{
    Handler *h = Named(name);
    int value = 0;
    if (h) {
        // Reading resets the flag: a second call gives 0 unless something failed in between.
        value = h->anyErrors;
        h->anyErrors = 0;
    }
    if (Tracing())
        zvdebug.printf("anyError handle %s = %d\n", name->Text(), value);
    return value;
}

void Handlers::SetError(const StrPtr *name, Error *e)
{
    Handler *h = Named(name);
    if (!h) {
        // An unknown name gets its slot through a short-lived object; deleting it leaves the name
        // behind for anyErrors.
        auto *placeholder = new LastChance;
        Install(name, placeholder, e);
        if (!placeholder->handler) {
            delete placeholder;
            return;
        }
        h = placeholder->handler;
        delete placeholder;
    }
    h->anyErrors = 1;
}

int Handlers::Release()
{
    // Objects without releaseFlag stay installed. The result is the number of slots used so far,
    // not of objects deleted.
    for (int i = 0; i < numHandlers; ++i) {
        LastChance *lc = table[i].lastChance;
        if (lc && lc->releaseFlag)
            delete lc;
    }
    return numHandlers;
}
