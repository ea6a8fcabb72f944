// The Russian texts of a failed HTTP call: the mappings the screens use, and the phrases the transport
// puts after a status.
#include "soap/TransportErrorText.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kNoConnection = QString::fromUtf8(soap::kNoConnectionText);
const QString kReset = QString::fromUtf8(soap::kResetText);

} // namespace

// What a screen shows for the transport's own texts is what it shows for the outcome they stand for,
// in every wording; the English texts (other transports, other platforms) map to the same.
TEST(TransportErrorText, TheTransportsTextsShowAsTheirOutcome) {
    const soap::TransportTextWording pathLoader{};
    const soap::TransportTextWording updateCheck{.correctWording = true, .knowsReset = false};
    struct Case {
        const char* name;
        int status;
        QString transport;
        soap::TransportTextWording wording;
        QString shown;
    };
    const Case cases[] = {
        {"no connection", 0, kNoConnection, pathLoader, kNoConnection},
        {"no connection, update check", 0, kNoConnection, updateCheck, kNoConnection},
        {"reset", 0, kReset, pathLoader, kReset},
        {"reset, a wording without its own text", 0, kReset, updateCheck, kReset},
        {"English no connection", 0, "Error: A connection with the server could not be established", pathLoader,
         kNoConnection},
        {"English reset", 0, "the connection with the server was reset", pathLoader, kReset},
        {"a status with a text", 407, "(407) Необходима авторизация прокси", pathLoader,
         "Необходима авторизация прокси"},
        {"a status in the update check's words", 502, "(502) Плохой шлюз", updateCheck, "Некорректный шлюз"},
        {"a status without a text keeps the transport's", 301, "(301) Перемещено навсегда", pathLoader,
         "(301) Перемещено навсегда"},
        {"any other text as it is", 0, "Сертификат сервера не принят: срок его действия истёк", pathLoader,
         "Сертификат сервера не принят: срок его действия истёк"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(soap::TransportErrorText(c.status, c.transport, c.wording), c.shown);
    }
}

// Every status has a Russian phrase (the protocol's name aside); where the mappings have a text, the phrase is that text.
TEST(TransportErrorText, EveryStatusHasARussianPhrase) {
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (int status = 100; status < 600; ++status) {
        SCOPED_TRACE(status);
        const QString phrase = soap::HttpReasonText(status);
        EXPECT_FALSE(phrase.isEmpty());
        EXPECT_FALSE(QString(phrase).remove(QStringLiteral("HTTP")).contains(latin)) << phrase.toStdString();
        const QString mapped = soap::HttpStatusText(status);
        if (!mapped.isEmpty()) {
            EXPECT_EQ(phrase, mapped);
        }
    }
    EXPECT_EQ(soap::HttpReasonText(301), "Перемещено навсегда");
    EXPECT_EQ(soap::HttpReasonText(599), "Ошибка сервера");
    EXPECT_EQ(soap::HttpReasonText(999), "Неожиданный ответ сервера");
}
