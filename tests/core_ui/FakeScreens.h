/*
 * Replaces real screens and dialogs with ones that write the requests they get as text into a
 * CallLog. Sharing one log among several of them gives a test a single ordered record. They keep a
 * reference to the log, so it must outlive them. The dialogs open no window and answer from their
 * public fields, which a test sets beforehand.
 */
#pragma once
// Screens and dialogs that record what the main window asks of them.
#include "core/MainFormDialogs.h"
#include "core/Screen.h"

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace testing_ui {

struct CallLog {
    std::vector<std::string> calls;
    void add(const std::string& s) { calls.push_back(s); }
    void clear() { calls.clear(); }
};

class FakeScreen : public QWidget, public vemlo::TScreen {
public:
    // A gridHeight of 0 or more adds a child widget of that fixed height, owned by the screen as
    // its parent; the default of -1 leaves pageGrid() returning null.
    FakeScreen(std::string name, CallLog& log, int gridHeight = -1) : FName(std::move(name)), FLog(log) {
        if (gridHeight >= 0) {
            FGrid = new QWidget(this);
            FGrid->setFixedHeight(gridHeight);
        }
    }
    QWidget* widget() override { return this; }
    void initialise(const vemlo::TScreenContext& context) override {
        Context = context;
        FLog.add(FName + ".initialise");
    }
    void refresh(qintptr wParam) override {
        // A parameter of 3 is logged as name.refresh(3), while 0 is left out and gives
        // name.refresh.
        FLog.add(FName + ".refresh" + (wParam ? "(" + std::to_string(wParam) + ")" : ""));
    }
    void clear() override { FLog.add(FName + ".clear"); }
    QWidget* pageGrid() override { return FGrid; }

    vemlo::TScreenContext Context;

private:
    std::string FName;
    CallLog& FLog;
    QWidget* FGrid = nullptr;
};

class FakeDialogs : public vemlo::TMainFormDialogs {
public:
    explicit FakeDialogs(CallLog& log) : FLog(log) {}
    void ShowError(QWidget*, const QString& caption, const QString& text) override {
        FLog.add("error[" + caption.toStdString() + "] " + text.toStdString());
    }
    void ShowInformation(QWidget*, const QString& caption, const QString& text) override {
        FLog.add("info[" + caption.toStdString() + "] " + text.toStdString());
    }
    bool AskYesNo(QWidget*, const QString& caption, const QString& text) override {
        FLog.add("ask[" + caption.toStdString() + "] " + text.toStdString());
        return AnswerYes;
    }
    bool AskRetry(QWidget*, const QString& caption, const QString& errorText) override {
        FLog.add("retry[" + caption.toStdString() + "] " + errorText.toStdString());
        // Runs after the request is logged and before the answer is read, so it can change
        // AnswerRetry for this very call.
        if (OnRetry)
            OnRetry();
        return AnswerRetry;
    }

    QString AskSaveFile(QWidget*, const QString& caption, const QString&, const QString&) override {
        FLog.add("save[" + caption.toStdString() + "]");
        return SavePath;
    }

    bool AnswerYes = false;
    bool AnswerRetry = true;
    QString SavePath; // empty: the trader cancels
    std::function<void()> OnRetry; // runs while the dialog is "open"

private:
    CallLog& FLog;
};

} // namespace testing_ui
