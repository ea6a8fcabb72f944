// The crypto-service client: framing, request documents, time texts, and the response reader against
// the stand-in service, including hostile answers.
#include "Fixture.h"

#include "data/DayCount.h"
#include "exchange/localsign/CmsVerify.h"
#include "exchange/localsign/LocalCryptoService.h"
#include "login/CryptoServiceClient.h"
#include "login/RequestsCreatorForCS.h"
#include "login/ResponseManager.h"
#include "login/TimeManager.h"
#include "login/WinsockNetworkManager.h"
#include "tests/support/ClosedPort.h"

#include <QDateTime>

#include <pugixml.hpp>


#include <chrono>
#include <thread>

using namespace login;
using localsign::LocalCryptoService;

namespace {

// Exercises the crypto-service client at two levels. The plain tests feed hand-written bytes, XML
// and dates straight into framing, request building, time conversion and response reading. The
// CryptoServiceStandIn tests start a LocalCryptoService holding one trader's key and let the
// client talk to it over loopback, either with real answers or with raw bytes set by answerWith.
// The CA and trader come from the shared fixture::Pki, while the folder and service are new for
// each test, so the recorded requests start empty.
double day(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return vemlo::toDayCount(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

// Expected requests and faked answers are both framed by the client's own Package. A change of
// layout would therefore alter both sides of a comparison at once, and only the framing test below
// pins the actual bytes.
QByteArray frame(unsigned char op, const QByteArray& xml) { return TWinsockNetworkManager::Package(op, xml); }

// Both request documents start with exactly this text. The reader wants it on answers too:
// ErrorTexts shows a well-formed OperationResponse without it being refused.
const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Only NotBefore can be varied. Passing an impossible date such as 2024-13-1 makes the certificate
// unreadable while the XML around it stays well formed, which separates date failures from parsing
// failures.
QByteArray certXml(const char* notBefore = "2024-1-15T8:30:0Z") {
    return QByteArray("<Certificate><CertificateValidity><NotBefore>") + notBefore +
           "</NotBefore><NotAfter>2026-12-31T23:59:59Z</NotAfter></CertificateValidity>"
           "<Subject><a Oid=\"2.5.4.3\">Петров</a><a Oid=\"2.5.4.10\">ОАО Прокат</a></Subject>"
           "<Issuer><a Oid=\"2.5.4.3\">УЦ</a></Issuer>"
           "<Extensions><e Oid=\"2.5.29.14\">AB01</e></Extensions></Certificate>";
}

} // namespace

TEST(CryptoServiceFraming, PackageIsCodeThenLittleEndianLengthThenDocument) {
    // 300 does not fit in one byte, so the byte order shows: 300 = 1 * 256 + 44, giving length
    // bytes 44, 1, 0, 0. With the code byte in front the header takes 5 bytes, hence 305 in all.
    const QByteArray xml(300, 'x');
    const QByteArray p = frame(98, xml);
    ASSERT_EQ(p.size(), 305);
    EXPECT_EQ(quint8(p[0]), 98);
    EXPECT_EQ(quint8(p[1]), 300 & 0xFF);
    EXPECT_EQ(quint8(p[2]), 1);
    EXPECT_EQ(quint8(p[3]), 0);
    EXPECT_EQ(quint8(p[4]), 0);
    EXPECT_EQ(p.mid(5), xml);
}

TEST(CryptoServiceRequests, DocumentsCarryTheParametersInOrder) {
    EXPECT_EQ(TRequestsCreatorForCS::PrivateKeysEnumeration(),
              kDecl + "<OperationRequest Type=\"privateKeysEnumeration\"><KeyUsageMask>0x80</KeyUsageMask>"
                      "<Restrictions>valid</Restrictions><ReturnCertType>xml</ReturnCertType></OperationRequest>");
    // The password holds all three characters that must be escaped in element text. The content
    // argument is already Base64 and goes in unchanged; encoding it is the caller's part.
    EXPECT_EQ(TRequestsCreatorForCS::Sign(QStringLiteral("AB01"), QStringLiteral("п<&>"),
                                          QStringLiteral("2016-3-7T9:5:0Z"), "QUJD"),
              kDecl + "<OperationRequest Type=\"sign\"><CertificateId>AB01</CertificateId>"
                      "<Password>п&lt;&amp;&gt;</Password><SigningTime>2016-3-7T9:5:0Z</SigningTime>"
                      "<Content>QUJD</Content><ReturnCertType>xml</ReturnCertType></OperationRequest>");
}

// Date and time parts are written without leading zeros. Moments before 2000 become the first
// second of 2000, and moments from 2128 on become the last second of 2127. The 23:59:58 case lies
// one second below the upper limit and must come out unchanged, so the clamp may not start early.
TEST(CryptoServiceTime, SigningTimeTextAndClamps) {
    struct Case {
        double when;
        const char* text;
    } cases[] = {
        {day(2016, 3, 7, 9, 5, 0), "2016-3-7T9:5:0Z"},
        {day(2024, 12, 31, 23, 59, 59), "2024-12-31T23:59:59Z"},
        {day(1999, 12, 31, 23, 59, 59), "2000-1-1T0:0:0Z"},
        {0, "2000-1-1T0:0:0Z"},
        {day(2000, 1, 1), "2000-1-1T0:0:0Z"},
        {day(2127, 12, 31, 23, 59, 58), "2127-12-31T23:59:58Z"},
        {day(2128, 1, 1), "2127-12-31T23:59:59Z"},
        {day(2500, 6, 1), "2127-12-31T23:59:59Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTimeManager::FormatSigningTime(c.when), QString::fromLatin1(c.text)) << c.text;
}

// The accepted forms are wider than what FormatSigningTime writes: leading zeros, a space in place
// of T, a missing Z and a date without a time are all read. The order of the parts is not guessed
// from the text but given by the caller.
TEST(CryptoServiceTime, ReadingDateTexts) {
    using O = TTimeManager::DateOrder;
    // Empty text is not an error but gives 0, unlike the malformed texts below, which throw.
    EXPECT_EQ(TTimeManager::ParseDateTime({}, O::YearMonthDay), 0);
    EXPECT_DOUBLE_EQ(TTimeManager::ParseDateTime(QStringLiteral("2016-3-7T9:5:0Z"), O::YearMonthDay),
                     day(2016, 3, 7, 9, 5));
    EXPECT_DOUBLE_EQ(TTimeManager::ParseDateTime(QStringLiteral("2016-03-07 09:05:00"), O::YearMonthDay),
                     day(2016, 3, 7, 9, 5));
    EXPECT_DOUBLE_EQ(TTimeManager::ParseDateTime(QStringLiteral("7-3-2016"), O::DayMonthYear), day(2016, 3, 7));
    // Each text breaks one rule: month 13, 30 February, slashes as separators, a letter for the
    // year, hour 25, a fourth time part, and a missing day. Days are checked against the month,
    // not just against 31.
    for (const char* bad :
         {"2016-13-1", "2016-2-30", "2016/3/7", "x-3-7", "2016-3-7T25:0:0Z", "2016-3-7T1:2:3:4Z", "2016-3"})
        EXPECT_THROW(TTimeManager::ParseDateTime(QString::fromLatin1(bad), O::YearMonthDay), std::runtime_error)
            << bad;
}

TEST(CryptoServiceReader, CertificateFields) {
    // One certificate packs many reader rules together. The attribute name appears as OID, Oid and
    // oid, and the first common name is wrapped in line breaks and tabs that must be trimmed. The
    // element names carrying the attribute do not matter here, since they are just x.
    const QByteArray xml =
        "<Certificate><CertificateValidity><NotBefore>2024-1-15T8:30:0Z</NotBefore>"
        "<NotAfter>2026-12-31T23:59:59Z</NotAfter></CertificateValidity>"
        "<Subject><x OID=\"2.5.4.3\">\n\tПетров П.П.\t\n</x><x Oid=\"2.5.4.10\">ОАО Прокат</x>"
        "<x Oid=\"1.3.6.1.4.1.12156.2.2.5\">Район</x><x oid=\"2.5.4.41\">Петров</x></Subject>"
        "<Issuer><x Oid=\"2.5.4.3\">УЦ</x><x Oid=\"1.2.840.113549.1.9.1\">ca@example.by</x></Issuer>"
        "<Extensions><x Oid=\"2.5.29.14\">AB01</x><x Oid=\"2.5.29.35\">CD02</x>"
        "<x Oid=\"1.2.112.1.2.1.1.1.1.1\">MP1234567</x>"
        "<x Oid=\"1.2.112.1.2.1.1.1.1.2\">190000001</x>"
        "<LegalStatus><PrivatePerson Description=\"Физлицо\"/><SmallUndertaker Description=\"ИП\"/></LegalStatus>"
        "<VESK-TradePermissions><VESK-VisitorPermission/></VESK-TradePermissions>"
        "<x Oid=\"1.3.6.1.4.1.12156.2.2.2.1\">Доверенность</x>"
        "<contact-Procuration><x Oid=\"1.3.6.1.4.1.12156.2.2.2.2\">17</x>"
        "<x Oid=\"1.3.6.1.4.1.12156.2.2.2.3\">5-2-2024</x></contact-Procuration>"
        "<Procuration><PrivilegesStartTime>2024-2-6</PrivilegesStartTime>"
        "<ProcurationIssueDate>2000-1-1</ProcurationIssueDate></Procuration>"
        "</Extensions><SubjectPublicKeyInfo><PublicKey></PublicKey><SignPublicKey>0403</SignPublicKey>"
        "</SubjectPublicKeyInfo></Certificate>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.constData(), size_t(xml.size())));
    // ReadCertificate takes the Certificate element itself, not a whole answer, so this document
    // needs neither a declaration nor an OperationResponse around it.
    const TCertificateInfo c = TResponseManager::ReadCertificate(doc.first_child());
    EXPECT_EQ(c.SubjectCommonName, QStringLiteral("Петров П.П."));
    EXPECT_EQ(c.SubjectOrganizationName, QStringLiteral("ОАО Прокат"));
    EXPECT_EQ(c.SubjectDistrict, QStringLiteral("Район"));
    EXPECT_EQ(c.SubjectSubjectName, QStringLiteral("Петров"));
    EXPECT_EQ(c.IssuerMail, QStringLiteral("ca@example.by"));
    EXPECT_EQ(c.IDCertificate, QStringLiteral("AB01"));
    EXPECT_EQ(c.Keyldentifier, QStringLiteral("AB01"));
    EXPECT_EQ(c.IssuerKeyldentifier, QStringLiteral("CD02"));
    EXPECT_EQ(c.PassportSerial, QStringLiteral("MP1234567"));
    EXPECT_EQ(c.UNP, QStringLiteral("190000001")); // only under the last of its OIDs
    // LegalStatus has two children here, and the description expected is that of PrivatePerson,
    // which comes first.
    EXPECT_EQ(c.IncorporationForm, QStringLiteral("Физлицо"));
    // The permission element is empty, so its mere presence sets the flag.
    EXPECT_TRUE(c.IsCanBeVisitor);
    EXPECT_EQ(c.SubjectCredentialDocum, QStringLiteral("Доверенность"));
    // The number and date sit one level deeper, inside contact-Procuration, while the document
    // name stands directly under Extensions. Both depths must be found.
    EXPECT_EQ(c.SubjectCredentialNum, QStringLiteral("17"));
    EXPECT_DOUBLE_EQ(c.SubjectCredentialDate, day(2024, 2, 5));      // day-month-year under the OID
    EXPECT_DOUBLE_EQ(c.SubjectCredentialDateBegin, day(2024, 2, 6)); // year-month-day in Procuration
    // The document has no end time, so the field stays 0. ProcurationIssueDate is present with
    // 2000-1-1, yet it must show up neither here nor in SubjectCredentialDate, which keeps the
    // date given under the OID.
    EXPECT_EQ(c.SubjectCredentialDateEnd, 0);
    // PublicKey is present but empty, and the value comes from SignPublicKey.
    EXPECT_EQ(c.PublicKey, QStringLiteral("0403"));
    EXPECT_DOUBLE_EQ(c.ValidFrom, day(2024, 1, 15, 8, 30));
    // The display name shows the validity as day.month.year with leading zeros and drops the time:
    // 2024-1-15T8:30:0Z becomes 15.01.2024.
    EXPECT_EQ(c.CertSubjectName(),
              QStringLiteral("Петров П.П. (ОАО Прокат) на период с 15.01.2024 по 31.12.2026 УЦ"));
}

TEST(CryptoServiceReader, ValidAmountBoundsTheCertificatesRead) {
    // Three certificates are sent but ValidAmount says 2, so the third must be left out. The
    // whitespace and the XML comment between them must not use up the count.
    const QByteArray xml = kDecl + "<OperationResponse Type=\"privateKeysEnumeration\">\n\t"
                                   "<Certificates ValidAmount=\"2\">\n  " +
                           certXml() + "\n  <!-- x -->" + certXml() + "\n" + certXml() +
                           "</Certificates></OperationResponse>";
    std::vector<TCertificateInfo> list;
    QString error;
    ASSERT_TRUE(TResponseManager::ReadCertificateList(xml.toStdString(), list, error)) << error.toStdString();
    EXPECT_EQ(list.size(), 2u);
}

// Every failure of the reader and the text it gives, from a whole answer document.
TEST(CryptoServiceReader, ErrorTexts) {
    // Left unclosed on purpose: each case that uses it adds its own content and the closing tag.
    const QByteArray okList = kDecl + "<OperationResponse Type=\"privateKeysEnumeration\">";
    // The sign flag picks the reader, because the same bad input can give a different text in
    // each. Texts are compared whole, including trailing spaces and missing ones, so any rewording
    // in the reader has to be repeated here.
    struct Case {
        bool sign;
        QByteArray xml;
        const char* text;
    } cases[] = {
        {false, "<<<", "Ошибка при получении списка сертификатов из xml-буфера. "},
        {true, "<<<", "Ошибка при получении подписи и информации о сертификате из xml-буфера"},
        {false, kDecl + "<!DOCTYPE r [<!ENTITY e \"x\">]><OperationResponse Type=\"x\"/>",
         "Ошибка при получении списка сертификатов из xml-буфера. "},
        {false, kDecl + "<OperationResponse Type=\"x\"><Certificates ValidAmount=\"0\"/>\xff</OperationResponse>",
         "Ошибка при получении списка сертификатов из xml-буфера. "},
        {false, kDecl, "НЕ удалось получить корневой элемент из xml: "},
        {true, kDecl, "НЕ удалось получить корневой элемент "},
        {true, "<OperationResponse Type=\"sign\"/>", "НЕ удалось получить корневой элемент из xml: "},
        {false, "<OperationResponse Type=\"privateKeysEnumeration\"/>", "НЕ удалось получить корневой элемент из xml: "},
        {false, kDecl + "<Answer Type=\"x\"/>", "НЕ удалось найти тэг: OperationResponse"},
        {true, kDecl + "<OperationResponse/>", "НЕ удалось определить тип ответа от CryptoService"},
        {false, kDecl + "<OperationResponse Type=\"errorReport\"><E>\n\tКлюч не найден\n</E></OperationResponse>",
         "Ключ не найден"},
        {true, kDecl + "<OperationResponse Type=\"errorReport\"><E/></OperationResponse>",
         "НЕ удалось прочесть ошибку от CryptoService"},
        {false, okList + "</OperationResponse>", "НЕ удалось найти тэг: Certificates"},
        {false, okList + "<Certificates/></OperationResponse>",
         "НЕ удалось найти aтрибут: ValidAmountв тэге: Certificates"},
        {false, okList + "<Certificates ValidAmount=\"1\">" + certXml("2024-13-1") + "</Certificates></OperationResponse>",
         "Ошибка при заполнении списка сертификатов"},
        {true, kDecl + "<OperationResponse Type=\"sign\"><Signature>AAA=</Signature></OperationResponse>",
         "НЕ удалось найти тэг: Certificate"},
        {true, kDecl + "<OperationResponse Type=\"sign\">" + certXml() + "<Signature></Signature></OperationResponse>",
         "НЕ удалось извлечь подпись из ответа CryptoService "},
    };
    // The cases follow the reader's path inwards: parsing, root element, tag name, Type, the error
    // report, then the content of each answer kind. A DOCTYPE and an invalid UTF-8 byte are
    // refused with the same text as broken XML. For an errorReport the service's own words become
    // the error, trimmed of whitespace.
    for (const Case& c : cases) {
        QString error;
        bool ok;
        if (c.sign) {
            TCertificateInfo cert;
            QByteArray sig;
            ok = TResponseManager::ReadSignResponse(c.xml.toStdString(), cert, sig, error);
            // Must hold even when the answer carries a Signature: the case without a Certificate
            // contains AAA=, and none of it may reach the caller.
            EXPECT_TRUE(sig.isEmpty());
        } else {
            std::vector<TCertificateInfo> list;
            ok = TResponseManager::ReadCertificateList(c.xml.toStdString(), list, error);
            // The certificate dated 2024-13-1 is announced and present, yet a failed read must not
            // leave a half-filled entry in the list.
            EXPECT_TRUE(list.empty());
        }
        EXPECT_FALSE(ok) << c.xml.toStdString();
        EXPECT_EQ(error, QString::fromUtf8(c.text)) << c.xml.toStdString();
    }
}

class CryptoServiceStandIn : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use service
    // and id without checking them.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto& pki = fixture::Pki::instance();
        const QString p12 = fixture::path(dir, "ivanov.p12");
        ASSERT_TRUE(localsign::writePkcs12(p12, pki.ivanov, "секрет 1", {false, QString()}));
        // The entry names the key file but does not carry its password. Signing therefore depends
        // on the password the client sends, which the two password tests rely on.
        service = std::make_unique<LocalCryptoService>(std::vector<LocalCryptoService::Entry>{{p12, {}}});
        ASSERT_TRUE(service->start()) << service->loadError().toStdString();
        // The subject key identifier is the name under which client and service refer to the key,
        // and the listing must return the same text as IDCertificate.
        id = QString::fromLatin1(localsign::subjectKeyId(pki.ivanov.cert.get()));
    }
    // One value serves as both the send and the receive time-out. The port is asked from the
    // running service, so this works only after SetUp.
    TCryptoOperation client(int timeoutSec = 5) {
        return TCryptoOperation(QStringLiteral("127.0.0.1"), timeoutSec, timeoutSec, service->port());
    }
    // The next answers are these bytes as they stand.
    void answerWith(QByteArray raw) {
        // The bytes are captured by copy because the responder outlives this call. They replace
        // the whole package, header included, so a test must frame them itself or leave the frame
        // broken on purpose. An empty array is still wrapped as an answer, which means sending
        // nothing.
        service->setRawResponder([raw](const LocalCryptoService::Request&) { return std::optional<QByteArray>(raw); });
    }

    QTemporaryDir dir;
    QString id;
    std::unique_ptr<LocalCryptoService> service;
};

TEST_F(CryptoServiceStandIn, ListsTheCertificatesOfItsKeys) {
    std::vector<TCertificateInfo> list;
    QString error;
    ASSERT_TRUE(CSGetCertificateList(list, error, QStringLiteral("127.0.0.1"), 5, 5, service->port()))
        << error.toStdString();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].SubjectCommonName, QStringLiteral("Иванов Иван"));
    EXPECT_EQ(list[0].SubjectOrganizationName, QStringLiteral("ООО Металл"));
    EXPECT_EQ(list[0].IssuerCommonName, QStringLiteral("Тестовый УЦ"));
    EXPECT_EQ(list[0].IDCertificate, id);
    EXPECT_GT(list[0].ValidTo, list[0].ValidFrom);
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Code 97 marks the listing request. Comparing the raw package also proves that nothing
    // precedes or follows the one expected document.
    EXPECT_EQ(requests[0].raw, frame(97, TRequestsCreatorForCS::PrivateKeysEnumeration()));
}

