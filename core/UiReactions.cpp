/*
 * Stands in for message boxes by writing them to the "vemlo.ui" log, errors as warnings and
 * information as info, and ends the event loop.
 */
#include "core/UiReactions.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUi, "vemlo.ui")

void TLoggingUiReactions::showError(const QString& caption, const QString& text) {
    qCWarning(lcUi).noquote() << caption << ":" << text;
}

void TLoggingUiReactions::showInfo(const QString& caption, const QString& text, bool) {
    qCInfo(lcUi).noquote() << caption << ":" << text;
}

void TLoggingUiReactions::terminate() { QCoreApplication::exit(1); }
