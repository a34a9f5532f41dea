// Ticket and TicketTable: the ticket and trust files, lines of port "=" user ":" value, read
// whole, rewritten through a temporary file renamed over the old one under a lock beside it.
// Leans on StrBuf, VarArray and POSIX files.
#pragma once

#include "support/strbuf.h"
#include "support/vararray.h"

class Error;

struct TicketItem
{
    StrBuf port;
    StrBuf user;
    StrBuf ticket;
    int deleted = 0;
};

class TicketTable
{
public:
    TicketTable() = default;
    TicketTable(const TicketTable &) = delete;
    TicketTable &operator=(const TicketTable &) = delete;
    ~TicketTable();

    void AddItem(const StrPtr &port, const StrPtr &user, const StrPtr &value);
    // The first live entry of the port (ignoring case) for the user; "******" on either side
    // matches any user.
    TicketItem *GetItem(const StrPtr &port, const StrPtr &user);
    void PutItem(const StrPtr &port, const StrPtr &user, const StrPtr &value);
    TicketItem *DeleteItem(const StrPtr &port, const StrPtr &user);

    int Count() const { return items.Count(); }
    TicketItem *Get(int i) const { return static_cast<TicketItem *>(items.Get(i)); }

private:
    VarArray items;
};

class Ticket
{
public:
    // The path is not copied: the caller keeps it alive.
    explicit Ticket(const StrPtr *path) : path(path) {}
    Ticket(const Ticket &) = delete;
    Ticket &operator=(const Ticket &) = delete;
    ~Ticket();

    // 0 when this object may proceed; each Ticket serves one operation.
    int Init();
    void ReadTicketFile(Error *e);
    // The value for the port and user, owned by this object, or null.
    char *GetTicket(const StrPtr &port, const StrPtr &user);
    void UpdateTicket(const StrPtr &port, const StrPtr &user, const StrPtr &value, int remove,
                      Error *e);
    void List(StrBuf &out);
    void ListUser(const StrPtr &user, StrBuf &out);
    void WriteTicketFile(Error *e);

private:
    TicketTable *table = nullptr;
    bool opened = false;
    const StrPtr *path;
};
