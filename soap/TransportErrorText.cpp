/*
 * Maps the outcome of a failed HTTP call to Russian text by plain look-ups that share no state.
 * HttpStatusText holds the short table that both other functions ask first. HttpReasonText widens
 * it until every status has a phrase, while TransportErrorText falls back on matching the
 * transport's own message.
 */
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
    // Empty is the signal to both callers to go on to their own fallbacks, so a status added above
    // overrides those too.
    default: return {};
    }
}

QString HttpReasonText(int status) {
    // Called with the default wording, so 400 gives "Плохой запрос" here whatever a screen chose
    // for itself.
    QString text = HttpStatusText(status);
    if (!text.isEmpty())
        return text;
    switch (status) {
    case 201: return QStringLiteral("Создано");
    case 202: return QStringLiteral("Принято");
    case 203: return QStringLiteral("Информация не из первоисточника");
    case 204: return QStringLiteral("Нет содержимого");
    case 205: return QStringLiteral("Сбросить содержимое");
    case 206: return QStringLiteral("Частичное содержимое");
    case 300: return QStringLiteral("Множество выборов");
    case 301: return QStringLiteral("Перемещено навсегда");
    case 302: return QStringLiteral("Перемещено временно");
    case 303: return QStringLiteral("Смотреть другое");
    case 304: return QStringLiteral("Не изменялось");
    case 305: return QStringLiteral("Использовать прокси");
    case 307: return QStringLiteral("Временное перенаправление");
    case 308: return QStringLiteral("Постоянное перенаправление");
    case 402: return QStringLiteral("Необходима оплата");
    case 405: return QStringLiteral("Метод не поддерживается");
    case 406: return QStringLiteral("Неприемлемо");
    case 409: return QStringLiteral("Конфликт");
    case 410: return QStringLiteral("Ресурс удалён");
    case 411: return QStringLiteral("Необходима длина");
    case 412: return QStringLiteral("Условие ложно");
    case 413: return QStringLiteral("Слишком большой запрос");
    case 414: return QStringLiteral("Слишком длинный адрес");
    case 415: return QStringLiteral("Неподдерживаемый тип данных");
    case 417: return QStringLiteral("Ожидание не оправдалось");
    case 421: return QStringLiteral("Запрос направлен не тому серверу");
    case 426: return QStringLiteral("Необходимо обновление протокола");
    case 429: return QStringLiteral("Слишком много запросов");
    case 431: return QStringLiteral("Слишком большие заголовки запроса");
    case 501: return QStringLiteral("Не реализовано");
    case 504: return QStringLiteral("Шлюз не отвечает");
    case 505: return QStringLiteral("Версия HTTP не поддерживается");
    case 507: return QStringLiteral("Недостаточно места на сервере");
    case 511: return QStringLiteral("Необходима авторизация в сети");
    default: break;
    }
    // Catches statuses without a phrase of their own: 418 passes both look-ups and ends as "Ошибка
    // в запросе".
    if (status >= 300 && status < 400)
        return QStringLiteral("Перенаправление");
    if (status >= 400 && status < 500)
        return QStringLiteral("Ошибка в запросе");
    if (status >= 500 && status < 600)
        return QStringLiteral("Ошибка сервера");
    // Reached by whatever lies outside 300 to 599 and has no entry, such as 0 or 200, so the
    // result is never empty.
    return QStringLiteral("Неожиданный ответ сервера");
}

// Only the short table counts here: 504 has a phrase in HttpReasonText, yet with this function it
// shows transportText.
QString TransportErrorText(int status, const QString& transportText, const TransportTextWording& wording) {
    QString byStatus = HttpStatusText(status, wording);
    if (!byStatus.isEmpty())
        return byStatus;
    // Reached with status 0, for instance, when no answer came and the message is the only clue to
    // the cause.
    if (transportText.contains(QStringLiteral("a connection with the server could not be established"),
                               Qt::CaseInsensitive))
        return QString::fromUtf8(kNoConnectionText);
    // With knowsReset off, a reset message drops through to the return below and is shown in its
    // original words.
    if (wording.knowsReset &&
        transportText.contains(QStringLiteral("the connection with the server was reset"), Qt::CaseInsensitive))
        return QString::fromUtf8(kResetText);
    // Texts that are already Russian, kNoConnectionText among them, match neither English phrase
    // and pass unchanged; an empty one stays empty.
    return transportText;
}

} // namespace soap
