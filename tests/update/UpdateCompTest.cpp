// The update check against the stand-in exchange: current, error, outdated (declined, updater missing,
// updater started with its command line), the download-link error, the parameter checks, and the
// preparation of the updater's working copy.
#include "update/FormSplashVOZovizi.h"
#include "update/UpdateComp.h"

#include "soap/Errors.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/SuiteExchange.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

const QString kSoftwareId = QStringLiteral("{6F1C2A9E-3B7D-4E58-9A41-2C0D5B7E8F13}");
// Serves as the program's file name and must match INTERNALNAME in the record written by SetUp:
// the tests expect it back from ModuleName() and as the caption of the boxes.
const QString kModule = QStringLiteral("vemlodesk");
const QString kOutdated = QStringLiteral("Версия программы устарела. Обновить программу?");

// Replaces whatever the path held. A file that cannot be opened or a short write gives false, so
// callers wrap the call in ASSERT_TRUE.
bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    // Adds owner rights to those the file already has. The tests that really start the updater, or
    // check isExecutable(), depend on it.
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    return true;
}

// What the component handed to ProcessStarter, kept instead of starting anything.
struct Started {
    QString program, commandLine, folder;
};

class UpdateCompTest : public testing_support::SuiteExchangeTest {
protected:
    // Also called by the table-driven tests once per row, so it must work repeatedly: the program
    // file is rewritten, and the settings folder and the component are replaced. exeDir and
    // started keep what they held.
    void SetUp() override {
        SuiteExchangeTest::SetUp();
        ASSERT_TRUE(exeDir.isValid());
        // Equal to the version in the record below, so a check finds the program current by
        // default. The outdated tests raise it to 1.1.0.0.
        ex->control().setCurrentVersion("1.0.0.1");
        // The program under check: a file with the version record a build embeds.
        exe = exeDir.filePath(kModule);
        // The literal is split after \x7f because a hex escape takes every hex digit that follows,
        // and the E of ELF is one.
        static const char record[] = "\x7f" "ELF...VEMLO-FILEVERSION:1.0.0.1;INTERNALNAME:vemlodesk\0...";
        // The length is given explicitly: without it QByteArray would stop at the zero byte after
        // the internal name and drop the bytes behind it.
        ASSERT_TRUE(writeFile(exe, QByteArray(record, sizeof record)));
        // Each test its own application-data folder: CTest runs the tests of this program in parallel.
        configDir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(configDir->isValid());
        // The updater's working copy lives below this folder. A repeated SetUp deletes the
        // previous temporary folder, so the variable has to be pointed at the new one each time.
        qputenv("XDG_CONFIG_HOME", configDir->path().toLocal8Bit());
        // The dialogs are the real widget ones, which is why a test puts a ModalBoxes on the stack
        // before Execute() to answer and record the message boxes.
        comp = std::make_unique<TUpdateComp>(std::make_shared<TUpdateWidgetDialogs>());
        comp->SoftwareID = kSoftwareId;
        comp->ServerPath = QString::fromStdString(ex->updateBase());
        comp->ExeName = exe;
        // Returning true tells the component that the start succeeded, so Execute() can reach its
        // result 1 without a process. TheUpdaterReceivesItsArgumentsOneByOne clears this hook.
        comp->ProcessStarter = [this](const QString& program, const QString& commandLine, const QString& folder) {
            started = Started{program, commandLine, folder};
            return true;
        };
    }

    // Puts the master copy of the updater next to the program and prepares the working copy.
    void installUpdater(const QByteArray& content = "#!/bin/sh\n") {
        // The master copy carries a leading underscore, the working copy does not. A failed ASSERT
        // here leaves only this helper, not the calling test.
        ASSERT_TRUE(writeFile(exeDir.filePath(QStringLiteral("_VOZovizi")), content, true));
        EXPECT_EQ(comp->PrepareFiles(exe), 0);
    }

