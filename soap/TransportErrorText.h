#pragma once
// Russian user texts for a failed HTTP call, shared by every screen that shows one.
#include <QString>

namespace soap {

// The transport's own texts for a connection that could not be established and for a reset one: what
// the mappings below give for those outcomes, so a screen that shows the transport's words shows the same.
inline constexpr const char* kNoConnectionText = "Невозможно установить соединение с сервером";
inline constexpr const char* kResetText = "Соединение с сервером было сброшено";

// Wording of the texts: the update check says "Некорректный" where the others say "Плохой" (400, 502),
// and only some callers have a text of their own for a reset connection.
struct TransportTextWording {
    bool correctWording = false; // 400 "Некорректный запрос", 502 "Некорректный шлюз"
    bool knowsReset = true;      // "Соединение с сервером было сброшено"
};

// The text for an HTTP status, empty for a status without one.
QString HttpStatusText(int status, const TransportTextWording& wording = {});

// The phrase for any HTTP status (the transport's "(status) phrase"): HttpStatusText where it has one,
// else the standard phrase in Russian, else a phrase for the status's class.
QString HttpReasonText(int status);

// The text for a failure: by its status, else by the transport's own text (looked for in any letter
// case; the English texts of other transports too), else that text itself.
QString TransportErrorText(int status, const QString& transportText, const TransportTextWording& wording = {});

} // namespace soap
