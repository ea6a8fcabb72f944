// The identity-card client against its stand-in service: the JSON request, the signature, and the
// result codes with their texts.
#include "Fixture.h"

#include "exchange/localsign/CmsVerify.h"
#include "exchange/localsign/IdCardService.h"
#include "login/IDCardClient.h"
#include "soap/Errors.h"
#include "soap/TransportErrorText.h"
#include "tests/support/ClosedPort.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace login;

namespace {

// Drives TIDCardOperation over HTTP against a loopback IdCardService and checks the posted JSON,
// the returned signature and the errors. A refusal in the answer is read as the message of a
// soap::GeneralError, while HTTP and connection failures are expected as soap::TransportError. The
// card certificate is made once for the suite, but each test gets a new service, so recorded
// requests and preset answers do not carry over. Tests preset an answer with setErrorCode or
// setRawAnswer, then call the client. The last test concerns the service's own shutdown.
class IdCardStandIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& pki = fixture::Pki::instance();
        // Issued by the shared CA, so a signature made with the card can be checked against
        // caPem(). It lives on the heap to be created once the suite runs and deleted when it
        // ends, not during static initialization and destruction.
        card = new localsign::Identity(localsign::makeCertificate(pki.ca, {QStringLiteral("Иванов (ID-карта)"), {}}));
    }
    static void TearDownTestSuite() {
        delete card;
        card = nullptr;
    }
    void SetUp() override {
        service = std::make_unique<localsign::IdCardService>(localsign::certificatePem(card->cert.get()),
                                                             localsign::keyPem(card->key.get()));
        ASSERT_TRUE(service->start());
    }
    // Turns the thrown error into text so that tables of cases can compare it. A call that
    // succeeds gives a marker equal to none of the expected texts, and an exception of another
    // type leaves the method and fails the test.
    QString errorOf(const QString& data = QStringLiteral("QUJD")) {
        try {
            TIDCardOperation(service->url()).SignStringIdCard(data);
        } catch (const soap::GeneralError& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    static localsign::Identity* card;
    std::unique_ptr<localsign::IdCardService> service;
};
localsign::Identity* IdCardStandIn::card = nullptr;

} // namespace

TEST_F(IdCardStandIn, SignsTheBase64DataAndPostsJson) {
    // The key has non-ASCII bytes, but its Base64 form is plain ASCII, so the Latin-1 conversion
    // loses nothing.
    const QByteArray key = "temp-key-ключ";
    const QString sig = TIDCardOperation(service->url()).SignStringIdCard(QString::fromLatin1(key.toBase64()));
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].contentType, "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].body, "{\"data\":\"" + key.toBase64() + "\"}");
    // The signature must cover the decoded key, not the Base64 text that was posted.
    const auto result = localsign::verifyDetachedCms(QByteArray::fromBase64(sig.toLatin1()), key,
                                                     fixture::Pki::instance().caPem(),
                                                     localsign::certificatePem(card->cert.get()));
    EXPECT_TRUE(result.ok) << result.error.toStdString();
}

TEST_F(IdCardStandIn, ResultCodesGiveTheirTexts) {
    // Several codes share one text, such as 208 and 939, or 919 and 926. Code 927 lies right after
    // such a pair but has its own text, and codes without a text, 0 included, are shown as
    // numbers. Status 400 still has its code read, unlike status 500 further down.
    struct Case {
        int code;
        int status;
        const char* text;
    } cases[] = {
        {1, 400, "Нет карты"},
        {-1, 400, "Неверный PIN 2"},
        {100, 200, "Не удалось инициализировать TLS-соединение"},
        {208, 400, "Не удалось собрать сведения о cms-структуре"},
        {939, 400, "Не удалось собрать сведения о cms-структуре"},
        {919, 400, "Не удалось загрузить CRL"},
        {926, 400, "Не удалось загрузить CRL"},
        {940, 400, "Не удалось найти роль в СОК"},
        {943, 400, "Не удалось найти роль в СОК"},
        {931, 400, "Некорректный пароль"},
        {963, 400, "Не удалось хэшировать байт данных в контекст ЭЦП"},
        {25538, 400, "Неверный PIN 1"},
        {927, 400, "Отменено подтверждение отсутствия роли в СОК"},
        {0, 400, "Неизвестная ошибка, код 0"},
        {920000, 400, "Неизвестная ошибка, код 920000"},
    };
    for (const Case& c : cases) {
        service->setErrorCode(c.code, c.status);
        EXPECT_EQ(errorOf(), QString::fromUtf8(c.text)) << c.code;
    }
}

