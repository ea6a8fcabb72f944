/*
 * Gets a signature from the identity-card service by posting one small JSON object and reading the
 * JSON answer. SignStringIdCard hands "data:" plus the text to a temporary
 * TIdCardPostRequestManager, which turns it into JSON, sends it with libcurl and gathers the
 * answer in a Body through collect. The answer's "error" code then decides between returning "sig"
 * and throwing the text that ErrorText finds in kErrors. Each call uses its own curl handle; the
 * one-time libcurl initialisation is what calls share.
 */
#include "login/IDCardClient.h"

#include "soap/Errors.h"
#include "soap/TransportErrorText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace login {
namespace {

struct ErrorRow {
    int code;
    const char* text;
};

// Searched from the top, and the first matching code wins, so the rows need no order (939 stands
// between 208 and 209), but a second row with the same code would not be reached. Several codes
// share one text, as 919 to 926 do. The texts are decoded as UTF-8.
const ErrorRow kErrors[] = {
    {-1, "Неверный PIN 2"},
    {1, "Нет карты"},
    {100, "Не удалось инициализировать TLS-соединение"},
    {201, "Ошибка получения структуры EVP_MD"},
    {202, "Ошибка инициализации ctx контекста дайджеста"},
    {203, "Ошибка хеширования cnt байтов данных в d в контекст дайджеста ctx"},
    {204, "Ошибка получения значения дайджеста из ctx и помещения его в md"},
    {205, "Ошибка установки ctx контекста проверки для использования дайджеста с именем «mdname» и открытым ключом «pkey»"},
    {206, "Ошибка хеширования cnt байт данных в d в контекст проверки ctx"},
    {207, "Не удалось собрать сведения о СОК"},
    {208, "Не удалось собрать сведения о cms-структуре"},
    {939, "Не удалось собрать сведения о cms-структуре"},
    {209, "Не удалось создать структуру X509_STORE"},
    {210, "Не удалось добавить СОК в структуру X509_STORE"},
    {211, "Не удалось добавить CRL в структуру X509_STORE"},
    {212, "Не удалось установить значение по умолчанию для соответствующих значений, используемых при проверке цепочки СОК"},
    {213, "Не удалось установить значение по умолчанию для соответствующих значений, используемых при проверке цепочки СОК"},
    {214, "Не удалось вернуть указатель на указатель ASN1_OCTET_STRING, содержащий встроенный контент"},
    {215, "Не удалось проверить cms-структуру"},
    {216, "Не удалось проверить СОК"},
    {217, "Не удалось вернуть все структуры CMS_SignerInfo, связанные со структурой signedData CMS"},
    {218, "Не удалось получить структуру CMS_SignerInfo"},
    {219, "Не удалось извлечь ЭЦП, связанную с si, в указателе на структуру ASN1_OCTET_STRING"},
    {801, "Не получена команда на инициализацию"},
    {802, "Пароль заблокирован навсегда"},
    {803, "Не удалось отправить защищенную команду на терминал"},
    {804, "Отменен ввод пароля"},
    {805, "Пароль заблокирован"},
    {806, "Отменен выбор СОК"},
    {807, "Ошибка получения длины закодированной структуры szOID_RSA_signingTime"},
    {808, "Ошибка получения закодированной структуры szOID_RSA_signingTime"},
    {809, "Ошибка получения OID алгоритма хэширования"},
    {900, "Не совпали данные ЭЦП и Scope_ПС"},
    {901, "Нет базовой ЭЦП в cms-структуре"},
    {902, "Не удалось проверить ЭЦП"},
    {906, "Не удалось проверить ЭЦП"},
    {903, "ЭЦП вычислена позже, чем 300 с"},
    {904, "Нет подписанных данных"},
    {905, "Формат ЭЦП некорректен"},
    {907, "Не удалось проверить базовую ЭЦП"},
    {908, "Не удалось прочитать данные с идентификационной карты (КТА)"},
    {909, "Не удалось прочитать данные с идентификационной карты (КТА)"},
    {917, "Не удалось прочитать данные с идентификационной карты (КТА)"},
    {910, "Не удалось инициализировать протокол Bauth"},
    {911, "Не удалось проверить СОК терминала"},
    {912, "Не удалось отправить первое сообщение протокола Bauth"},
    {913, "Не удалось отправить третье сообщение протокола Bauth"},
    {914, "Ошибка одного из шагов терминала"},
    {915, "Не удалось отправить защищенную команду на идентификационную карту (КТА)"},
    {916, "Не удалось инициализировать engine"},
    {937, "Не удалось инициализировать engine"},
    {918, "Отменено подтверждение списка запрашиваемых разрешений"},
    {919, "Не удалось загрузить CRL"},
    {920, "Не удалось загрузить CRL"},
    {921, "Не удалось загрузить CRL"},
    {922, "Не удалось загрузить CRL"},
    {923, "Не удалось загрузить CRL"},
    {924, "Не удалось загрузить CRL"},
    {925, "Не удалось загрузить CRL"},
    {926, "Не удалось загрузить CRL"},
    {927, "Отменено подтверждение отсутствия роли в СОК"},
    {928, "Не удалось загрузить открытый ключ"},
    {929, "Не удалось загрузить открытый ключ"},
    {930, "Не удалось создать"},
    {931, "Некорректный пароль"},
    {932, "Не удалось загрузить ключи с usb-токена"},
    {933, "Не удалось получить сертификат из cms-структуры"},
    {934, "Не удалось выработать ЭЦП"},
    {935, "Не удалось загрузить СОК"},
    {936, "Не удалось подписать хэш-значение"},
    {938, "Не удалось прочитать СОК терминала eSign с идентификационной карты (КТА)"},
    {940, "Не удалось найти роль в СОК"},
    {941, "Не удалось найти роль в СОК"},
    {942, "Не удалось найти роль в СОК"},
    {943, "Не удалось найти роль в СОК"},
    {944, "Не удалось получить СОК при шифровании"},
    {945, "Не удалось расшифровать данные"},
    {946, "Не удалось расшифровать данные через криптопровайдер"},
    {947, "Не удалось расшифровать данные через криптопровайдер"},
    {948, "Не удалось расшифровать данные через КТА"},
    {949, "Не удалось получить СОК с идентификационной карты (КТА)"},
    {950, "Не удалось законвертировать данные"},
    {951, "Не удалось получить список подключенных универсальных считывателей КТА СУ-1"},
    {952, "Не удалось найти подключенный универсальный считыватель КТА СУ-1"},
    {953, "Идентификационная карта (КТА) не подключена"},
    {954, "Универсальный считыватель КТА СУ-1"},
    {955, "Ошибка проверки открытого ключа"},
    {956, "Не удалось установить тип профиля сообщения, используемый в ЭЦП"},
    {957, "Не удалось подписать открытый ключ"},
    {958, "Не удалось получить CTX"},
    {959, "Не удалось инициализировать CTX контекста алгоритма открытого ключа для ЭЦП"},
    {960, "Не удалось получить MD"},
    {961, "Не удалось установить контекст"},
    {962, "Не удалось подписать данные CTX и поместить ЭЦП в sig"},
    {963, "Не удалось хэшировать байт данных в контекст ЭЦП"},
    {25538, "Неверный PIN 1"},
};

// Covers both an answer that is not a JSON object and a success code that comes without a text in
// "sig".
const QString kNoSignature = QStringLiteral("Не удалось получить выработанную подпись");

// What collect fills during one transfer. tooLong records that collect itself stopped the
// transfer, which libcurl's result code alone does not tell.
struct Body {
    std::string data;
    bool tooLong = false;
};

// libcurl calls this once per received piece, so the limit applies to the sum and is checked
// before appending. With 1048000 bytes held, a piece of 576 still fits (1048576 is the limit),
// while one of 1000 is refused. A return value other than n makes curl_easy_perform fail.
size_t collect(char* ptr, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    if (body->data.size() + n > TIdCardPostRequestManager::kMaxResponseBytes) {
        body->tooLong = true;
        return 0; // aborts the transfer
    }
    body->data.append(ptr, n);
    return n;
}

} // namespace

