#pragma once
// Collects what QAbstractItemModelTester reports while a fixture lives; any message is a broken model
// contract, so the fixture's TearDown checks that none came.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace vemlo::testing_support {

class ModelTesterLog {
public:
    ModelTesterLog() {
        messages().clear();
        previous_ = qInstallMessageHandler(collect);
    }
    ~ModelTesterLog() { qInstallMessageHandler(previous_); }
    ModelTesterLog(const ModelTesterLog&) = delete;
    ModelTesterLog& operator=(const ModelTesterLog&) = delete;

    static QStringList& messages() {
        static QStringList list;
        return list;
    }
    void expectClean() const { EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString(); }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (context.category && std::strcmp(context.category, "qt.modeltest") == 0 && type >= QtWarningMsg)
            messages() << text;
    }
    QtMessageHandler previous_ = nullptr;
};

} // namespace vemlo::testing_support
