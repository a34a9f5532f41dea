// Runs info on the server at argv[1] as user argv[2] and prints what it says: an outside program
// that knows the library only through its installed headers and package.
#include "client/clientapi.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/strbuf.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    ClientUser ui;
    ClientApi client;
    Error e;
    client.SetPort(argv[1]);
    client.SetUser(argv[2]);
    client.Init(&e);
    if (!e.Test()) {
        client.Run("info", &ui);
        client.Final(&e);
    }
    if (e.Test()) {
        StrBuf text;
        e.Fmt(text);
        fputs(text.Text(), stderr);
        return 1;
    }
    return client.GetErrors() ? 1 : 0;
}
