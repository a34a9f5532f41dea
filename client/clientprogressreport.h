// ClientProgressReport forwards a ProgressReport to the ClientProgress a ClientUser handed out;
// ProgressHandle keeps such a progress object between the "client-Progress" messages of one
// report. Leans on ProgressReport, LastChance and ClientProgress.
#pragma once

#include <memory>

#include "client/clientprogress.h"
#include "support/handler.h"
#include "sys/progressreport.h"

class ClientProgressReport : public ProgressReport
{
public:
    explicit ClientProgressReport(ClientProgress *p) : progress(p) {}
    ~ClientProgressReport() override;

    void DoReport(int final) override;

private:
    std::unique_ptr<ClientProgress> progress;
};

class ProgressHandle : public LastChance
{
public:
    explicit ProgressHandle(ClientProgress *p) : progress(p) {}
    ~ProgressHandle() override;

    ClientProgress *Get() { return progress.get(); }

private:
    std::unique_ptr<ClientProgress> progress;
};
