// Handlers and LastChance: named objects that live through the messages of one command, in a
// table of ten slots that remembers errors of objects already gone. Leans on StrBuf and Error.
#pragma once

#include "support/strbuf.h"

class Error;
class LastChance;

// One slot of the table.
struct Handler
{
    StrBuf name;
    int anyErrors = 0;
    LastChance *lastChance = nullptr; // owned
};

// Base of every object registered in Handlers; destroying it empties its slot.
class LastChance
{
public:
    LastChance() = default;
    LastChance(const LastChance &) = delete;
    LastChance &operator=(const LastChance &) = delete;
    virtual ~LastChance();

    // Handlers::Release deletes the object once this is set.
    void DeleteOnRelease() { releaseFlag = 1; }
    // ORed into the slot's error count when the object goes.
    void SetError() { isError = 1; }
    int IsError() const { return isError; }

private:
    friend class Handlers;

    int releaseFlag = 0;
    Handler *handler = nullptr;
    int isError = 0;
};

class Handlers
{
public:
    static constexpr int MaxHandlers = 10;

    Handlers() = default;
    Handlers(const Handlers &) = delete;
    Handlers &operator=(const Handlers &) = delete;
    ~Handlers();

    void Install(const StrPtr *name, LastChance *lastChance, Error *e);
    LastChance *Get(const StrPtr *name, Error *e = nullptr);
    // The object under name when it is a T. An unknown name or a deleted object is an error
    // when the object is required; an object of another kind always is, read as no such handle
    // (a server may name any handle in any message). Errors are set only when e is given.
    template <class T> T *Get(const StrPtr *name, Error *e, bool required = true);
    Handler *Find(const StrPtr *name, Error *e = nullptr);
    // The slot's error count, reset to 0.
    int AnyErrors(const StrPtr *name);
    void SetError(const StrPtr *name, Error *e);
    // Deletes the objects marked for release; returns the count of slots.
    int Release();

private:
    Handler *Named(const StrPtr *name);
    LastChance *Held(const StrPtr *name, Error *e, bool required);
    static void WrongKind(const StrPtr *name, Error *e);

    int numHandlers = 0;
    Handler table[MaxHandlers];
};

template <class T> T *Handlers::Get(const StrPtr *name, Error *e, bool required)
{
    LastChance *held = Held(name, e, required);
    if (!held)
        return nullptr;
    if (T *typed = dynamic_cast<T *>(held))
        return typed;
    WrongKind(name, e);
    return nullptr;
}
