/*
 * Shows the trader that the connection failed and turns the way the dialog ends into Retry or
 * Close. The constructor builds the widgets once, with both texts in read-only memos sized to
 * their content. Execute then runs the modal loop and maps the dialog code: the buttons just
 * accept or reject, so the answer travels through QDialog's own result.
 */
#include "core/ErrorForm.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace {

// The height is fixed for `lines` lines, so `lines` must cover the line breaks in `text`. With a
// line spacing of 15, a frame of 1 and a margin of 4, four lines give 4 * 16 + 2 + 8 + 1 = 75
// pixels. The parent owns the memo.
QPlainTextEdit* readOnlyMemo(QWidget* parent, const QString& name, const QString& text, int lines) {
    auto* memo = new QPlainTextEdit(text, parent);
    memo->setObjectName(name);
    memo->setReadOnly(true);
    // Without focus the memo takes no keys, so Enter and Escape reach the dialog.
    memo->setFocusPolicy(Qt::NoFocus);
    // Room for `lines` whole lines: a laid-out line may be up to a pixel taller than the font's line
    // spacing (its height is rounded up), and the editor keeps the document margin above and below.
    const QFontMetrics fm = memo->fontMetrics();
    const int margin = qCeil(memo->document()->documentMargin());
    memo->setFixedHeight(lines * (fm.lineSpacing() + 1) + 2 * memo->frameWidth() + 2 * margin + 1);
    // Wide enough that no line of the text wraps out of those lines.
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    memo->setMinimumWidth(widest + 2 * memo->frameWidth() + 2 * margin + memo->cursorWidth() + 4);
    return memo;
}

} // namespace

TErrorForm::TErrorForm(QWidget* parent, const QString& caption, const QString& errorText)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("ErrorForm"));
    setWindowTitle(caption);
    setModal(true);

    lblConnectionError = new QLabel(QStringLiteral("Возникла ошибка соединения:"), this);
    lblConnectionError->setObjectName(QStringLiteral("lblConnectionError"));
    memoNote = readOnlyMemo(this, QStringLiteral("memoNote"),
                            QStringLiteral("Связь с торговой системой отсутствует.\n"
                                           "Проверьте подключен ли Интернет.\n"
                                           "Для получения дополнительной информации позвоните маклеру или \n"
                                           "в службу технической поддержки биржи."),
                            4);
    lblSystemError = new QLabel(QStringLiteral("Системная ошибка:"), this);
    lblSystemError->setObjectName(QStringLiteral("lblSystemError"));
    // One line: a multi-line error text is joined so the memo shows it whole.
    QString oneLine = errorText;
    // The pair goes first: replacing '\n' first would turn "a\r\nb" into "a\r b" and leave a stray
    // carriage return.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    memoError = readOnlyMemo(this, QStringLiteral("memoError"), oneLine, 2);

    btnRetry = new QPushButton(QStringLiteral("Повторить попытку"), this);
    btnRetry->setObjectName(QStringLiteral("btnRetry"));
    btnRetry->setDefault(true);
    btnClose = new QPushButton(QStringLiteral("Закрыть приложение"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->hide();
    lblRetrying = new QLabel(QStringLiteral("Повторная попытка подключения"), this);
    lblRetrying->setObjectName(QStringLiteral("lblRetrying"));
    lblRetrying->hide();

    connect(btnRetry, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

    // A hidden widget takes no room in the layout, so the stretch pushes the retry button alone to
    // the right edge.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblRetrying);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    buttons->addWidget(btnRetry);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblConnectionError);
    layout->addWidget(memoNote);
    layout->addWidget(lblSystemError);
    layout->addWidget(memoError);
    layout->addLayout(buttons);
    setMinimumWidth(520);
}

// The base class would reject the dialog on Escape; not passing the event on prevents that. Enter
// still goes to the base class, which presses the default button.
void TErrorForm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Blocks until the dialog ends. Closing the window rejects it, so that counts as Close just like
// btnClose.
TErrorForm::TResult TErrorForm::Execute() {
    lblRetrying->hide();
    btnRetry->setFocus();
    return exec() == QDialog::Accepted ? Retry : Close;
}