    QTemporaryDir exeDir;
    // Held by pointer so that SetUp can swap in a new folder; destroying a QTemporaryDir removes
    // it from disk.
    std::unique_ptr<QTemporaryDir> configDir;
    QString exe;
    std::unique_ptr<TUpdateComp> comp;
    // Empty until the starter hook is called, so EXPECT_FALSE(started) means no updater was
    // launched.
    std::optional<Started> started;
};

TEST_F(UpdateCompTest, CurrentVersionContinuesWithoutAWord) {
    testing_support::ModalBoxes boxes;
    bool splashSeen = false;
    // Execute() returns only when the check is over, so the splash can be observed only from a
    // timer that fires in the event loop running meanwhile.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<TFormSplashVOZovizi*>(w); s && s->isVisible()) {
                splashSeen = true;
                EXPECT_TRUE(s->InProcess());
            }
    });
    probe.start(1);
    // The answer is held back for 300 ms, which leaves the 1 ms probe time to catch the splash on
    // screen.
    ex->control().inject({"CheckVersionNew", "delay", 1, 300});
    // The results used across these tests: 0 lets the program continue, 1 means the updater was
    // started, 2 means the program must end.
    EXPECT_EQ(comp->Execute(), 0);
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_TRUE(splashSeen);
    EXPECT_EQ(comp->ModuleName(), kModule);
    EXPECT_EQ(comp->CurVersion(), QStringLiteral("1.0.0.1"));
    EXPECT_FALSE(started);
}

// Every failure of the check itself ends the same way: one critical box with the row's text, then
// result 2. In a row, an empty softwareId or serverPath keeps the value from SetUp, and an empty
// fault injects nothing.
TEST_F(UpdateCompTest, FailedChecksEndTheProgramWithTheirText) {
    struct Case {
        const char* what;
        std::optional<exchange::FaultSpec> fault;
        QString softwareId;
        QString serverPath;
        QString shown;
    } cases[] = {
        {"service error", {}, QStringLiteral("{00000000-0000-0000-0000-000000000000}"), {},
         QStringLiteral("Программа не зарегистрирована на сервере обновлений")},
        {"HTTP 404", exchange::FaultSpec{"CheckVersionNew", "status", 1, 0, 404}, {}, {},
         QStringLiteral("Ресурс не найден")},
        {"HTTP 502", exchange::FaultSpec{"CheckVersionNew", "status", 1, 0, 502}, {}, {},
         QStringLiteral("Некорректный шлюз")},
        {"HTTP 418 keeps the transport's text", exchange::FaultSpec{"CheckVersionNew", "status", 1, 0, 418}, {}, {},
         QStringLiteral("(418) Ошибка в запросе")},
        {"server fault", exchange::FaultSpec{"CheckVersionNew", "soapFault", 1, 0, 0, "Сервер обновлений остановлен"},
         {}, {}, QStringLiteral("Сервер обновлений остановлен")},
        {"unreachable", {}, {}, QStringLiteral("http://127.0.0.1:1"),
         QStringLiteral("Невозможно установить соединение с сервером")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives the row a new component, so a software id or server path changed by an earlier row
        // does not carry over.
        SetUp();
        testing_support::ModalBoxes boxes;
        if (c.fault)
            ex->control().inject(*c.fault);
        if (!c.softwareId.isEmpty())
            comp->SoftwareID = c.softwareId;
        if (!c.serverPath.isEmpty())
            comp->ServerPath = c.serverPath;
        EXPECT_EQ(comp->Execute(), 2);
        // Must be an ASSERT: the lines below index the first box, which would be out of range if
        // none was shown.
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].text, c.shown);
        EXPECT_EQ(boxes.seen()[0].caption, kModule);
        EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(boxes.seen()[0].applicationModal);
    }
}

