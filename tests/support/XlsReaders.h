#pragma once
// Independent readers of the .xls files the program writes: xlrd (through tests/xls/read_xls.py, which
// prints what it read as JSON) and LibreOffice headless (conversion to PDF or to flat OpenDocument).
// A reader that is not installed makes the caller skip with the reason; a reader that complains is a
// failure with its complaint.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>

namespace testing_support {

#ifndef VEMLO_READ_XLS
#error "VEMLO_READ_XLS must name tests/xls/read_xls.py"
#endif

struct ReaderRun {
    bool available = false; // false: the reader is not installed (reason in `output`)
    bool ok = false;
    QString output; // stdout on success, the complaint otherwise
};

inline ReaderRun runProcess(const QString& program, const QStringList& args, int timeoutMs) {
    ReaderRun run;
    run.available = true;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        run.output = program + QStringLiteral(" did not start");
        return run;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        run.output = program + QStringLiteral(" did not finish in time");
        return run;
    }
    const QString err = QString::fromUtf8(p.readAllStandardError());
    run.output = QString::fromUtf8(p.readAllStandardOutput());
    run.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!run.ok)
        run.output = QStringLiteral("exit %1: %2 %3").arg(p.exitCode()).arg(err, run.output);
    return run;
}

// A Python 3 that has xlrd: the one on PATH, else the system's (a private Python may lack the package).
inline std::optional<QString> pythonWithXlrd() {
    static const std::optional<QString> found = []() -> std::optional<QString> {
        for (const QString& candidate : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
            const QString exe = QStandardPaths::findExecutable(candidate);
            if (exe.isEmpty() && !QFile::exists(candidate))
                continue;
            if (runProcess(exe.isEmpty() ? candidate : exe, {"-c", "import xlrd"}, 30000).ok)
                return exe.isEmpty() ? candidate : exe;
        }
        return std::nullopt;
    }();
    return found;
}

// What xlrd read from the file (see read_xls.py), or its complaint.
inline ReaderRun readWithXlrd(const QString& path) {
    const auto python = pythonWithXlrd();
    if (!python)
        return {false, false, QStringLiteral("python3-xlrd is not installed")};
    return runProcess(*python, {QStringLiteral(VEMLO_READ_XLS), path}, 60000);
}

inline QJsonObject xlrdSheet(const ReaderRun& run, int index = 0) {
    return QJsonDocument::fromJson(run.output.toUtf8())
        .object()[QStringLiteral("sheets")]
        .toArray()[index]
        .toObject();
}

// LibreOffice converts the file into `outDir` as `format` ("pdf", "fods"), with a private profile so that
// tests running at once do not share one. The converted file's path on success.
inline ReaderRun convertWithLibreOffice(const QString& path, const QString& format, const QString& outDir) {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return {false, false, QStringLiteral("LibreOffice (soffice) is not installed")};
    QTemporaryDir profile;
    ReaderRun run =
        runProcess(soffice,
                   {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                    QStringLiteral("--headless"), QStringLiteral("--norestore"),
                    QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outDir, path},
                   180000);
    const QString converted =
        outDir + QLatin1Char('/') + QFileInfo(path).completeBaseName() + QLatin1Char('.') + format;
    if (run.ok && !QFile::exists(converted)) {
        run.ok = false;
        run.output = QStringLiteral("no %1 was written: %2").arg(format, run.output);
    }
    if (run.ok)
        run.output = converted;
    return run;
}

// The text of a PDF (pdftotext, layout kept).
inline ReaderRun pdfText(const QString& pdf) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return {false, false, QStringLiteral("pdftotext (poppler-utils) is not installed")};
    return runProcess(tool, {QStringLiteral("-layout"), pdf, QStringLiteral("-")}, 60000);
}

} // namespace testing_support

// Skips the test when the reader is missing, fails it when the reader complained.
#define VEMLO_REQUIRE_READER(run)                                                                            \
    do {                                                                                                     \
        if (!(run).available)                                                                                \
            GTEST_SKIP() << (run).output.toStdString();                                                      \
        ASSERT_TRUE((run).ok) << (run).output.toStdString();                                                 \
    } while (0)
