#include "platform/Folders.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QFile>

TEST(Folders, AppDataFollowsXdgConfigHome) {
    TestHome home;
    EXPECT_EQ(platform::appDataFolder(), home.config());
}

TEST(Folders, StateFolderFollowsXdgStateHomeAndIgnoresRelativePaths) {
    TestHome home;
    home.set("XDG_STATE_HOME", home.path() + "/state");
    EXPECT_EQ(platform::stateFolder(), home.path() + "/state");
    home.set("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(platform::stateFolder(), home.path() + "/.local/state");
}

TEST(Folders, DocumentsFolderComesFromUserDirs) {
    TestHome home;
    QFile dirs(home.config() + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    dirs.close();
    QDir().mkpath(home.path() + "/Papers");
    EXPECT_EQ(platform::documentsFolder(), home.path() + "/Papers");
}

TEST(Folders, TempFolderIsEmptyWhenLongerThan255Characters) {
    TestHome home;
    const QString shortTmp = home.path() + "/tmp";
    QDir().mkpath(shortTmp);
    home.set("TMPDIR", shortTmp);
    EXPECT_EQ(platform::tempFolder(), shortTmp);

    QString longTmp = home.path();
    while (longTmp.size() <= 255)
        longTmp += "/" + QString(40, u'x');
    ASSERT_TRUE(QDir().mkpath(longTmp));
    home.set("TMPDIR", longTmp);
    EXPECT_EQ(platform::tempFolder(), QString());
}

TEST(Folders, ExecutablePathIsThisProgram) {
    EXPECT_EQ(platform::executablePath(), QCoreApplication::applicationFilePath());
    EXPECT_TRUE(QFile::exists(platform::executablePath()));
}