TIdCardPostRequestManager::TIdCardPostRequestManager(QString url) : url_(std::move(url)) {}

void TIdCardPostRequestManager::SendRequestAndReceiveResponse(const QString& request, QString& response) {
    // The initialisation is global to the process, so login workers arriving together must wait
    // for a single run of it.
    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // Splits at the first colon only, so later colons stay in the value: "data:a:b" becomes
    // {"data":"a:b"}. A request without a colon becomes a name with an empty value. Building the
    // object through Qt escapes quotes and control characters in the value.
    const qsizetype colon = request.indexOf(u':');
    QJsonObject object;
    object.insert(colon < 0 ? request : request.left(colon), colon < 0 ? QString() : request.mid(colon + 1));
    const std::string json = QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();

    // The deleters release the handle and the header list on each of the throws below.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw soap::TransportError(0, "Не удалось подготовить запрос к службе идентификационной карты");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"), curl_slist_free_all);
    const std::string url = url_.toStdString();
    Body body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, ""); // the service runs on this machine
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps this pointer without copying the text, so json must live until
    // curl_easy_perform returns; the same holds for the header list. Setting the fields also makes
    // the request a POST.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(json.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // Ends the transfer when it stays below 1 byte per second for kStallSeconds (120). There is no
    // limit on the total time, so a slow answer that keeps moving is not cut off, but a long
    // silence before the answer counts as a stall.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // An address with another scheme, such as file, makes the transfer fail instead of being
    // opened.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");

    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_OS_ERRNO, &osErrno);
        // Must come first: an abort by collect reaches this point as a plain write error (code 23)
        // and would otherwise get the general text at the end. The more specific causes are tested
        // before that general text for the same reason.
        if (body.tooLong)
            throw soap::TransportError(0, "Ответ службы идентификационной карты слишком длинный");
        if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)
            throw soap::TransportError(0, soap::kNoConnectionText);
        if (osErrno == ECONNRESET)
            throw soap::TransportError(0, soap::kResetText);
        throw soap::TransportError(0, "Ошибка обмена со службой идентификационной карты (код " + std::to_string(int(rc)) + ")");
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Status 400 passes because its body holds the service's error code. Redirects are not
    // followed by default, so a 302 is thrown here just like a 404 or a 500.
    if ((status < 200 || status > 299) && status != 400)
        throw soap::TransportError(int(status), "(" + std::to_string(status) + ") " + soap::HttpReasonText(int(status)).toStdString());
    // Assigned only after all checks, so the caller's string is unchanged when this method throws.
    response = QString::fromUtf8(body.data.data(), qsizetype(body.data.size()));
}