TEST_F(IdCardStandIn, AnswersThatAreNotASignature) {
    // A missing or empty code counts as -99. The code may be a number or a string, as "1" shows.
    // 36864 means success, so a missing sig or one that is not a string gives the signature text,
    // and so does a body that is not a JSON object.
    struct Case {
        int status;
        QByteArray body;
        const char* text;
    } cases[] = {
        {400, "{}", "Неизвестная ошибка, код -99"},
        {200, "{\"error\":\"\"}", "Неизвестная ошибка, код -99"},
        {200, "{\"error\":\"1\"}", "Нет карты"},
        {200, "{\"error\":36864}", "Не удалось получить выработанную подпись"},
        {200, "{\"error\":\"36864\",\"sig\":7}", "Не удалось получить выработанную подпись"},
        {200, "<html>", "Не удалось получить выработанную подпись"},
        {200, "[36864]", "Не удалось получить выработанную подпись"},
        {200, "", "Не удалось получить выработанную подпись"},
    };
    for (const Case& c : cases) {
        service->setRawAnswer(c.status, c.body);
        EXPECT_EQ(errorOf(), QString::fromUtf8(c.text)) << c.body.toStdString();
    }
}

TEST_F(IdCardStandIn, SuccessReturnsTheSigTextUnchanged) {
    // The sig value is not valid Base64 and has two spaces in a row. It must come back as it is,
    // so the client neither decodes nor tidies it.
    service->setRawAnswer(200, "{\"error\":\"36864\",\"sig\":\"MIIB+/=  text as is\"}");
    EXPECT_EQ(TIDCardOperation(service->url()).SignStringIdCard(QStringLiteral("QUJD")),
              QStringLiteral("MIIB+/=  text as is"));
}

TEST_F(IdCardStandIn, HttpFailureIsATransportErrorWithItsStatus) {
    // The body carries code 1, which would otherwise read as a missing card. With status 500 the
    // status decides and the code is not translated.
    service->setRawAnswer(500, "{\"error\":1}");
    try {
        TIDCardOperation(service->url()).SignStringIdCard(QStringLiteral("QUJD"));
        FAIL() << "no error";
    } catch (const soap::TransportError& e) {
        EXPECT_EQ(e.status(), 500);
    }
}

TEST_F(IdCardStandIn, OverlongAnswerIsRefused) {
    // Ten bytes over the client's own limit, taken from its constant so that the test follows a
    // change of the limit.
    service->setRawAnswer(200, QByteArray(int(TIdCardPostRequestManager::kMaxResponseBytes) + 10, ' '));
    EXPECT_THROW(TIDCardOperation(service->url()).SignStringIdCard(QStringLiteral("QUJD")), soap::TransportError);
}

TEST(IdCardClient, NoServiceIsAConnectionFailure) {
    const int port = testing_support::closedLoopbackPort();
    try {
        TIDCardOperation(QStringLiteral("http://127.0.0.1:%1/sign_kta_cms").arg(port)).SignStringIdCard(QStringLiteral("QUJD"));
        FAIL() << "no error";
    } catch (const soap::TransportError& e) {
        // Status 0 tells that no HTTP answer arrived at all, as opposed to the 500 above.
        EXPECT_EQ(e.status(), 0);
        EXPECT_EQ(e.message(), QString::fromUtf8(soap::kNoConnectionText));
    }
}

TEST(IdCardClient, RequestTextSplitsAtTheFirstColon) {
    // The member value keeps any later colons.
    localsign::Identity card = localsign::makeCertificate(fixture::Pki::instance().ca, {QStringLiteral("Карта"), {}});
    localsign::IdCardService service(localsign::certificatePem(card.cert.get()), localsign::keyPem(card.key.get()));
    ASSERT_TRUE(service.start());
    service.setRawAnswer(200, "{\"error\":1}");
    QString answer;
    // The text before the first colon becomes the member name and the rest its value, so
    // data:a:b"c gives data with the value a:b"c. At this level the answer is returned as text,
    // and its error code is not interpreted.
    TIdCardPostRequestManager(service.url()).SendRequestAndReceiveResponse(QStringLiteral("data:a:b\"c"), answer);
    EXPECT_EQ(answer, QStringLiteral("{\"error\":1}"));
    ASSERT_EQ(service.requests().size(), 1u);
    // The body is parsed rather than compared as bytes, because the quote in the value has to be
    // escaped and only the decoded value matters.
    const QJsonObject sent = QJsonDocument::fromJson(service.requests()[0].body).object();
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.value(QStringLiteral("data")).toString(), QStringLiteral("a:b\"c"));
}

// A service stopped the moment it has started must still end (a stop before the accept loop began
// used to be lost, leaving stop() waiting for ever).
TEST(IdCardService, StopRightAfterStartEnds) {
    auto& pki = fixture::Pki::instance();
    const localsign::Identity card = localsign::makeCertificate(pki.ca, {QStringLiteral("Карта"), {}});
    const QByteArray certPem = localsign::certificatePem(card.cert.get());
    const QByteArray keyPem = localsign::keyPem(card.key.get());
    // Shared with the thread, since the thread may outlive this test if a stop hangs. The PEM data
    // is copied into it for the same reason.
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    // Detached, because joining a thread that hangs would block the test program instead of
    // reporting a failure.
    std::thread([certPem, keyPem, ended] {
        for (int i = 0; i < 200; ++i) {
            // Each round destroys the service right after start(), which is the moment being
            // tested. The outcome depends on thread timing, so it is repeated 200 times.
            localsign::IdCardService service(certPem, keyPem);
            if (!service.start()) break;
        }
        ended->set_value();
    }).detach();
    // The 20 seconds cover all the rounds together, not one stop.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop() did not end";
}
