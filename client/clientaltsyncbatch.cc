// ClientAltSyncHandler's batches: "add" messages held until the batch is full, would outgrow the
// agent's size limit, or is flushed; then sent as one "syncBatch" request and confirmed file by
// file as the agent reports them done.
#include "client/clientaltsync.h"

#include "client/client.h"
#include "client/clientaltsyncjson.h"
#include "client/clientuser.h"
#include "client/clientusernull.h"
#include "msgs/msgclient.h"
#include "support/error.h"

namespace {

// Lets the code below report without a null test when the client has no user interface.
ClientUser *Ui(Client *client)
{
    static ClientUserNULL nobody(nullptr);
    ClientUser *ui = client->GetUi();
    return ui ? ui : &nobody;
}

// What escaping may add to a text in the request.
int EscapeOverhead(const StrPtr &s)
{
    int extra = 0;
    for (int i = 0; i < s.Length(); ++i) {
        unsigned char c = static_cast<unsigned char>(s.Text()[i]);
        switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
            extra += 1;
            break;
        default:
            if (c < 0x20 || c >= 0x80)
                extra += 5;
        }
    }
    return extra;
}

// Builds its own Error, so reports about single files leave the caller's e untouched.
void Report(Client *client, const StrPtr &text)
{
    Error e;
    e.Set(MsgClient::AltSyncErr) << text;
    client->OutputError(&e);
}

} // namespace

int ClientAltSyncHandler::EntryEstimate(StrDict &vars, const StrPtr *altSyncVars)
{
    StrBufDict selected;
    // The same selection as FlushSyncBatch makes, so the estimate covers what is sent and not
    // everything the message holds.
    Request(vars, altSyncVars, selected);
    int estimate = 2;
    StrRef var, val;
    for (int i = 0; selected.GetVar(i, var, val); ++i) {
        bool setting = var == "port" || var == "client" || var == "user" || var == "server";
        // The 6 covers four quotes, a colon and a comma. A variable path with value "a" adds 4 + 1
        // + 6 = 11 to the starting 2.
        estimate += var.Length() + val.Length() + 6 + EscapeOverhead(val);
        if (!setting)
            estimate += EscapeOverhead(var);
    }
    return estimate;
}

int ClientAltSyncHandler::SyncBatchFile(Client *c, Error *e)
{
    if (!batching)
        return -1;
    // End sets capacity back to 0, so the room is reserved again for a new agent.
    if (!capacity) {
        batch.reserve(BatchCapacity);
        capacity = BatchCapacity;
    }
    if (count >= capacity)
        FlushSyncBatch(e);

    StrPtr *altSyncVars = c->GetVar("altSyncVars");
    int estimate = EntryEstimate(*c, altSyncVars);
    // With a limit of 4096 and 4000 pending, an estimate of 40 flushes first, as 4032 < 4040. An
    // empty batch takes a message of any size, since flushing could not make more room.
    if (batchBytes && maxBatchBytes - 64 < batchBytes + estimate)
        FlushSyncBatch(e);

    // A flush that lost the agent ends batching: the caller sends this message alone.
    if (!batching)
        return -1;
    // Added only after the possible flush, which sets batchBytes to 0.
    batchBytes += estimate;
    auto entry = std::make_unique<AltSyncBatchEntry>();
    StrRef var, val;
    // All variables are copied, not just those sent: the client moves on to other messages, and
    // the confirmation later needs the full set.
    for (int i = 0; c->GetVar(i, var, val); ++i)
        entry->vars.SetVar(var, val);
    if (altSyncVars) {
        // Tells an empty list from none: an empty list sends only the client's four settings, no
        // list sends the filtered variables.
        entry->hasAltSyncVars = 1;
        entry->altSyncVars.Set(*altSyncVars);
    }
    batch.push_back(std::move(entry));
    ++count;
    // The 1000th message sends the batch at once. Failure is returned as 1, because -1 would tell
    // the caller to handle this message alone.
    if (count > BatchCapacity - 1 && FlushSyncBatch(e))
        return 1;
    return 0;
}

