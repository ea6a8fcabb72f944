#pragma once
// Russian user texts for a failed HTTP call, shared by every screen that shows one.
#include <QString>

namespace soap {

// Wording of the texts: the update check says "Некорректный" where the others say "Плохой" (400, 502),
// and only some callers have a text of their own for a reset connection.
struct TransportTextWording {
    bool correctWording = false; // 400 "Некорректный запрос", 502 "Некорректный шлюз"
    bool knowsReset = true;      // "Соединение с сервером было сброшено"
};

// The text for an HTTP status, empty for a status without one.
QString HttpStatusText(int status, const TransportTextWording& wording = {});

// The text for a failure: by its status, else by the transport's own text (looked for in any letter
// case), else that text itself.
QString TransportErrorText(int status, const QString& transportText, const TransportTextWording& wording = {});

} // namespace soap
