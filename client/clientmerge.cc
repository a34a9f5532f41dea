// ClientMerge: the factory of the three kinds, the yes/no question of the dialogues and the
// helpers they share. Leans on ClientUser and FileSys.
#include "client/clientmerge.h"

#include "client/clientmerge2.h"
#include "client/clientmerge3.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "sys/filesys.h"

// Builds the merge object for a resolve and holds the prompting, permission and message code its
// kinds share. Create maps kind 0 to the two-way merge and 2 to ClientMerge32; any other value
// gives ClientMerge3.
ClientMerge *ClientMerge::Create(ClientUser *ui, FileSysType type, FileSysType resType,
                                 FileSysType theirType, FileSysType baseType, MergeType kind)
{
    switch (kind) {
    case 0:
        return new ClientMerge2(ui, type, theirType);
    case 2:
        return new ClientMerge32(ui, type, resType, theirType, baseType);
    default:
        return new ClientMerge3(ui, type, resType, theirType, baseType);
    }
}

int ClientMerge::Verify(const Error *message, Error *e)
{
    StrBuf question;
    message->Fmt(question, EF_PLAIN);
    for (;;) {
        StrBuf answer;
        ui->Prompt(question, answer, 0, e);
        if (e->Test())
            return 0;
        // Only the first character counts; an empty answer or another letter asks again.
        char c = answer.Length() ? answer.Text()[0] : 0;
        if (c == 'y' || c == 'Y')
            return 1;
        if (c == 'n' || c == 'N')
            return 0;
    }
}

void ClientMerge::ChmodFile(FileSys *f, const char *perms, Error *e)
{
    if (!f)
        return;
    f->perms = FileSys::Perm(perms);
    f->Chmod2(f->perms, e);
}

void ClientMerge::Tell(const ErrorId &id, int a, int b, int c, int d)
{
    Error msg;
    msg.Set(id);
    // Negative arguments are left out while a count of 0 is shown, so 2, 0, -1, -1 passes two
    // arguments to the message.
    for (int v : {a, b, c, d})
        if (v >= 0)
            msg << v;
    ui->Message(&msg);
}