// Only the first missing parameter is reported, in the order InternalName, SoftwareID, ServerPath.
// The second row shows it: both the id and the path are empty, yet the single box names
// SoftwareID.
TEST_F(UpdateCompTest, MissingParametersAreNamedInOrder) {
    struct Case {
        const char* what;
        QByteArray exeContent;
        QString softwareId;
        QString serverPath;
        QString shown;
        // Empty in the first row because the caption is the module name, which is read from the
        // version record that this row's file lacks.
        QString caption;
    } cases[] = {
        {"no version record", "no record here", kSoftwareId, QStringLiteral("http://x"),
         QStringLiteral("Не задан параметр \"InternalName\""), QString()},
        {"no software id", {}, QString(), QString(), QStringLiteral("Не задан параметр \"SoftwareID\""), kModule},
        {"no server path", {}, kSoftwareId, QString(), QStringLiteral("Не задан параметр \"ServerPath\""), kModule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        testing_support::ModalBoxes boxes;
        // Empty content means the row keeps the valid program file written by SetUp.
        if (!c.exeContent.isEmpty()) {
            ASSERT_TRUE(writeFile(exe, c.exeContent));
        }
        comp->SoftwareID = c.softwareId;
        comp->ServerPath = c.serverPath;
        EXPECT_EQ(comp->Execute(), 2);
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].text, c.shown);
        EXPECT_EQ(boxes.seen()[0].caption, c.caption);
    }

}

TEST_F(UpdateCompTest, OutdatedVersionDeclinedEndsTheProgram) {
    ex->control().setCurrentVersion("1.1.0.0");
    // With the updater in place, the answer No is the only thing that can stop the update here.
    installUpdater();
    testing_support::ModalBoxes boxes(QMessageBox::No);
    EXPECT_EQ(comp->Execute(), 2);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, kOutdated);
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.seen()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(boxes.seen()[0].caption, kModule);
    // The server's version is kept even though the user declined.
    EXPECT_EQ(comp->ActVersion(), QStringLiteral("1.1.0.0"));
    EXPECT_FALSE(started);
}

TEST_F(UpdateCompTest, OutdatedVersionWithoutTheUpdaterCannotFindIt) {
    ex->control().setCurrentVersion("1.1.0.0");
    testing_support::ModalBoxes boxes(QMessageBox::Yes);
    EXPECT_EQ(comp->Execute(), 2);
    // The question comes first and is answered Yes; the missing file is noticed only afterwards
    // and gets a box of its own.
    ASSERT_EQ(boxes.seen().size(), 2u);
    EXPECT_EQ(boxes.seen()[0].text, kOutdated);
    // Spelled out by hand instead of calling UpdaterPath(), so the test also pins the folder
    // layout below the settings folder.
    const QString updater = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("VESK/vemlodesk/VOZovizi"));
    EXPECT_EQ(boxes.seen()[1].text, QStringLiteral("Невозможно найти файл: ") + updater);
    EXPECT_EQ(boxes.seen()[1].icon, QMessageBox::Critical);
    EXPECT_FALSE(started);
}

TEST_F(UpdateCompTest, OutdatedVersionStartsTheUpdaterWithItsCommandLine) {
    ex->control().setCurrentVersion("1.1.0.0");
    installUpdater();
    testing_support::ModalBoxes boxes(QMessageBox::Yes);
    EXPECT_EQ(comp->Execute(), 1);
    ASSERT_EQ(boxes.seen().size(), 1u);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->program, comp->UpdaterPath(kModule));
    // Arguments are positional, so an unset value still fills its place: no proxy gives a quoted
    // space for the host and 0 for the port, then quoted spaces for user and password. The
    // two-argument arg() fills both markers in one pass, so a percent sequence inside the folder
    // or the link is not taken for a marker.
    EXPECT_EQ(started->commandLine, QStringLiteral("vemlodesk 1.0.0.1 1.1.0.0 \" \" 0 \" \" \" \" \"%1\" \"%2\" ru")
                                        .arg(QFileInfo(exe).absolutePath(), comp->DownloadURL()));
    EXPECT_TRUE(comp->DownloadURL().startsWith(QStringLiteral("http")));
}

