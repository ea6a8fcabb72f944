#pragma once
// A temporary home for one test: the XDG folders point into it, so no test touches the user's files.
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

class TestHome {
public:
    TestHome() {
        EXPECT_TRUE(dir_.isValid());
        set("HOME", path());
        set("XDG_CONFIG_HOME", path() + "/.config");
        set("XDG_STATE_HOME", path() + "/.local/state");
        set("XDG_DATA_HOME", path() + "/.local/share");
        QDir().mkpath(path() + "/.config");
    }
    ~TestHome() {
        for (const auto& [name, old] : saved_) {
            if (old.second)
                qputenv(name.c_str(), old.first);
            else
                qunsetenv(name.c_str());
        }
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    QString path() const { return dir_.path(); }
    QString config() const { return path() + "/.config"; }

    // Sets an environment variable for the test's duration.
    void set(const char* name, const QString& value) {
        if (!saved_.count(name))
            saved_[name] = {qgetenv(name), qEnvironmentVariableIsSet(name)};
        qputenv(name, value.toLocal8Bit());
    }

private:
    QTemporaryDir dir_;
    std::map<std::string, std::pair<QByteArray, bool>> saved_;
};