TEST_F(CryptoServiceStandIn, SignsWithTheTypedPasswordAndTheGivenTime) {
    const QByteArray content = "temporary-key-1234";
    // A fixed moment, so that the same time can be looked for both in the request text and inside
    // the signature.
    const double when = day(2025, 4, 3, 10, 20, 30);
    TCertificateInfo signer;
    QByteArray signature;
    QString error;
    ASSERT_TRUE(CSSignStream(id, QStringLiteral("секрет 1"), content, 5, 5, service->port(),
                             QStringLiteral("127.0.0.1"), error, signer, signature, when))
        << error.toStdString();
    EXPECT_EQ(signer.SubjectCommonName, QStringLiteral("Иванов Иван"));
    // The signature comes as the service's Base64 text.
    auto& pki = fixture::Pki::instance();
    // The CMS is detached, so the original content has to be supplied for the check. It must match
    // the raw bytes, not the Base64 form in which they travelled.
    const auto result = localsign::verifyDetachedCms(QByteArray::fromBase64(signature), content, pki.caPem(),
                                                     localsign::certificatePem(pki.ivanov.cert.get()));
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.signingTime, QDateTime(QDate(2025, 4, 3), QTime(10, 20, 30), Qt::UTC));
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Code 98 marks the signing request. The client got raw content and a day count, and turned
    // them into Base64 and the unpadded text 2025-4-3T10:20:30Z.
    EXPECT_EQ(requests[0].raw, frame(98, TRequestsCreatorForCS::Sign(id, QStringLiteral("секрет 1"),
                                                                    QStringLiteral("2025-4-3T10:20:30Z"),
                                                                    content.toBase64())));
}