TEST_F(UpdateCompTest, TheUpdaterReceivesItsArgumentsOneByOne) {
    // A real detached start of a fake updater that writes down what it got.
    ex->control().setCurrentVersion("1.1.0.0");
    const QString out = exeDir.filePath(QStringLiteral("args.txt"));
    // Written aside and moved into place, so the test never reads a list the updater is still writing.
    installUpdater("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + out.toUtf8() + ".part' && mv '" +
                   out.toUtf8() + ".part' '" + out.toUtf8() + "'\n");
    // Without the hook the component starts the process itself, so the quoting of the command line
    // is tested by a real split into arguments.
    comp->ProcessStarter = nullptr;
    comp->Language = TLanguage::en;
    testing_support::ModalBoxes boxes(QMessageBox::Yes);
    ASSERT_EQ(comp->Execute(), 1);
    QFile f(out);
    // The updater is detached and may still be running when Execute() returns. The loop polls for
    // up to 200 × 20 ms, about 4 seconds, and stops once the file has content.
    for (int i = 0; i < 200 && !(f.exists() && f.size() > 0); ++i)
        QTest::qWait(20);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList args = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The brackets make an argument of a single space visible as "[ ]". Ten separate entries prove
    // that the quotes were consumed and that no blank argument was lost.
    EXPECT_EQ(args, (QStringList{"[vemlodesk]", "[1.0.0.1]", "[1.1.0.0]", "[ ]", "[0]", "[ ]", "[ ]",
                                 "[" + QFileInfo(exe).absolutePath() + "]", "[" + comp->DownloadURL() + "]", "[en]"}));
}

// Unlike a failed version check, which is shown in a box and turned into result 2, an error from
// the download-link request leaves Execute() as an exception for the caller to handle.
TEST_F(UpdateCompTest, DownloadLinkErrorGoesBackToTheCaller) {
    ex->control().setCurrentVersion("1.1.0.0");
    installUpdater();
    ex->control().inject({"GetDownloadLinkNew", "errCode", 1, 0, 0, "", 3, "Ссылка временно недоступна"});
    testing_support::ModalBoxes boxes(QMessageBox::Yes);
    try {
        comp->Execute();
        // Reached only if Execute() returned normally, which would mean the error was swallowed.
        ADD_FAILURE() << "no error raised";
    } catch (const soap::GeneralError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ссылка временно недоступна"));
    }
    EXPECT_FALSE(started);
}

// The proxy is split at the colon: "proxy:8080" gives host proxy and port 8080. A port that is not
// a number becomes 0, and a missing host becomes a quoted space while its port is kept, as in
// ":3128".
TEST_F(UpdateCompTest, CommandLineItemsForTheProxyForms) {
    struct Case {
        QString proxy, user, pass;
        TLanguage language;
        QString expected;
    } cases[] = {
        {"proxy:8080", "", "", TLanguage::ru, "m 1.0.0.1 1.2.0.0 proxy 8080 \" \" \" \" \"/opt/v\" \"http://u/x\" ru"},
        {"", "", "", TLanguage::ru, "m 1.0.0.1 1.2.0.0 \" \" 0 \" \" \" \" \"/opt/v\" \"http://u/x\" ru"},
        {"10.0.0.1:3128", "ivanov", "tajna", TLanguage::en,
         "m 1.0.0.1 1.2.0.0 10.0.0.1 3128 ivanov tajna \"/opt/v\" \"http://u/x\" en"},
        {"proxy:port", "u", "p", TLanguage::ru, "m 1.0.0.1 1.2.0.0 proxy 0 u p \"/opt/v\" \"http://u/x\" ru"},
        {":3128", "u", "p", TLanguage::ru, "m 1.0.0.1 1.2.0.0 \" \" 3128 u p \"/opt/v\" \"http://u/x\" ru"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TUpdateComp::UpdaterCommandLine("m", "1.0.0.1", "1.2.0.0", c.proxy, c.user, c.pass, "/opt/v",
                                                  "http://u/x", c.language),
                  c.expected);
}

TEST_F(UpdateCompTest, PrepareFilesCopiesTheUpdaterUnlessMarked) {
    const QString working = comp->UpdaterPath(kModule);
    // No master copy: nothing to copy, no error.
    EXPECT_EQ(comp->PrepareFiles(exe), 0);
    EXPECT_FALSE(QFileInfo::exists(working));
    // A master copy replaces an older working copy.
    installUpdater("new");
    QFile f(working);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
    // The same QFile is opened again after each replacement, and open() fails on a file that is
    // already open.
    f.close();
    EXPECT_TRUE(QFileInfo(working).isExecutable());
    installUpdater("newer");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("newer"));
    f.close();
    // The ".loc" marker keeps the updater elsewhere: no copy is made.
    ASSERT_TRUE(writeFile(exe + QStringLiteral(".loc"), ""));
    EXPECT_TRUE(comp->IsVESKTrader(exe));
    ASSERT_TRUE(writeFile(exeDir.filePath(QStringLiteral("_VOZovizi")), "newest"));
    EXPECT_EQ(comp->PrepareFiles(exe), 0);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The master now says "newest", so finding "newer" proves that the copy was skipped and the
    // old working copy left alone.
    EXPECT_EQ(f.readAll(), QByteArray("newer"));
}

