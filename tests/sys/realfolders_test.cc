// RealFolders: a file's real parent folder through the kept folders, against realpath of the
// same folder; a folder that changes shape is seen afresh once the tree's generation moves.
#include "sys/realfolders.h"

#include "sys/filesys.h"
#include "sys/sys_helper.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace systest;

namespace {

std::string Real(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

std::string Parent(RealFolders &folders, const std::string &path)
{
    StrBuf real;
    return folders.RealParent(StrRef(path.c_str()), real) ? real.Text() : "(none)";
}

TEST(RealFolders, ParentsResolveAsRealpath)
{
    std::string dir = Real(Dir("realfolders"));
    mkdir((dir + "/a").c_str(), 0755);
    mkdir((dir + "/b").c_str(), 0755);
    mkdir((dir + "/b/sub").c_str(), 0755);
    mkdir((dir + "/b/sub/deep").c_str(), 0755);
    symlink((dir + "/b").c_str(), (dir + "/la").c_str());
    symlink("nowhere", (dir + "/dangling").c_str());
    struct Case
    {
        std::string path, want;
    } cases[] = {
        {dir + "/a/f", dir + "/a/f"},
        {dir + "/la/f", dir + "/b/f"},
        {dir + "/a/g", dir + "/a/g"}, // the folder looked up last
        {dir + "/la/g", dir + "/b/g"},
        {dir + "/la/sub/deep/f", dir + "/b/sub/deep/f"}, // a folder below a link
        {dir + "/la/sub/./f", dir + "/b/sub/f"},
        {dir + "/la/sub/deep/../f", dir + "/b/sub/f"},
        {dir + "/a//f", dir + "/a/f"},
        {dir + "/la/new/deeper/f", dir + "/b/new/deeper/f"}, // made later: through its ancestor
        {dir + "/la/new/deeper/g", dir + "/b/new/deeper/g"},
        {dir + "/dangling/f", "(none)"},
        {dir + "/a/f/", dir + "/a/f"},
    };
    RealFolders folders;
    for (int round = 0; round < 2; ++round)
        for (const Case &c : cases)
            EXPECT_EQ(Parent(folders, c.path), c.want) << c.path;

    // A folder replaced by a link: the kept path goes with the generation.
    ASSERT_EQ(Parent(folders, dir + "/a/f"), dir + "/a/f");
    rename((dir + "/a").c_str(), (dir + "/a.old").c_str());
    symlink((dir + "/b").c_str(), (dir + "/a").c_str());
    FileSys::TreeChanged();
    EXPECT_EQ(Parent(folders, dir + "/a/f"), dir + "/b/f");
}

} // namespace
