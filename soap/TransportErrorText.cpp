#include "soap/TransportErrorText.h"

namespace soap {

QString HttpStatusText(int status, const TransportTextWording& wording) {
    switch (status) {
    case 400: return wording.correctWording ? QStringLiteral("Некорректный запрос") : QStringLiteral("Плохой запрос");
    case 401: return QStringLiteral("Не авторизован");
    case 403: return QStringLiteral("Запрещено");
    case 404: return QStringLiteral("Ресурс не найден");
    case 407: return QStringLiteral("Необходима авторизация прокси");
    case 408: return QStringLiteral("Время ожидания истекло");
    case 500: return QStringLiteral("Внутренняя ошибка сервера");
    case 502: return wording.correctWording ? QStringLiteral("Некорректный шлюз") : QStringLiteral("Плохой шлюз");
    case 503: return QStringLiteral("Сервис недоступен");
    default: return {};
    }
}

QString TransportErrorText(int status, const QString& transportText, const TransportTextWording& wording) {
    QString byStatus = HttpStatusText(status, wording);
    if (!byStatus.isEmpty())
        return byStatus;
    if (transportText.contains(QStringLiteral("a connection with the server could not be established"),
                               Qt::CaseInsensitive))
        return QStringLiteral("Невозможно установить соединение с сервером");
    if (wording.knowsReset &&
        transportText.contains(QStringLiteral("the connection with the server was reset"), Qt::CaseInsensitive))
        return QStringLiteral("Соединение с сервером было сброшено");
    return transportText;
}

} // namespace soap
