// ClientProgress: the progress interface a ClientUser may hand out for long transfers, and
// ClientProgressText, its console form (one alive per process). Leans on StrBuf.
#pragma once

#include "support/strbuf.h"

class ClientProgress
{
public:
    virtual ~ClientProgress() = default;
    virtual void Description(const StrPtr *description, int units) = 0;
    virtual void Total(long total) = 0;
    // The library ignores the result; a caller cancels through its KeepAlive.
    virtual int Update(long position) = 0;
    virtual void Done(int fail) = 0;
};

class ClientProgressText : public ClientProgress
{
public:
    explicit ClientProgressText(int type);
    ~ClientProgressText() override;

    void Description(const StrPtr *description, int units) override;
    void Total(long total) override;
    int Update(long position) override;
    void Done(int fail) override;

    int GetProgressType() const { return progressType; }

    static bool InUse;

private:
    int cnt = 0;
    long total = 0;
    int progressType;
    int backup = 0;
    StrBuf desc;
    bool done = false;
    int units = 0;
};
