/*
 * Checks how a version record is found by searching a file's raw bytes, first in this program
 * itself and then in files made for the purpose. A record is a prefix, four numbers, an internal
 * name and a closing zero byte; anything else must give empty texts.
 */
#include "platform/VersionInfo.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

namespace {

// WriteOnly truncates, so a short case leaves nothing of a longer one before it. The file is
// closed when f goes out of scope, before the caller reads it.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Assembled at run time: a whole record written as one literal would be a version record of this
// test program itself.
QByteArray prefix() {
    return QByteArray("VEMLO-") + "FILEVERSION:";
}

// The zero byte is appended explicitly because a "\0" at the end of a literal would be lost in the
// conversion.
QByteArray record(const QByteArray& version, const QByteArray& name) {
    return prefix() + version + ";INTERNALNAME:" + name + QByteArray(1, '\0');
}

} // namespace

TEST(VersionInfo, ThisProgramCarriesTheBuildVersion) {
    const QString self = QCoreApplication::applicationFilePath();
    const QString version = platform::fileVersionString(self);
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(version).hasMatch()) << version.toStdString();
    EXPECT_EQ(version, platform::buildVersionString());
    EXPECT_EQ(platform::internalName(self), "platform_tests");
}

struct RecordCase {
    const char* name;
    QByteArray bytes;
    QString version;  // expected; empty = no record
    QString internalName;
};

TEST(VersionInfo, RecordsAreFoundOnlyWhenWellFormed) {
    const QByteArray filler(3 << 20, 'x');
    // The record starts 20 bytes before the 1 MiB mark. The prefix takes 18, so the mark falls
    // inside the version, after "2." and before "3.4.5".
    const QByteArray split = QByteArray((1 << 20) - 20, 'y') + record("2.3.4.5", "updater");  // across a chunk
    // A malformed record must not end the search: after the bare prefix, the real record behind it
    // is still found.
    const RecordCase cases[] = {
        {"no record", "just some text\n", "", ""},
        {"empty file", "", "", ""},
        {"record in the middle", "abc" + record("3.7.0.12", "VOZovizi") + "def", "3.7.0.12", "VOZovizi"},
        {"record after megabytes", filler + record("1.2.3.4", "tool"), "1.2.3.4", "tool"},
        {"record across chunks", split, "2.3.4.5", "updater"},
        {"three numbers only", record("1.2.3", "tool"), "", ""},
        {"no terminator at end of file", prefix() + "1.2.3.4;INTERNALNAME:tool", "", ""},
        {"bare prefix then a real record", prefix() + QByteArray(1, '\0') + record("5.6.7.8", "x"),
         "5.6.7.8", "x"},
        {"garbage name", record("1.2.3.4", "a b"), "", ""},
    };
    TestHome home;
    for (const RecordCase& c : cases) {
        const QString path = writeFile(home.path() + "/file.bin", c.bytes);
        EXPECT_EQ(platform::fileVersionString(path), c.version) << c.name;
        EXPECT_EQ(platform::internalName(path), c.internalName) << c.name;
    }
}

TEST(VersionInfo, MissingFileHasNoVersion) {
    EXPECT_EQ(platform::fileVersionString("/nonexistent/file.exe"), QString());
}
