// FileIODir: clean-up of a delete-on-close directory removes the tree below it.
#include "sys/fileiodir.h"

#include "support/error.h"

FileIODir::~FileIODir()
{
    Cleanup();
    deleteOnClose = 0; // the tree is gone; the binary base must not unlink again
}

void FileIODir::Cleanup()
{
    if (deleteOnClose && path.Length()) {
        Error e;
        PurgeDir(path.Text(), &e);
    }
}
