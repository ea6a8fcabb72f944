/*
 * Checks where the program looks for its folders and how it tells an installed copy from an
 * unpacked one. The tests steer the results through environment variables and files planted in a
 * TestHome. Some change a variable between two calls and expect a new answer, so the folder
 * functions must read the environment on each call and not remember an earlier result.
 */
#include "platform/Folders.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

TEST(Folders, AppDataFollowsXdgConfigHome) {
    TestHome home;
    EXPECT_EQ(platform::appDataFolder(), home.config());
}

TEST(Folders, StateFolderFollowsXdgStateHomeAndIgnoresRelativePaths) {
    TestHome home;
    // TestHome already points the variable at the fallback location, so another folder is needed
    // to show that the variable is read.
    home.set("XDG_STATE_HOME", home.path() + "/state");
    EXPECT_EQ(platform::stateFolder(), home.path() + "/state");
    // A relative path counts as unset, and the result falls back to .local/state under HOME.
    home.set("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(platform::stateFolder(), home.path() + "/.local/state");
}

TEST(Folders, DocumentsFolderComesFromUserDirs) {
    TestHome home;
    QFile dirs(home.config() + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // $HOME is stored literally here and must be expanded on reading.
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
    // Each turn adds 41 characters until the path passes 255: a home of 30 characters grows to 235
    // and then to 276. Single names stay at 40, short enough for the file system to create.
    while (longTmp.size() <= 255)
        longTmp += "/" + QString(40, u'x');
    ASSERT_TRUE(QDir().mkpath(longTmp));
    home.set("TMPDIR", longTmp);
    // A path that is too long gives an empty string, not a shortened path.
    EXPECT_EQ(platform::tempFolder(), QString());
}

TEST(Folders, ExecutablePathIsThisProgram) {
    EXPECT_EQ(platform::executablePath(), QCoreApplication::applicationFilePath());
    EXPECT_TRUE(QFile::exists(platform::executablePath()));
}

// An installed program is one in <prefix>/bin with the install marker; any other layout is a build or an
// unpacked folder, whose settings stay beside the executable.
TEST(Folders, InstalledLayoutIsKnownByTheBinFolderAndTheMarker) {
    TestHome home;
    const QString root = home.path();
    struct Case {
        const char* name;
        QString exe;
        QString marker; // planted when not empty
        QString prefix;
    };
    // Each case with a path has its own tree (usr, opt, build), because markers planted by earlier
    // cases stay on disk. The executables are never created: the path and the marker alone decide.
    const Case cases[] = {
        {"installed", root + "/usr/bin/vemlodesk", root + "/usr/share/vemlodesk/installed", root + "/usr"},
        {"bin without the marker", root + "/opt/bin/vemlodesk", {}, {}},
        {"marker but not in bin", root + "/build/startup/vemlodesk", root + "/build/share/vemlodesk/installed", {}},
        {"no path", QString(), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.marker.isEmpty()) {
            QDir().mkpath(QFileInfo(c.marker).path());
            QFile marker(c.marker);
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(platform::installedPrefix(c.exe), c.prefix);
    }
    struct Folders { QString prefix, config, library; };
    // The prefix /usr is special: its settings go to /etc, while another prefix keeps them in its
    // own etc folder. A trailing slash makes no difference.
    for (const Folders& f : {Folders{"/usr", "/etc/vemlodesk", "/usr/lib/vemlodesk"},
                             Folders{"/usr/", "/etc/vemlodesk", "/usr/lib/vemlodesk"},
                             Folders{"/opt/vemlodesk", "/opt/vemlodesk/etc/vemlodesk", "/opt/vemlodesk/lib/vemlodesk"}}) {
        SCOPED_TRACE(f.prefix.toStdString());
        EXPECT_EQ(platform::installedConfigFolder(f.prefix), f.config);
        EXPECT_EQ(platform::installedLibraryFolder(f.prefix), f.library);
    }
}
