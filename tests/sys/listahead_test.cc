// ListAhead: a listing made on a worker thread holds what ScanDir and the sort give, says which
// names are folders, never goes through a link, and is given only for the folder the caller found
// at that path in the tree's shape it was queued in; a walk that enters the folders it queues
// finds each made.
#include "sys/listahead.h"

#include "common/texts.h"
#include "support/error.h"
#include "sys/fileio.h"
#include "sys/sys_helper.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace systest;

namespace {

// What ScanDir and the sort give.
std::vector<std::string> Scanned(const std::string &path, int caseFlag)
{
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->Set(StrRef(path.c_str()));
    Error e;
    std::unique_ptr<StrArray> names(f->ScanDir(&e));
    EXPECT_TRUE(names && !e.Test()) << path;
    if (!names)
        return {};
    names->Sort(caseFlag);
    return Texts(*names);
}

FileStatus Lstat(const std::string &path)
{
    FileStatus st;
    FileIO::StatPath(path.c_str(), st);
    return st;
}

// Waits (a while at most) for the threads to have made that many listings.
void AwaitMade(ListAhead &ahead, int n)
{
    for (int i = 0; i < 1000 && ahead.Ready() < n; ++i)
        usleep(10000);
    EXPECT_EQ(ahead.Ready(), n);
}

bool TakeFound(ListAhead &ahead, const std::string &path, FolderListing &out)
{
    FileStatus st = Lstat(path);
    return ahead.Take(StrRef(path.c_str()), st.dev, st.ino, out);
}

// A folder with files, folders, names that differ only in case, and links to a file and a folder.
std::string Tree()
{
    std::string dir = Dir("listahead");
    for (const char *name : {"b.txt", "B.txt", "a.c", "Z", "_x"})
        Put(dir + "/" + name, "x\n");
    for (const char *name : {"sub", "Sub2", "a"})
        mkdir((dir + "/" + name).c_str(), 0755);
    Put(dir + "/sub/inner", "y\n");
    symlink("a.c", (dir + "/filelink").c_str());
    symlink("sub", (dir + "/dirlink").c_str());
    return dir;
}

TEST(ListAhead, ListingsAreScanDirsSorted)
{
    std::string dir = Tree();
    for (int caseFlag : {0, 1}) {
        SCOPED_TRACE(caseFlag);
        FolderListing here;
        ASSERT_TRUE(ListAhead::List(dir.c_str(), caseFlag, here));
        EXPECT_EQ(Texts(*here.names), Scanned(dir, caseFlag));
        ASSERT_EQ(here.dirs.size(), static_cast<size_t>(here.names->Count()));
        for (int i = 0; i < here.names->Count(); ++i) {
            std::string name = here.names->Get(i)->Text();
            struct stat st;
            ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(here.dirs[static_cast<size_t>(i)] != 0, S_ISDIR(st.st_mode)) << name;
        }
        for (int threads : {0, 2}) {
            SCOPED_TRACE(threads);
            ListAhead ahead(threads, caseFlag);
            EXPECT_EQ(ahead.Threads(), threads);
            ahead.Queue(StrRef(dir.c_str()));
            AwaitMade(ahead, threads ? 1 : 0);
            FolderListing taken;
            EXPECT_EQ(TakeFound(ahead, dir, taken), threads > 0);
            if (threads) {
                EXPECT_EQ(Texts(*taken.names), Texts(*here.names));
                EXPECT_EQ(taken.dirs, here.dirs);
            }
            EXPECT_EQ(ahead.Ahead(), threads ? 1 : 0);
        }
    }
}

// A link to a folder is never opened; a folder swapped for another, or a tree whose shape the
// file layer changed, gives nothing; so does a path never queued.
TEST(ListAhead, GivenOnlyForTheFolderFound)
{
    std::string dir = Tree();
    FolderListing none;
    EXPECT_FALSE(ListAhead::List((dir + "/dirlink").c_str(), 1, none));
    EXPECT_FALSE(ListAhead::List((dir + "/a.c").c_str(), 1, none));
    EXPECT_FALSE(ListAhead::List((dir + "/missing").c_str(), 1, none));

    ListAhead ahead(2, 1);
    for (const char *name : {"/dirlink", "/sub", "/Sub2", "/a"})
        ahead.Queue(StrRef((dir + name).c_str()));
    AwaitMade(ahead, 4);
    FolderListing out;
    EXPECT_FALSE(TakeFound(ahead, dir + "/dirlink", out));
    EXPECT_FALSE(TakeFound(ahead, dir + "/never", out));
    // Swapped after the listing: the caller's lstat finds another folder there.
    ASSERT_EQ(rename((dir + "/sub").c_str(), (dir + "/old").c_str()), 0);
    mkdir((dir + "/sub").c_str(), 0755);
    EXPECT_FALSE(TakeFound(ahead, dir + "/sub", out));
    FileSys::TreeChanged();
    EXPECT_FALSE(TakeFound(ahead, dir + "/Sub2", out));
    EXPECT_EQ(ahead.Ahead(), 0);

    ListAhead fresh(2, 1);
    fresh.Queue(StrRef((dir + "/a").c_str()));
    AwaitMade(fresh, 1);
    EXPECT_TRUE(TakeFound(fresh, dir + "/a", out));
    EXPECT_EQ(out.names->Count(), 0);
}

// Folders queued while a walk is inside one come before the ones queued earlier, as the walk
// enters them; what the walk passes by is dropped.
TEST(ListAhead, WalkOrder)
{
    std::string dir = Dir("listwalk");
    for (const char *path : {"/a/x/deep", "/a/y", "/b", "/c"})
        std::filesystem::create_directories(dir + path);
    ListAhead ahead(1, 1);
    for (const char *path : {"/a", "/b", "/c"})
        ahead.Queue(StrRef((dir + path).c_str()));
    AwaitMade(ahead, 3);
    FolderListing out;
    ASSERT_TRUE(TakeFound(ahead, dir + "/a", out));
    EXPECT_EQ(Texts(*out.names), (std::vector<std::string>{"x", "y"}));
    for (const char *path : {"/a/x", "/a/y"})
        ahead.Queue(StrRef((dir + path).c_str()));
    AwaitMade(ahead, 4); // b, c and the two new ones
    ASSERT_TRUE(TakeFound(ahead, dir + "/a/x", out));
    ahead.Queue(StrRef((dir + "/a/x/deep").c_str()));
    AwaitMade(ahead, 4); // a/y, b, c and deep
    EXPECT_TRUE(TakeFound(ahead, dir + "/a/x/deep", out));
    // a/y and b passed by.
    EXPECT_TRUE(TakeFound(ahead, dir + "/c", out));
    EXPECT_FALSE(TakeFound(ahead, dir + "/b", out));
    EXPECT_EQ(ahead.Ahead(), 4);
}

} // namespace