TEST_F(CryptoServiceStandIn, WrongPasswordGivesTheServiceReport) {
    TCertificateInfo signer;
    QByteArray signature;
    QString error;
    // The key file was written with another password, so the exchange itself works and the refusal
    // arrives as the error text. The signature must stay empty.
    EXPECT_FALSE(client().SignStream(id, QStringLiteral("не тот"), error, signer, signature, "data", day(2025, 1, 1)));
    EXPECT_EQ(error, QStringLiteral("Неверный пароль доступа к личному ключу"));
    EXPECT_TRUE(signature.isEmpty());
}

TEST_F(CryptoServiceStandIn, EmptyContentIsNotSent) {
    TCertificateInfo signer;
    QByteArray signature;
    QString error;
    // Empty content is refused before any exchange, which the empty request list below confirms.
    EXPECT_FALSE(client().SignStream(id, {}, error, signer, signature, {}, day(2025, 1, 1)));
    EXPECT_EQ(error, QStringLiteral("Ошибка при считывании потока"));
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(CryptoServiceStandIn, AnswerInManySegmentsIsReadWhole) {
    // Seven bytes hold the 5-byte header and just two bytes of the document. The client has to
    // keep reading until the announced length is complete instead of taking one read for the whole
    // answer.
    service->setChunkSize(7);
    std::vector<TCertificateInfo> list;
    QString error;
    ASSERT_TRUE(client().GetCertificateList(list, error)) << error.toStdString();
    EXPECT_EQ(list.size(), 1u);
}

// Broken and hostile packages: each is a failed exchange with its text, within the time-out.
TEST_F(CryptoServiceStandIn, TransportFailures) {
    const QByteArray report =
        kDecl + "<OperationResponse Type=\"errorReport\"><Error>Носитель не вставлен</Error></OperationResponse>";
    const QString received = QStringLiteral("НЕ удалось получить пакет от CryptoServise");
    // Code 96 is accepted as an error report although 97 was asked, but 98 is refused even with a
    // readable report inside. The cut at 20 bytes leaves the header and 15 document bytes. The
    // last two lengths are 4294967295 and, from bytes 1, 0, 0, 1, 16777217, one more than 16 MiB.
    // The literals with zero bytes need their explicit size, or they would end at the first zero.
    struct Case {
        const char* what;
        QByteArray raw;
        QString text;
    } cases[] = {
        {"error report with code 96", frame(96, report), QStringLiteral("Носитель не вставлен")},
        {"wrong code", frame(98, report), received},
        {"length 0", frame(97, {}), received},
        {"nothing at all", QByteArray(), received},
        {"short header", QByteArray("\x61\x10", 2), received},
        {"short document", frame(97, report).left(20), received},
        {"huge length", QByteArray("\x61\xff\xff\xff\xff", 5) + "abc", received},
        {"over the cap", QByteArray("\x61\x01\x00\x00\x01", 5) + "abc", received},
        {"not xml", frame(97, "not xml at all"), QStringLiteral("НЕ удалось получить корневой элемент из xml: ")},
    };
    // A new client is made for each case, so a failed exchange cannot affect the next. Only the
    // first and last cases get past the transport; their texts come from the report and from the
    // response reader.
    for (const Case& c : cases) {
        answerWith(c.raw);
        std::vector<TCertificateInfo> list;
        QString error;
        EXPECT_FALSE(client().GetCertificateList(list, error)) << c.what;
        EXPECT_EQ(error, c.text) << c.what;
    }
}

TEST_F(CryptoServiceStandIn, BadValidAmountIsAnUnexpectedFailure) {
    // The attribute exists but is not a number. That differs from a missing attribute, which has
    // its own text in ErrorTexts, and it ends in the general failure text of the operation.
    answerWith(frame(97, kDecl + "<OperationResponse Type=\"privateKeysEnumeration\">"
                                 "<Certificates ValidAmount=\"много\"/></OperationResponse>"));
    std::vector<TCertificateInfo> list;
    QString error;
    EXPECT_FALSE(client().GetCertificateList(list, error));
    EXPECT_EQ(error, QStringLiteral("Ошибка при выполнении криптооперации"));
}

TEST_F(CryptoServiceStandIn, MalformedDateInASignAnswerIsASigningFailure) {
    // 31 February makes the certificate unreadable although the frame, the XML and the Signature
    // are in order. The signature must not be handed over without its signer.
    answerWith(frame(98, kDecl + "<OperationResponse Type=\"sign\">" + certXml("2024-2-31") +
                             "<Signature>AAAA</Signature></OperationResponse>"));
    TCertificateInfo signer;
    QByteArray signature;
    QString error;
    EXPECT_FALSE(client().SignStream(id, {}, error, signer, signature, "data", day(2025, 1, 1)));
    EXPECT_EQ(error, QStringLiteral("Ошибка подписи. "));
    EXPECT_TRUE(signature.isEmpty());
}

TEST_F(CryptoServiceStandIn, SilentPeerTimesOut) {
    // Answers nothing and keeps the connection open longer than the client's receive time-out.
    service->setRawResponder([](const LocalCryptoService::Request&) {
        // 1500 ms is half a second more than the 1 s given to the client below. Shortening the
        // sleep or using the default of 5 s would let the empty answer arrive before the time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return std::optional<QByteArray>(QByteArray());
    });
    std::vector<TCertificateInfo> list;
    QString error;
    EXPECT_FALSE(client(1).GetCertificateList(list, error));
    EXPECT_EQ(error, QStringLiteral("НЕ удалось получить пакет от CryptoServise"));
}

TEST(CryptoServiceConnection, NoServiceOrBadAddress) {
    const int port = testing_support::closedLoopbackPort();
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("not-an-address")}) {
        std::vector<TCertificateInfo> list;
        QString error;
        EXPECT_FALSE(CSGetCertificateList(list, error, host, 2, 2, port));
        EXPECT_EQ(error, QStringLiteral("Winsock НЕ удалось установить связь с CryptoServise"));
    }
}
