// MD5Thread: blocks filled in its ring and handed over in order come out as the MD5 of their
// bytes in that order, whether a thread or the caller digests them.
#include "sys/md5thread.h"

#include "sys/sys_helper.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string Digest(const std::string &bytes)
{
    MD5 md5;
    md5.Update(bytes.data(), bytes.size());
    StrBuf out;
    md5.Final(out);
    return out.Text();
}

TEST(MD5Thread, BlocksInOrderMakeTheWholeDigest)
{
    constexpr int block = 1000;
    struct Case
    {
        const char *name;
        std::vector<int> lengths; // handed over one after another; 0 hands over nothing
    };
    std::vector<int> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(i % 7 ? block : i % 3 * 300);
    const Case cases[] = {
        {"nothing", {}},
        {"part of one block", {17}},
        {"empty between full", {block, 0, block, 0, 0, block}},
        {"many more than the ring holds", many},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string all = systest::RandomBytes(c.lengths.size() * block, 7);
        std::string sent;
        MD5 md5;
        bool threaded;
        {
            MD5Thread behind(&md5, block);
            threaded = behind.Threaded();
            size_t at = 0;
            for (int n : c.lengths) {
                char *room = behind.Room();
                std::memcpy(room, all.data() + at, static_cast<size_t>(n));
                behind.Post(n);
                sent.append(all, at, static_cast<size_t>(n));
                at += block;
            }
        }
        EXPECT_TRUE(threaded);
        StrBuf got;
        md5.Final(got);
        EXPECT_EQ(got.Text(), Digest(sent));
        EXPECT_EQ(md5.Count(), sent.size());
    }
}

} // namespace
