// Named temporaries kept between messages, and the ten-slot handle table they live in.
#include <string>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientfile.h"
#include "client/clienttempfiles.h"
#include "msgs/msgos.h"
#include "support/error.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

namespace {

TEST(ClientTempFiles, ATakenFileIsHandedOutOnceAndTheRestGoWithTheTable)
{
    Enviro env;
    Client client(&env);
    Error e;
    // With false the call only looks, so a client without a table gets null and no error. With
    // true the table is made, and later calls find that same one.
    EXPECT_FALSE(ClientTempFiles::GetHandle(&client, &e, false));
    ClientTempFiles *table = ClientTempFiles::GetHandle(&client, &e, true);
    ASSERT_TRUE(table);
    EXPECT_EQ(ClientTempFiles::GetHandle(&client, &e, false), table);

    FileSys *kept = table->Put("/ws/a", &e);
    FileSys *taken = table->Put("/ws/b", &e);
    ASSERT_TRUE(kept && taken && !e.Test());
    StrBuf data("chunk map");
    kept->WriteFile(&data, &e);
    taken->WriteFile(&data, &e);
    ASSERT_FALSE(e.Test());
    // The paths are copied now because the file objects are deleted before the last checks.
    std::string keptPath = kept->Path()->Text(), takenPath = taken->Path()->Text();
    EXPECT_NE(keptPath, takenPath);

    // Taking a file passes its ownership to the caller and removes the entry, so a second request
    // for the name finds nothing.
    FileSys *mine = table->GetRemove("/ws/b");
    EXPECT_EQ(mine, taken);
    EXPECT_FALSE(table->GetRemove("/ws/b"));
    EXPECT_FALSE(table->GetRemove("/ws/none"));

    delete table; // leaves its slot; the temporary still held goes with it
    EXPECT_FALSE(FileSys::FileExists(keptPath.c_str()));
    EXPECT_TRUE(FileSys::FileExists(takenPath.c_str()));
    // Same object as taken, so it is deleted once, through this pointer; its temporary goes only
    // now.
    delete mine;
    EXPECT_FALSE(FileSys::FileExists(takenPath.c_str()));
}

TEST(ClientTempFiles, NoRoomInTheHandleTable)
{
    Enviro env;
    Client client(&env);
    Error e;
    // The names h0 to h9 differ, so each handler fills a slot of its own and all ten are used
    // without an error. The table of temporaries would be the eleventh.
    for (int i = 0; i < 10; ++i) {
        StrBuf name("h");
        name << i;
        client.GetHandlers()->Install(&name, new ClientFile, &e);
    }
    ASSERT_FALSE(e.Test());
    EXPECT_FALSE(ClientTempFiles::GetHandle(&client, &e, true));
    EXPECT_TRUE(e.CheckId(MsgOs::TooMany));
}

} // namespace
