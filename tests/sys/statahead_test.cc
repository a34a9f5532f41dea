// StatAhead: statuses taken on worker threads answer as the file's own Stat would, each is used
// only for its ticket and path, and the queue copes with skipped tickets, mismatches and being
// dropped with work left.
#include "sys/statahead.h"

#include "sys/fileio.h"
#include "sys/sys_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace systest;

namespace {

// What a file object learns from one stat, however it got it.
struct Seen
{
    int bits;
    long long time, size;
    bool operator==(const Seen &) const = default;
};

Seen Ask(const std::string &path, const FileStatus *taken)
{
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->Set(StrRef(path.c_str()));
    f->statCache = 1;
    int bits = taken ? f->StatFrom(*taken) : f->Stat();
    return {bits, f->StatModTime(), f->GetSize()};
}

std::vector<std::string> Kinds(const std::string &dir)
{
    Put(dir + "/file", "some bytes\n");
    struct timeval tv[2] = {{1500000000, 0}, {1500000000, 0}};
    utimes((dir + "/file").c_str(), tv);
    Put(dir + "/empty", "");
    chmod((dir + "/empty").c_str(), 0555);
    mkdir((dir + "/dir").c_str(), 0755);
    symlink("file", (dir + "/link").c_str());
    symlink("nowhere", (dir + "/dangling").c_str());
    mkfifo((dir + "/fifo").c_str(), 0644);
    std::vector<std::string> paths;
    for (const char *name : {"file", "empty", "dir", "link", "dangling", "fifo", "missing"})
        paths.push_back(dir + "/" + name);
    return paths;
}

TEST(StatAhead, StatusTakenElsewhereAnswersAsStat)
{
    std::string dir = Dir("statahead");
    std::vector<std::string> paths = Kinds(dir);
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        StatAhead ahead(threads);
        EXPECT_EQ(ahead.Threads(), threads);
        for (size_t i = 0; i < paths.size(); ++i)
            ahead.Queue(StrRef(paths[i].c_str()), static_cast<long long>(i) + 1);
        ahead.Go();
        if (threads)
            usleep(200000); // time for the threads to come to all of them
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            FileStatus taken;
            ASSERT_TRUE(ahead.Take(static_cast<long long>(i) + 1, StrRef(paths[i].c_str()), taken));
            EXPECT_EQ(Ask(paths[i], &taken), Ask(paths[i], nullptr));
        }
        EXPECT_EQ(ahead.Waiting(), 0);
        EXPECT_EQ(ahead.Queued(), static_cast<long long>(paths.size()));
        if (threads) {
            EXPECT_GT(ahead.Ahead(), 0);
        } else {
            EXPECT_EQ(ahead.Ahead(), 0);
        }
    }
    // The file's own time and size come through; a link's are not the link's.
    FileStatus file, link;
    FileIO::StatPath((dir + "/file").c_str(), file);
    FileIO::StatPath((dir + "/link").c_str(), link);
    EXPECT_TRUE(file.timed);
    EXPECT_EQ(file.size, 11);
    EXPECT_EQ(Ask(dir + "/file", &file).time, Ask(dir + "/file", nullptr).time);
    EXPECT_FALSE(link.timed);
    EXPECT_EQ(link.bits & (FSF_SYMLINK | FSF_EXISTS), FSF_SYMLINK | FSF_EXISTS);
}

// A status serves only its own ticket, path and tree generation; earlier tickets go when a later
// one is taken.
TEST(StatAhead, TicketsAndPaths)
{
    std::string dir = Dir("statahead");
    Put(dir + "/a", "a");
    Put(dir + "/b", "bb");
    Put(dir + "/c", "ccc");
    StatAhead ahead(2);
    ahead.Queue(StrRef((dir + "/a").c_str()), 5);
    ahead.Queue(StrRef((dir + "/b").c_str()), 6);
    ahead.Queue(StrRef((dir + "/c").c_str()), 9);
    ahead.Go();
    FileStatus s;
    EXPECT_FALSE(ahead.Take(4, StrRef((dir + "/a").c_str()), s)); // never queued
    EXPECT_EQ(ahead.Waiting(), 3);
    EXPECT_FALSE(ahead.Take(5, StrRef((dir + "/b").c_str()), s)); // another path: dropped
    EXPECT_EQ(ahead.Waiting(), 2);
    EXPECT_TRUE(ahead.Take(9, StrRef((dir + "/c").c_str()), s)); // 6 is skipped and dropped
    EXPECT_EQ(s.size, 3);
    EXPECT_EQ(ahead.Waiting(), 0);
    EXPECT_FALSE(ahead.Take(9, StrRef((dir + "/c").c_str()), s)); // taken once
    // A status queued before the tree changed shape is not given.
    ahead.Queue(StrRef((dir + "/a").c_str()), 10);
    FileSys::TreeChanged();
    EXPECT_FALSE(ahead.Take(10, StrRef((dir + "/a").c_str()), s));
}

// Dropped with most of its queue left, it stops without waiting for the rest.
TEST(StatAhead, DroppedWithWorkLeft)
{
    std::string dir = Dir("statahead");
    Put(dir + "/f", "x");
    std::string path = dir + "/f";
    for (int round = 0; round < 20; ++round) {
        StatAhead ahead(4);
        for (int i = 1; i <= 5000; ++i)
            ahead.Queue(StrRef(path.c_str()), i);
        ahead.Go();
        FileStatus s;
        EXPECT_TRUE(ahead.Take(1, StrRef(path.c_str()), s));
    }
}

} // namespace
