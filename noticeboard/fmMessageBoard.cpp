/*
 * Builds the notice window in its constructor: a read-only text field that takes the spare space
 * above a right-aligned default button, which accepts the dialog.
 */
#include "noticeboard/fmMessageBoard.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfmMessageBoard::TfmMessageBoard(const QString& caption, const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmMessageBoard"));
    setWindowTitle(caption);
    mmMessages = new QPlainTextEdit(this);
    mmMessages->setObjectName(QStringLiteral("mmMessages"));
    mmMessages->setReadOnly(true);
    QString shown = text;
    // The text field separates lines with a single LF, so the pairs are reduced first:
    // "A\r\n\r\nB" becomes "A\n\nB", which keeps one empty line between the notices.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    mmMessages->setPlainText(shown);
    btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mmMessages, 1);
    layout->addLayout(buttons);
    resize(620, 420);
}
