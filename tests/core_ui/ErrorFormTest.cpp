/*
 * Exercises the connection-error dialog: its texts, the answer that Execute gives for different
 * ways of ending it, and its layout. Tests that run it modally queue their answer with
 * answerWhenOpen first and then call Execute or AskRetry, whose event loop carries the answer out.
 * What the answer sees while the dialog is open comes back through captured local variables.
 */
#include "core/ErrorForm.h"
#include "core/MainFormDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `answer` on the dialog once it is open (modal dialogs are answered from the event loop).
void answerWhenOpen(std::function<void(TErrorForm*)> answer) {
    // A zero delay fires once an event loop runs, which is inside the modal call that follows. The
    // callback is copied into the timer because this function has returned by then.
    QTimer::singleShot(0, [answer] {
        auto* form = qobject_cast<TErrorForm*>(QApplication::activeModalWidget());
        // ASSERT_NE leaves the lambda on failure, so answer is not called with a null form.
        ASSERT_NE(form, nullptr);
        answer(form);
    });
}

} // namespace

TEST(ErrorForm, ShowsItsTextsAndTheErrorOnOneLine) {
    TErrorForm form(nullptr, QStringLiteral("Калмира 1.0"), QStringLiteral("первая\nвторая"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Калмира 1.0"));
    EXPECT_EQ(form.findChild<QLabel*>("lblConnectionError")->text(), QStringLiteral("Возникла ошибка соединения:"));
    EXPECT_EQ(form.findChild<QLabel*>("lblSystemError")->text(), QStringLiteral("Системная ошибка:"));
    EXPECT_EQ(form.findChild<QPlainTextEdit*>("memoNote")->toPlainText(),
              QStringLiteral("Связь с торговой системой отсутствует.\nПроверьте подключен ли Интернет.\n"
                             "Для получения дополнительной информации позвоните маклеру или \n"
                             "в службу технической поддержки биржи."));
    auto* memoError = form.findChild<QPlainTextEdit*>("memoError");
    EXPECT_EQ(memoError->toPlainText(), QStringLiteral("первая вторая"));
    EXPECT_TRUE(memoError->isReadOnly());
    auto* retry = form.findChild<QPushButton*>("btnRetry");
    EXPECT_EQ(retry->text(), QStringLiteral("Повторить попытку"));
    EXPECT_TRUE(retry->isDefault());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(ErrorForm, RetryButtonGivesRetryAndHidesTheCloseButtonAndRetryLabel) {
    TErrorForm form(nullptr, QStringLiteral("К"), QStringLiteral("сбой"));
    // Both start as true so that the checks fail if the answer never ran. Visibility is read while
    // the dialog is open, as the children of a hidden window count as not visible in any case.
    bool closeVisible = true, labelVisible = true;
    answerWhenOpen([&](TErrorForm* open) {
        closeVisible = open->findChild<QPushButton*>("btnClose")->isVisible();
        labelVisible = open->findChild<QLabel*>("lblRetrying")->isVisible();
        open->findChild<QPushButton*>("btnRetry")->click();
    });
    EXPECT_EQ(form.Execute(), TErrorForm::Retry);
    EXPECT_FALSE(closeVisible);
    EXPECT_FALSE(labelVisible);
}

TEST(ErrorForm, ClosingTheDialogOtherwiseMeansClose) {
    TErrorForm form(nullptr, QStringLiteral("К"), QStringLiteral("сбой"));
    answerWhenOpen([](TErrorForm* open) { open->close(); }); // as the window manager closes it
    EXPECT_EQ(form.Execute(), TErrorForm::Close);
}

TEST(ErrorForm, EscapeDoesNotCloseTheProgram) {
    TErrorForm form(nullptr, QStringLiteral("К"), QStringLiteral("сбой"));
    bool stillOpen = false;
    answerWhenOpen([&](TErrorForm* open) {
        // A QDialog rejects on Escape by default. keyClick delivers the key at once, so the next
        // line already sees its effect; the click on the retry button then ends Execute.
        QTest::keyClick(open, Qt::Key_Escape);
        stillOpen = open->isVisible() && QApplication::activeModalWidget() == open;
        open->findChild<QPushButton*>("btnRetry")->click();
    });
    EXPECT_EQ(form.Execute(), TErrorForm::Retry);
    EXPECT_TRUE(stillOpen) << "Escape ended the retry dialog";
}

TEST(ErrorForm, DefaultDialogsAnswerRetryThroughTheRealForm) {
    vemlo::TMainFormDialogs dialogs;
    QString shownError;
    answerWhenOpen([&](TErrorForm* open) {
        // AskRetry makes its form itself, so the text has to be copied out while that form is
        // open.
        shownError = open->findChild<QPlainTextEdit*>("memoError")->toPlainText();
        open->findChild<QPushButton*>("btnRetry")->click();
    });
    EXPECT_TRUE(dialogs.AskRetry(nullptr, QStringLiteral("К"), QStringLiteral("Превышен интервал ожидания")));
    EXPECT_EQ(shownError, QStringLiteral("Превышен интервал ожидания"));
}

// At its default size the dialog shows its whole note: no line wraps out of sight, no scroll bar.
TEST(ErrorForm, NoteFitsWithoutAScrollBarAtTheDefaultSize) {
    TErrorForm form(nullptr, QStringLiteral("К"), QStringLiteral("Соединение с сервером было сброшено"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* note = form.findChild<QPlainTextEdit*>("memoNote");
    EXPECT_FALSE(note->verticalScrollBar()->isVisible());
    EXPECT_EQ(note->verticalScrollBar()->maximum(), 0) << "part of the note is out of sight";
    EXPECT_FALSE(note->horizontalScrollBar()->isVisible());
    // The note has three line breaks and so four lines; a wrapped line would raise the count to
    // five. The width limit below keeps the dialog from passing this by simply growing wide.
    EXPECT_EQ(note->document()->lineCount(), 4) << "no line of the note wraps";
    EXPECT_LE(form.width(), 1000);
}
