// What a cut update leaves: the start that follows removes exactly what the
// package put down, and nothing while an install of it is still pending.
#include "JournalCut.h"
#include "SwapJournal.h"
#include "TempRoot.h"
#include "UpdateStaging.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class UpdateStagingTest : public ::testing::Test
{
protected:
    void cutUpdate()
    {
        root.writeFile("/trelvan/tmp/trelvan_update.tgz", "package");
        root.writeFile("/trelvan/tmp/trelvan_update.tgz.sha", "sum");
        root.writeFile("/trelvan/tmp/trelvan_update/guipkg/usr/bin/TvMain", "new panel");
        root.writeFile("/trelvan/tmp/trelvan_update/guipkg/usr/bin/TvWifi", "new daemon");
        root.writeFile("/usr/bin/TvMain", "old panel");
        root.writeFile("/usr/bin/TvWifi", "old daemon");
        root.writeFile("/usr/bin/TvMain.tvnew", "new panel");
        root.writeFile("/usr/bin/TvWifi.tvnew", "new daemon");
    }
    TempRoot root;
};

// An install of the package cut between its renames is the journal's to
// finish: nothing it needs goes, and the next start after it removes the rest.
TEST_F(UpdateStagingTest, NothingGoesWhileAnInstallIsPending)
{
    cutUpdate();
    const std::vector<std::string> dests = {root.path("/usr/bin/TvMain"), root.path("/usr/bin/TvWifi")};
    ASSERT_TRUE(JournalCut::at(1, [&] { std::string why; SwapJournal::swap(dests, why); }));
    EXPECT_NE(std::string::npos, UpdateStaging::removeCutShort().find("still pending"));
    for (const char *f : {"/trelvan/tmp/trelvan_update.tgz", "/trelvan/tmp/trelvan_update/guipkg/usr/bin/TvWifi",
                          "/usr/bin/TvWifi.tvnew", "/usr/bin/TvMain.tvold"})
        EXPECT_TRUE(root.exists(f)) << f;

    EXPECT_EQ(0u, SwapJournal::recover().find("Finished"));
    EXPECT_EQ(0u, UpdateStaging::removeCutShort().find("Removed what an update cut short left"));
    EXPECT_FALSE(root.exists("/trelvan/tmp/trelvan_update.tgz"));
    EXPECT_FALSE(root.exists("/trelvan/tmp/trelvan_update"));
    EXPECT_EQ("new panel", root.readFile("/usr/bin/TvMain"));
    EXPECT_EQ("new daemon", root.readFile("/usr/bin/TvWifi"));
    EXPECT_EQ("", UpdateStaging::removeCutShort());
}

// A link in a half-unpacked package is not followed (one to "/" would walk
// the whole system): what lies beside the files it leads to stays, and the
// link's own staged copy goes.
TEST_F(UpdateStagingTest, LinksInThePackageAreNotFollowed)
{
    cutUpdate();
    root.writeFile("/etc/conf/secret", "mine");
    root.writeFile("/usr/lib.tvnew", "staged link");
    root.writeFile("/usr/lib/secret.tvnew", "mine too"); // where a followed link's file would be staged
    ASSERT_EQ(0, symlink(root.path("/etc/conf").c_str(), root.path("/trelvan/tmp/trelvan_update/guipkg/usr/lib").c_str()));
    EXPECT_EQ(0u, UpdateStaging::removeCutShort().find("Removed what an update cut short left"));
    EXPECT_EQ("mine too", root.readFile("/usr/lib/secret.tvnew"));
    EXPECT_EQ("mine", root.readFile("/etc/conf/secret"));
    EXPECT_FALSE(root.exists("/usr/lib.tvnew"));
    EXPECT_FALSE(root.exists("/usr/bin/TvMain.tvnew"));
    EXPECT_EQ("old panel", root.readFile("/usr/bin/TvMain"));
}

} // namespace