TIDCardOperation::TIDCardOperation(QString url) : url_(std::move(url)) {}

QString TIDCardOperation::ErrorText(int code) {
    for (const auto& row : kErrors)
        if (row.code == code)
            return QString::fromUtf8(row.text);
    return QStringLiteral("Неизвестная ошибка, код ") + QString::number(code);
}

QString TIDCardOperation::SignStringIdCard(const QString& data) {
    QString answer;
    // The prefix supplies the first colon, so colons inside data are kept as part of the value.
    TIdCardPostRequestManager(url_).SendRequestAndReceiveResponse(QStringLiteral("data:") + data, answer);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &parseError);
    // An empty body fails the parse, and a JSON array or other non-object fails the second test.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw soap::GeneralError(kNoSignature);
    const QJsonObject object = doc.object();

    // Stays -99 when "error" is missing, is neither number nor text, or cannot be read as an
    // integer. That is neither the success code nor in the table, so the user sees the
    // unknown-error text with code -99.
    int code = -99;
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (error.isDouble()) {
        code = error.toInt(-99);
    } else if (error.isString()) {
        // The code may also come as decimal text: " 36864 " gives 36864, while "0x9000" is not
        // decimal and leaves -99.
        bool ok = false;
        const int parsed = error.toString().trimmed().toInt(&ok);
        if (ok)
            code = parsed;
    }
    // The code decides, not the presence of "sig": an answer with a signature but no success code
    // is still an error.
    if (code == kSuccess) {
        const QJsonValue sig = object.value(QStringLiteral("sig"));
        if (!sig.isString())
            throw soap::GeneralError(kNoSignature);
        return sig.toString();
    }
    throw soap::GeneralError(ErrorText(code));
}

} // namespace login