// An installed program: the master copy comes from <prefix>/lib/vemlodesk, never from beside the
// system-wide executable; the working copy still goes to the user's folder.
TEST_F(UpdateCompTest, PrepareFilesOfAnInstalledProgramTakesTheInstalledMasterCopy) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString installed = prefix.filePath(QStringLiteral("bin/") + kModule);
    for (const char* folder : {"bin", "share/vemlodesk", "lib/vemlodesk"})
        ASSERT_TRUE(QDir().mkpath(prefix.filePath(QLatin1String(folder))));
    // QFile::copy does not create folders, so bin has to exist already. The copy brings the
    // version record along, which gives the installed program the same module name.
    ASSERT_TRUE(QFile::copy(exe, installed));
    ASSERT_TRUE(writeFile(prefix.filePath(QStringLiteral("share/vemlodesk/installed")), ""));
    // A decoy: if the file beside the executable were used, the first step would find a working
    // copy where it expects none.
    ASSERT_TRUE(writeFile(prefix.filePath(QStringLiteral("bin/_VOZovizi")), "beside the program", true));
    const QString working = comp->UpdaterPath(kModule);

    struct Step { const char* name; bool plantLibraryCopy; QByteArray expected; };
    // The order matters: the library copy, once planted, stays for the rest of the test, so the
    // step without it has to run first.
    for (const Step& s : {Step{"no installed master copy", false, {}},
                          Step{"installed master copy", true, "installed"}}) {
        SCOPED_TRACE(s.name);
        if (s.plantLibraryCopy) {
            ASSERT_TRUE(writeFile(prefix.filePath(QStringLiteral("lib/vemlodesk/_VOZovizi")), "installed", true));
        }
        EXPECT_EQ(comp->PrepareFiles(installed), 0);
        QFile f(working);
        // Empty expected content stands for "no working copy at all", not for an empty file.
        if (s.expected.isEmpty()) {
            EXPECT_FALSE(f.exists());
            continue;
        }
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), s.expected);
        EXPECT_TRUE(working.startsWith(configDir->path()));
    }
}

TEST_F(UpdateCompTest, TheSplashCannotBeClosedWhileTheCheckRuns) {
    // The check lasts at least 600 ms and the timer below fires at 150 ms, so the attempts to
    // close fall while it is still running.
    ex->control().inject({"CheckVersionNew", "delay", 1, 600});
    testing_support::ModalBoxes boxes;
    // Guards against a hollow pass: stayedOpen starts as true and would stay so if no visible
    // splash were ever found.
    int attempts = 0;
    bool stayedOpen = true;
    QTimer::singleShot(150, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<TFormSplashVOZovizi*>(w); s && s->isVisible()) {
                ++attempts;
                // Both ways out are tried, a close request and the Escape key, before visibility
                // is read once for the two together.
                s->close();
                QTest::keyClick(s, Qt::Key_Escape);
                stayedOpen = s->isVisible();
                EXPECT_EQ(s->findChild<QLabel*>(QStringLiteral("lblWait"))->text(),
                          QStringLiteral("Ожидайте, идет проверка обновлений..."));
            }
    });
    EXPECT_EQ(comp->Execute(), 0);
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(stayedOpen);
}

} // namespace
