// zvrun: runs one command against a ZV server and prints what comes back: tagged records as
// "name value" lines, text and info lines as they come, warnings and errors on standard error.
// A prompt (a login's password, say) is answered with a line of standard input. Client-side
// extensions are switched on, so the scripts that ZVEXTENSIONS names run around the command.
//
// usage: zvrun command [argument...]
// The settings are those of any client: ZVPORT, ZVUSER, ZVCLIENT, ... from the environment, the
// enviro file or a config file. The exit status is 1 when the command failed.
#include "client/clientapi.h"
#include "client/clientuser.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

class RunUser : public ClientUser
{
public:
    // The overloads this class leaves alone stay callable on a RunUser.
    using ClientUser::Prompt;

    // Every message of the command arrives here, whatever its severity.
    void Message(Error *err) override
    {
        StrBuf text;
        err->Fmt(text, EF_NEWLINE);
        if (err->GetSeverity() <= E_INFO) {
            fputs(text.Text(), stdout);
            return;
        }
        fprintf(stderr, "%s: %s", err->FmtSeverity(), text.Text());
        if (err->IsError())
            ++failures;
    }

    // Errors the library reports itself (a failed connection, say) come here directly.
    void HandleError(Error *err) override { Message(err); }

    // One record of tagged output.
    void OutputStat(StrDict *record) override
    {
        StrRef name, value;
        for (int i = 0; record->GetVar(i, name, value); ++i)
            if (name != "func")
                printf("%s %s\n", name.Text(), value.Text());
        printf("\n");
    }

    void OutputInfo(char, const char *line) override { printf("%s\n", line); }

    void OutputText(const char *data, int length) override
    {
        fwrite(data, 1, static_cast<size_t>(length), stdout);
    }

    // The other three overloads end up here, so this one sees every prompt.
    void Prompt(const StrPtr &msg, StrBuf &answer, int, int, Error *e) override
    {
        fprintf(stderr, "%s", msg.Text());
        std::string line;
        if (!std::getline(std::cin, line)) {
            e->Set(MsgClient::Eof);
            return;
        }
        answer.Set(line.c_str());
    }

    int failures = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: zvrun command [argument...]\n");
        return 2;
    }

    ClientApi client;
    RunUser ui;
    Error e;
    client.SetProg("zvrun");
    client.EnableExtensions(&e);
    if (!e.Test())
        client.Init(&e);
    if (e.Test()) {
        ui.HandleError(&e);
        return 1;
    }

    client.SetVar("tag"); // tagged output: records instead of text lines
    client.SetArgv(argc - 2, argv + 2);
    client.Run(argv[1], &ui);

    // The count includes errors that never reached Message (a refused command, say).
    bool failed = ui.failures || client.GetErrors() || client.Dropped();
    client.Final(&e);
    if (e.Test())
        ui.HandleError(&e);
    return failed ? 1 : 0;
}