int ClientAltSyncHandler::FlushSyncBatch(Error *e)
{
    if (!batching || !count)
        return 0;
    std::vector<std::unique_ptr<AltSyncBatchEntry>> entries;
    // The entries are moved out before Start, whose call to End clears batch and would destroy
    // them. Messages arriving during the confirmations go into a new batch.
    entries.swap(batch);
    count = 0;
    batchBytes = 0;
    if (!IsAlive()) {
        // Restarting an agent turns batching off through End. This batch is still sent, but later
        // messages go alone until the next successful check.
        Start(e);
        if (e->Test())
            return -1;
    }

    // The order matters: the "index" in the agent's results is the zero-based position in this
    // array.
    nlohmann::json files = nlohmann::json::array();
    for (auto &entry : entries) {
        StrBufDict request;
        Request(entry->vars, entry->hasAltSyncVars ? &entry->altSyncVars : nullptr, request);
        files.push_back(AltSyncObject(request));
    }
    nlohmann::json all = {{"altSync", "syncBatch"}, {"files", std::move(files)}};
    StrBuf line;
    // Level 2 is given outright, since a restart above has set protocolLevel back to 1.
    AltSyncDump(all, 2, line);

    // Failures of the exchange go to le and are shown here. Only a failed start leaves e set.
    Error le;
    WriteLine(line, &le);
    StrBuf reply;
    int got = le.Test() ? 0 : ReadReply(reply, &le);
    if (got <= 0) {
        if (le.Test()) {
            Ui(client)->Message(&le);
            le.Clear();
        }
        // Besides cleaning up, this turns batching off, which SyncBatchFile tests after a flush.
        End(&le);
        if (le.Test())
            Ui(client)->Message(&le);
        if (!got) {
            Error gone;
            gone.Set(MsgClient::AltSyncErr) << "the AltSync agent ended without a reply";
            Ui(client)->Message(&gone);
        }
        return -1;
    }
    carry.Clear();
    nlohmann::json j = AltSyncParse(reply);
    if (j.is_discarded()) {
        le.Set(MsgClient::AltSyncBadJSON) << reply;
        Ui(client)->Message(&le);
        return -1;
    }

    // Only true or the integer 0 is accepted here. The string "success", which AltSync takes, does
    // not count.
    bool accepted = false;
    if (j.is_object()) {
        auto r = j.find("result");
        if (r != j.end())
            accepted = (r->is_boolean() && r->get<bool>()) ||
                       (r->is_number_integer() && r->get<long long>() == 0);
    }
    int n = static_cast<int>(entries.size());
    // These pointers refer into j, which must stay unchanged while they are used.
    std::vector<const nlohmann::json *> element(static_cast<size_t>(n), nullptr);
    auto results = j.is_object() ? j.find("results") : j.end();
    if (j.is_object() && results != j.end() && results->is_array()) {
        for (const nlohmann::json &el : *results) {
            if (!el.is_object())
                continue;
            auto index = el.find("index");
            if (index == el.end() || !index->is_number_integer())
                continue;
            long long i = index->get<long long>();
            if (i < 0 || i >= n || element[static_cast<size_t>(i)])
                continue; // outside the batch, or not the first for its file
            // Recorded whether or not the file succeeded, so a later result for the same index
            // cannot turn a failure into success.
            element[static_cast<size_t>(i)] = &el;
            auto ok = el.find("result");
            if (ok != el.end() && ok->is_boolean() && ok->get<bool>())
                entries[static_cast<size_t>(i)]->done = 1;
        }
    }

    auto error = j.is_object() ? j.find("error") : j.end();
    bool allDone = true;
    // An error for the whole batch is reported once instead of once per file. Files marked done
    // are still confirmed below.
    if (!accepted && j.is_object() && error != j.end() && error->is_string()) {
        Report(client, StrRef(error->get_ref<const std::string &>().c_str()));
        allDone = false;
    } else {
        for (int i = 0; i < n; ++i) {
            if (entries[static_cast<size_t>(i)]->done)
                continue;
            allDone = false;
            StrBuf text;
            StrPtr *path = entries[static_cast<size_t>(i)]->vars.GetVar("path");
            text << (path ? path->Text() : "(unknown path)") << ": ";
            const nlohmann::json *el = element[static_cast<size_t>(i)];
            // Without an element the iterator is a mere placeholder, and the test of el below
            // keeps it from being compared or read.
            auto why = el ? el->find("error") : nlohmann::json::const_iterator();
            if (el && why != el->end() && why->is_string())
                text << why->get_ref<const std::string &>().c_str();
            else
                text << "no result returned by the AltSync agent";
            Report(client, text);
        }
    }
    // Runs even when the batch as a whole failed, because the agent did do these files.
    for (auto &entry : entries) {
        if (!entry->done)
            continue;
        StrPtr *confirm = entry->vars.GetVar("confirm");
        if (!confirm)
            continue;
        StrBuf func(*confirm);
        StrRef var, val;
        // Puts the message's variables back into the client, so that the confirming function sees
        // those of its own file and not of the latest message.
        for (int i = 0; entry->vars.GetVar(i, var, val); ++i)
            if (var != "func" && var != "data")
                client->SetVar(var, val);
        client->Invoke(func.Text());
    }
    // One file left undone is enough for -1: with 999 of 1000 done the batch has failed, though
    // those 999 were confirmed.
    return accepted && allDone ? 0 : -1;
}
