// The login component against the stand-in exchange and the trader's local signing services: the dialog's
// rules, and each login method with its refusals.
#include "LoginWorld.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/WhenShown.h"

#include "exchange/ExchangeControl.h"
#include "interfaces/LoginIntf.h"
#include "login/ClientLogin.h"
#include "login/KeyPasswordForm.h"
#include "login/PasswordHash.h"
#include "login/SignCore.h"
#include "login/TimeManager.h"
#include "server/BrovServerIntf.h"
#include "soap/Dispatcher.h"
#include "soap/Errors.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace loginworld;
using login::TfmClientLogin;
using testing_support::ModalBoxes;

namespace {

// Initialising this constant registers the environment before main runs, so the shared World is
// set up ahead of the first test. GoogleTest owns the object and deletes it.
const auto* const worldEnv = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

// Widgets are found by object name, so a widget renamed in the dialog shows up here, with the
// missing name in the failure.
template <class W>
W* child(QWidget* d, const char* name) {
    W* w = d->findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QComboBox* certificates(QWidget* d) { return child<QComboBox>(d, "ComboBoxLoginByEDSCertificateID"); }
QLineEdit* certPassword(QWidget* d) { return child<QLineEdit>(d, "EditLoginByEDSCertificatePassword"); }
QLineEdit* userName(QWidget* d) { return child<QLineEdit>(d, "EditLoginByPasswordUserName"); }
QLineEdit* userPassword(QWidget* d) { return child<QLineEdit>(d, "EditLoginByPasswordUserPassword"); }
QPushButton* loginButton(QWidget* d) { return child<QPushButton>(d, "ButtonLogin"); }

// The dialog has looked for its certificates (first activation done).
void waitForCertificates(TfmClientLogin* d) {
    // Two things must be true: a mode has been chosen and the list no longer shows its waiting
    // entry. A time-out ends only this helper; the calling test goes on with the failure recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return d->LoginMode() != login::lmUndefined && certificates(d)->currentText() != TfmClientLogin::kWaitItem;
    }, 15000)) << "mode " << d->LoginMode() << ", list " << certificates(d)->currentText().toStdString();
}

// This tells two containers apart by their text. For the crypto service type it returns the entry
// that contains the surname, for any other type the first entry without it, and -1 if there is
// none. It works as long as only the service's certificate carries that surname.
int indexOfProvider(const TfmClientLogin* d, int providerType, QComboBox* list) {
    Q_UNUSED(d);
    for (int i = 0; i < list->count(); ++i)
        if ((providerType == login::kCryptoServiceProviderType) == list->itemText(i).contains(QStringLiteral("Петров")))
            return i;
    return -1;
}

// This has to run before Execute, which refuses to open without an address or a software id. The
// dialog gets the base address of the login service; the test that calls the service directly uses
// its full endpoint.
void configure(login::TClientLogin& c, const login::TLocalSigningSettings& signing) {
    c.Caption = QStringLiteral("Vemlodesk 1.0.0.1 - Учебная торговая система");
    c.SoftwareID = QString::fromLatin1(exchange::kTerminalSoftwareId);
    c.LoginURL = QString::fromStdString(World::instance().ex->loginBase());
    c.LocalSigning = signing;
}

// Runs Execute while drive works the dialog; the boxes are answered with OK.
bool execute(login::TClientLogin& c, std::function<void(TfmClientLogin*)> drive) {
    // A failed check leaves the dialog to its own devices: close it so the test ends.
    testing_support::WhenShown<TfmClientLogin> driver([drive = std::move(drive)](TfmClientLogin* d) {
        // An ASSERT that fails in here only leaves the drive function, so the dialog may still be
        // open afterwards. The lines below deal with that.
        drive(d);
        // Every drive ends with the dialog closed (by itself or by the drive); one left open is a failure.
        if (d->isVisible() && !::testing::Test::HasFailure()) {
            // Closing can take time after a click on the login button, so the driver waits for it.
            // The wait is skipped if a check has already failed, because then the dialog may have
            // no reason to close.
            EXPECT_TRUE(QTest::qWaitFor([d] { return !d->isVisible(); }, 20000)) << "the dialog stayed open";
        }
        // Without this, Execute would not return and the whole run would hang on one failed test.
        if (d->isVisible()) d->reject();
    });
    // Execute returns only once the dialog is closed, so the driver has to be armed before this
    // call.
    return c.Execute();
}

// The trading server takes the session key: Get_Sessions with the login's header succeeds.
// The operations of the login service called since the log was last cleared, in order.
std::vector<std::string> loginCalls() {
    std::vector<std::string> out;
    // The server records calls of its other interfaces too. The filter keeps a check through the
    // trading service out of the expected list.
    for (const auto& call : World::instance().ex->control().calls())
        if (call.interface == "ILogin") out.push_back(call.operation);
    return out;
}

// A key in the login result proves little by itself. The trading server checks trader, firm and
// key together, so all three are taken from the login and sent there.
void expectTradingServerAccepts(const login::TClientLogin& c) {
    soap::HttpOptions o;
    o.url = World::instance().ex->tradingEndpoint();
    IBrovServer server(o);
    TTraderHeader h;
    h.ID_Trader = c.TraderID();
    h.ID_Firm = c.FirmID();
    h.Role = c.Role();
    h.SessionKey = c.SessionKey().toStdString();
    // The header names no exchange session: Get_Sessions is the call that lists them, and it has
    // to work before one is chosen.
    server.setHeader(h);
    int code = -1;
    std::string msg, text;
    server.Get_Sessions(12, code, msg, text);
    EXPECT_EQ(code, 0) << msg;
    EXPECT_FALSE(text.empty());
}

} // namespace

// The hash must match the server's byte for byte, so trimming, code page and letter case are all
// fixed here. The empty password also has a valid hash, which is why the dialog has to refuse
// blanks itself.
TEST(PasswordHash, IsMd5OfTheTrimmedWindows1251PasswordInUpperCaseHex) {
    const struct { QString password; const char* hash; } cases[] = {
        {QStringLiteral(""), "D41D8CD98F00B204E9800998ECF8427E"},
        {QStringLiteral("  abc \t"), "90DAD17FCFF9DC007EECF3757E79146E"},
        // "пароль" in Windows-1251 is EF E0 F0 EE EB FC
        {QStringLiteral("пароль"), "749789E4982B0C563F6729AAC100A614"},
    };
    for (const auto& c : cases) EXPECT_EQ(login::PasswordHash(c.password), QLatin1String(c.hash)) << c.password.toStdString();
    // The letters differ from their UTF-8 form, so each must come out as exactly one byte.
    EXPECT_EQ(login::ToAnsiCodePage(QStringLiteral("Ёё№€")), QByteArray("\xA8\xB8\xB9\x88"));
    // The emoji takes two UTF-16 units in a QString, yet it must give a single question mark and
    // not two.
    EXPECT_EQ(login::ToAnsiCodePage(QStringLiteral("a😀")), QByteArray("a?"));
}

TEST(LoginErrors, HttpFailuresShowTheirStatusAndTextOthersTheirMessage) {
    // Status 0 means there was no HTTP answer, but that alone does not fix the text: a failed
    // connect is translated, while a reset keeps its own message. The two cases of status 0 guard
    // that difference.
    const struct { const char* name; std::function<void()> raise; const char* text; int code; } cases[] = {
        {"401", [] { throw soap::TransportError(401, "HTTP 401"); }, "Не авторизован", 401},
        {"407", [] { throw soap::TransportError(407, "HTTP 407"); }, "Необходима авторизация прокси", 407},
        {"no connection", [] { throw soap::TransportError(0, "A connection with the server could not be established"); },
         "Невозможно установить соединение с сервером", 0},
        {"reset connection", [] { throw soap::TransportError(0, "The connection with the server was reset"); },
         "The connection with the server was reset", 0},
        {"fault", [] { throw soap::RemoteError("SOAP-ENV:Client", "Неверное имя пользователя или пароль"); },
         "Неверное имя пользователя или пароль", 0},
        {"other", [] { throw soap::GeneralError(QStringLiteral("Нет данных для подписи")); }, "Нет данных для подписи", 0},
    };
    for (const auto& k : cases) {
        try {
            k.raise();
            // A case that throws nothing would otherwise pass without a single check.
            FAIL() << k.name;
        } catch (const std::exception& e) {
            // The function receives the base class, as a general catch block would, so it has to
            // find the kind of error from the object itself.
            const login::TLoginError err = login::LoginErrorOf(e);
            EXPECT_EQ(err.Message, QString::fromUtf8(k.text)) << k.name;
            EXPECT_EQ(err.Code, k.code) << k.name;
        }
    }
}

// What a login call puts on the wire: the action, the interface namespace, and each record as a
// multi-reference element of its own namespace under the body, referenced from its parameter.
TEST(LoginWire, CallsCarryTheInterfaceNamespaceAndRecordsAsReferencedElements) {
    struct Seen {
        std::string action, contentType, body;
    };
    // The HTTP server handles requests on threads of its own, so the list they fill needs a lock.
    std::mutex mutex;
    std::vector<Seen> seen;
    soap::Dispatcher faults(ILoginDesc()); // no handlers: every call is answered with a fault
    httplib::Server http;
    http.Post("/soap/ILoginSRV", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            // The request is recorded before it is answered. When the client's call returns, its
            // entry is already in the list, and the order of entries is the order of the calls.
            seen.push_back({req.get_header_value("SOAPAction"), req.get_header_value("Content-Type"), req.body});
        }
        const auto reply = faults.handle(req.get_header_value("SOAPAction"), req.body);
        res.status = reply.status;
        res.set_content(reply.body, "text/xml; charset=utf-8");
    });
    // The system picks a free port, so the test does not clash with other servers on the machine.
    const int port = http.bind_to_any_port("127.0.0.1");
    // Listening blocks until stop is called, so it needs a thread. The loop below waits until the
    // server runs, because a call made earlier could fail to connect.
    std::thread thread([&] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::yield();

    soap::HttpOptions o;
    o.url = "http://127.0.0.1:" + std::to_string(port) + "/soap/ILoginSRV";
    ILogin client(o);
    TAuthorisationData password;
    password.Login = "petrov";
    password.Password = "90DAD17FCFF9DC007EECF3757E79146E";
    TAuthorizedUserData user;
    // The fault is expected, since only the request matters. Naming the exception type shows that
    // the call reached the dispatcher and did not fail on the connection.
    EXPECT_THROW(client.LoginByPassword(password, user), soap::RemoteError);
    TAuthorisationDataEDS eds;
    eds.TempKey = "K1";
    eds.TempKeySignature = "100!!!QUJD";
    TSignerCertificateData signer;
    EXPECT_THROW(client.LoginByElectronicSignature(eds, user, signer), soap::RemoteError);
    http.stop();
    // After the join no handler can be running, so the list is read from here on without the lock.
    thread.join();

    // Per request: the RPC element (namespace, name, parameters with their href) and the referenced
    // elements under the body (id -> namespace:type of their xsi:type).
    struct Parsed {
        QString rpcNamespace, rpcName;
        std::vector<std::pair<QString, QString>> params; // name, href
        std::map<QString, QString> refs;                 // id, namespace#type
        std::map<QString, QStringList> refFields;        // id, child element names
    };
    // The parser follows the depth of the XML: 1 is the envelope, 2 the body, 3 the call element
    // or a referenced record, 4 a parameter or a field of that record. The id last seen at depth 3
    // decides which of the two a depth 4 element is.
    auto parse = [](const std::string& body) {
        Parsed p;
        QXmlStreamReader r(QByteArray::fromStdString(body));
        std::map<QString, QString> prefixes;
        int depth = 0;
        QString currentRef;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isEndElement()) {
                // The depth is lowered at each end tag and raised at each start tag, so siblings
                // get the same number.
                --depth;
                continue;
            }
            if (!r.isStartElement()) continue;
            ++depth;
            // Prefixes are collected before the type is read, because the element that uses a
            // prefix may be the one that declares it.
            for (const auto& d : r.namespaceDeclarations())
                prefixes[d.prefix().toString()] = d.namespaceUri().toString();
            const auto attrs = r.attributes();
            if (depth == 3 && attrs.hasAttribute(QStringLiteral("id"))) {
                currentRef = attrs.value(QStringLiteral("id")).toString();
                // The type attribute is looked up by the namespace it belongs to, so the check
                // does not depend on the prefix the client writes.
                const QString type = attrs.value(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"),
                                                 QStringLiteral("type")).toString();
                const qsizetype colon = type.indexOf(u':');
                // The part before the colon is replaced by its namespace. A type written
                // "ns1:TAuthorisationData" becomes "urn:LoginClasses#TAuthorisationData" when ns1
                // stands for that namespace.
                p.refs[currentRef] = prefixes[type.left(colon)] + u'#' + type.mid(colon + 1);
            } else if (depth == 3 && p.rpcName.isEmpty()) {
                p.rpcNamespace = r.namespaceUri().toString();
                p.rpcName = r.name().toString();
                // With no current id, the elements that follow at depth 4 are taken as parameters
                // of the call.
                currentRef.clear();
            } else if (depth == 4 && currentRef.isEmpty()) {
                p.params.emplace_back(r.name().toString(), attrs.value(QStringLiteral("href")).toString());
            } else if (depth == 4) {
                p.refFields[currentRef].append(r.name().toString());
            }
        }
        EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
        return p;
    };
    // This follows a parameter to its record: "#1" loses its first character and the rest is
    // looked up among the ids. A missing parameter or record gives an empty string, which then
    // fails the comparison.
    auto typeOf = [](const Parsed& p, const QString& param) {
        for (const auto& [name, href] : p.params)
            if (name == param) {
                EXPECT_TRUE(href.startsWith(u'#')) << param.toStdString();
                const auto it = p.refs.find(href.mid(1));
                return it == p.refs.end() ? QString() : it->second;
            }
        return QString();
    };

    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) EXPECT_NE(s.contentType.find("charset=utf-8"), std::string::npos) << s.contentType;
    // Quotes around the action are optional on the wire, so they are removed before comparing.
    EXPECT_EQ(QString::fromStdString(seen[0].action).remove(u'"'), QStringLiteral("urn:LoginIntf-ILogin#LoginByPassword"));
    EXPECT_EQ(QString::fromStdString(seen[1].action).remove(u'"'),
              QStringLiteral("urn:LoginIntf-ILogin#LoginByElectronicSignature"));

    const Parsed byPassword = parse(seen[0].body);
    EXPECT_EQ(byPassword.rpcNamespace, QStringLiteral("urn:LoginIntf-ILogin"));
    EXPECT_EQ(byPassword.rpcName, QStringLiteral("LoginByPassword"));
    EXPECT_EQ(typeOf(byPassword, QStringLiteral("AuthorisationData")), QStringLiteral("urn:LoginClasses#TAuthorisationData"));
    // The record that the server fills in is sent with the request as well, so it too must have a
    // referenced element.
    EXPECT_EQ(typeOf(byPassword, QStringLiteral("AuthorizedUserData")), QStringLiteral("urn:LoginClasses#TAuthorizedUserData"));
    const QString passwordRef = byPassword.params.empty() ? QString() : byPassword.params[0].second.mid(1);
    // The list is compared in order, so this fixes the sequence of the fields as well as their
    // names. An unknown reference makes at() throw, which fails the test.
    EXPECT_EQ(byPassword.refFields.at(passwordRef),
              (QStringList{QStringLiteral("Login"), QStringLiteral("Password"), QStringLiteral("IDApplication"),
                           QStringLiteral("ApplicationVersion")}));

    const Parsed bySignature = parse(seen[1].body);
    EXPECT_EQ(bySignature.rpcName, QStringLiteral("LoginByElectronicSignature"));
    EXPECT_EQ(typeOf(bySignature, QStringLiteral("AuthorisationData")), QStringLiteral("urn:LoginClasses#TAuthorisationDataEDS"));
    EXPECT_EQ(typeOf(bySignature, QStringLiteral("AuthorizedUserData")), QStringLiteral("urn:LoginClasses#TAuthorizedUserData"));
    EXPECT_EQ(typeOf(bySignature, QStringLiteral("SignerCertificateData")),
              QStringLiteral("urn:CryptoClasses#TSignerCertificateData"));
}

// Both settings are checked before a window is created. Each case leaves out one of them and
// expects the matching text in a single box.
TEST(LoginDialog, RefusesToOpenWithoutLoginAddressOrSoftwareId) {
    const struct { const char* url; const char* id; const char* text; } cases[] = {
        {"", "{X}", "Не задан путь подключения"},
        {"http://127.0.0.1:1", "", "Не задан идентификатор приложения"},
    };
    for (const auto& k : cases) {
        // The object that answers the boxes must exist before Execute; otherwise the message box
        // would wait for a user.
        ModalBoxes boxes;
        login::TClientLogin c;
        c.Caption = QStringLiteral("Заголовок");
        c.LoginURL = QString::fromUtf8(k.url);
        c.SoftwareID = QString::fromUtf8(k.id);
        // This is not meant to fire. If the dialog does open, it is rejected so that the test
        // fails instead of hanging.
        testing_support::WhenShown<TfmClientLogin> dialog([](TfmClientLogin* d) { d->reject(); });
        EXPECT_FALSE(c.Execute());
        EXPECT_FALSE(dialog.fired());
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].text, QString::fromUtf8(k.text));
        EXPECT_EQ(boxes.seen()[0].caption, QStringLiteral("Заголовок"));
    }
}

TEST(LoginDialog, PreselectsTheOnlyCertificateAndNeedsNoPasswordForAKeyFolderContainer) {
    World& w = World::instance();
    login::TClientLogin c;
    // The folder holds one key and the crypto service is left out, so the list has exactly one
    // entry and can be preselected.
    configure(c, w.signing(w.keyFolder(QStringLiteral("only"), w.petrov), false));
    execute(c, [&](TfmClientLogin* d) {
        waitForCertificates(d);
        EXPECT_EQ(d->LoginMode(), login::lmEDS);
        EXPECT_EQ(certificates(d)->count(), 1);
        EXPECT_EQ(certificates(d)->currentIndex(), 0);
        EXPECT_TRUE(certificates(d)->isEnabled());
        // isHidden asks about the field itself. Testing for invisibility would also succeed if
        // only a parent were hidden.
        EXPECT_TRUE(certPassword(d)->isHidden());
        EXPECT_TRUE(child<QLabel>(d, "LabelLoginByEDSCertificatePassword")->isHidden());
        EXPECT_TRUE(loginButton(d)->isEnabled());
        d->reject();
    });
}

// A key password belongs to the chosen certificate, so its field and the state of the login button
// have to follow every change in the list.
TEST(LoginDialog, ShowsTheKeyPasswordOnlyForCryptoServiceCertificates) {
    World& w = World::instance();
    login::TClientLogin c;
    configure(c, w.signing(w.keyFolder(QStringLiteral("both"), w.petrov), true));
    execute(c, [&](TfmClientLogin* d) {
        waitForCertificates(d);
        QComboBox* list = certificates(d);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->currentIndex(), -1); // two found: nothing chosen for the trader
        EXPECT_FALSE(loginButton(d)->isEnabled());

        // The order in which the two sources appear in the list is not assumed, so the index is
        // looked up by text.
        const int service = indexOfProvider(d, login::kCryptoServiceProviderType, list);
        ASSERT_GE(service, 0);
        list->setCurrentIndex(service);
        EXPECT_FALSE(certPassword(d)->isHidden());
        EXPECT_TRUE(certPassword(d)->isEnabled());
        EXPECT_FALSE(loginButton(d)->isEnabled()); // the key password is still missing
        QTest::keyClicks(certPassword(d), QStringLiteral("   "));
        EXPECT_FALSE(loginButton(d)->isEnabled()); // blanks are no password
        QTest::keyClicks(certPassword(d), QStringLiteral("x"));
        EXPECT_TRUE(loginButton(d)->isEnabled());

        // The list has two entries, so 1 minus the index is the other one.
        list->setCurrentIndex(1 - service);
        EXPECT_TRUE(certPassword(d)->isHidden());
        // What was typed for the service's key must not stay behind in a hidden field when another
        // certificate is chosen.
        EXPECT_TRUE(certPassword(d)->text().isEmpty());
        EXPECT_TRUE(loginButton(d)->isEnabled());
        d->reject();
    });
}

// Each method has its own fields, and leaving a method empties them. The test goes once round all
// three and checks the login button after each step.
TEST(LoginDialog, SwitchingMethodsClearsTheFields) {
    World& w = World::instance();
    login::TClientLogin c;
    configure(c, w.signing(w.keyFolder(QStringLiteral("switch"), w.petrov), false));
    execute(c, [&](TfmClientLogin* d) {
        waitForCertificates(d);
        EXPECT_EQ(certificates(d)->currentIndex(), 0);

        child<QRadioButton>(d, "RadioButtonLoginByPassword")->click();
        EXPECT_EQ(d->LoginMode(), login::lmPassword);
        EXPECT_EQ(certificates(d)->currentIndex(), -1);
        EXPECT_FALSE(certificates(d)->isEnabled());
        EXPECT_FALSE(loginButton(d)->isEnabled());
        QTest::keyClicks(userName(d), QStringLiteral("petrov"));
        // The name alone is not enough; the password is still missing.
        EXPECT_FALSE(loginButton(d)->isEnabled());
        QTest::keyClicks(userPassword(d), QStringLiteral("   "));
        EXPECT_FALSE(loginButton(d)->isEnabled()); // blanks are no password: the empty hash is never sent
        // The blanks are removed first, so the password that follows is exactly the typed word.
        userPassword(d)->clear();
        QTest::keyClicks(userPassword(d), QStringLiteral("secret"));
        EXPECT_TRUE(loginButton(d)->isEnabled());

        child<QRadioButton>(d, "RadioButtonLoginByIDCard")->click();
        EXPECT_EQ(d->LoginMode(), login::lmIDCard);
        EXPECT_TRUE(userName(d)->text().isEmpty());
        EXPECT_TRUE(userPassword(d)->text().isEmpty());
        EXPECT_FALSE(userName(d)->isEnabled());
        // isVisibleTo tells whether the label would be seen once the dialog is, so the result
        // depends only on the label and the panels above it. The two pictures swap: one is for the
        // active method, the other for the inactive one.
        EXPECT_TRUE(child<QLabel>(d, "ImageCardReader")->isVisibleTo(d));
        EXPECT_FALSE(child<QLabel>(d, "ImageCardReaderDisabled")->isVisibleTo(d));
        EXPECT_TRUE(loginButton(d)->isEnabled()); // the card needs nothing typed

        child<QRadioButton>(d, "RadioButtonLoginByEDS")->click();
        // On opening, a single certificate is chosen automatically. Coming back to this method
        // does not repeat that, so the login button stays disabled until the user picks one.
        EXPECT_EQ(certificates(d)->currentIndex(), -1); // the selection was cleared by the switch
        EXPECT_FALSE(loginButton(d)->isEnabled());
        // Qt keeps radio buttons exclusive only among siblings or within a button group, so it is
        // worth checking that the old choice really went off.
        EXPECT_TRUE(child<QRadioButton>(d, "RadioButtonLoginByEDS")->isChecked());
        EXPECT_FALSE(child<QRadioButton>(d, "RadioButtonLoginByIDCard")->isChecked());
        d->reject();
    });
}

// Every password field of the login shows '*' per typed character, whatever the style's own mask.
TEST(LoginDialog, PasswordFieldsMaskWithAsterisks) {
    const QString typed = QStringLiteral("Parol-1");
    // There is one asterisk for each character, so the seven typed here must show as seven.
    const QString masked(typed.size(), u'*');
    World& w = World::instance();
    login::TClientLogin c;
    configure(c, w.signing(w.keyFolder(QStringLiteral("mask"), w.petrov), true));
    execute(c, [&](TfmClientLogin* d) {
        for (QLineEdit* field : {certPassword(d), userPassword(d)}) {
            // QTest sends no keys to a disabled widget. Each login method enables only its own
            // fields, so they are enabled here by hand.
            field->setEnabled(true);
            QTest::keyClicks(field, typed);
            // The real text is compared as well, so the mask is known to affect only the display.
            EXPECT_EQ(field->text(), typed) << field->objectName().toStdString();
            EXPECT_EQ(field->displayText(), masked) << field->objectName().toStdString();
        }
        d->reject();
    });
    // The key prompt is a separate window with its own field. It is tested without being shown,
    // since the key events go straight to the widget.
    login::TfmKeyPassword prompt(QStringLiteral("Вход"), QStringLiteral("Петров"));
    auto* key = prompt.findChild<QLineEdit*>(QStringLiteral("EditKeyPassword"));
    ASSERT_NE(key, nullptr);
    QTest::keyClicks(key, typed);
    EXPECT_EQ(key->displayText(), masked);
}

TEST(LoginDialog, WithoutCertificatesShowsTheHintAndKeepsLoginDisabled) {
    World& w = World::instance();
    login::TClientLogin c;
    // With neither a key folder nor a crypto service there is nothing to find, so the list ends up
    // with its hint.
    configure(c, w.signing({}, false));
    execute(c, [&](TfmClientLogin* d) {
        waitForCertificates(d);
        // The hint is itself an entry, so an empty result has a count of 1. Code that looks for
        // certificates has to compare the text or the enabled state.
        EXPECT_EQ(certificates(d)->count(), 1);
        EXPECT_EQ(certificates(d)->currentText(), TfmClientLogin::kNoCertificatesItem);
        EXPECT_FALSE(certificates(d)->isEnabled());
        EXPECT_FALSE(loginButton(d)->isEnabled());
        d->reject();
    });
}

TEST(LoginDialog, RefreshFindsACertificateAddedWhileTheDialogIsOpen) {
    World& w = World::instance();
    // The path is the one that keyFolder fills for the name "later" below. The two names have to
    // stay in step, or the refresh would search an empty folder.
    const QString folder = w.file(QStringLiteral("keys-later"));
    // The directory exists but is empty when the dialog opens, so the first search really finds
    // nothing.
    ASSERT_TRUE(QDir().mkpath(folder));
    login::TClientLogin c;
    configure(c, w.signing(folder, false));
    execute(c, [&](TfmClientLogin* d) {
        waitForCertificates(d);
        ASSERT_EQ(certificates(d)->currentText(), TfmClientLogin::kNoCertificatesItem);
        EXPECT_FALSE(loginButton(d)->isEnabled());

        w.keyFolder(QStringLiteral("later"), w.petrov); // the trader plugs his key in
        child<QToolButton>(d, "ButtonRefreshCertificateList")->click();
        // The hint also counts as one entry, so this number is the same before and after. The next
        // check, on the text, shows that a certificate has taken its place.
        ASSERT_EQ(certificates(d)->count(), 1);
        // There is no wait after the click: the refresh has to be complete when click returns.
        EXPECT_NE(certificates(d)->itemText(0), TfmClientLogin::kNoCertificatesItem);
        EXPECT_EQ(certificates(d)->currentIndex(), 0);
        EXPECT_TRUE(certificates(d)->isEnabled());
        EXPECT_TRUE(loginButton(d)->isEnabled());
        d->reject();
    });
}

TEST(PasswordLogin, RightPasswordGivesASessionKeyTheTradingServerAccepts) {
    World& w = World::instance();
    ModalBoxes boxes;
    login::TClientLogin c;
    configure(c, w.signing({}, false));
    // The call log belongs to the shared server and still holds the logins of earlier tests.
    w.ex->control().clearCalls();
    const bool ok = execute(c, [&](TfmClientLogin* d) {
        waitForCertificates(d);
        child<QRadioButton>(d, "RadioButtonLoginByPassword")->click();
        // The blanks around the name must not matter either: the login has to succeed with them
        // typed.
        QTest::keyClicks(userName(d), QStringLiteral(" petrov "));
        QTest::keyClicks(userPassword(d), QStringLiteral("  Pokupatel-1 ")); // blanks are not part of it
        // Nothing is awaited here. The helper around this function waits until the successful
        // login has closed the dialog.
        loginButton(d)->click();
    });
    ASSERT_TRUE(ok);
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(c.TraderID(), kPetrov);
    EXPECT_EQ(c.FirmID(), kPetrovFirm);
    EXPECT_FALSE(c.SessionKey().isEmpty());
    // One call is expected and nothing else: a password login asks for no temporary key and no
    // server time.
    EXPECT_EQ(loginCalls(), std::vector<std::string>{"LoginByPassword"});
    expectTradingServerAccepts(c);
}

// A refusal must not end the dialog. The name stays, the password goes, and the user can try again
// without starting over.
TEST(PasswordLogin, RefusalsAreShownAndTheDialogStaysForAnotherTry) {
    World& w = World::instance();
    // The first case has no fault, so the server itself refuses the wrong password. The other two
    // replace the answer to one call with an HTTP status, and that status appears in brackets
    // before the text.
    const struct { const char* name; exchange::FaultSpec fault; const char* text; } cases[] = {
        {"wrong password", {}, "Неверное имя пользователя или пароль"},
        {"HTTP 401", {"LoginByPassword", "status", 1, 0, 401, "", 0, ""}, "(401) Не авторизован"},
        {"HTTP 503", {"LoginByPassword", "status", 1, 0, 503, "", 0, ""}, "(503) Сервис недоступен"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // An empty operation name marks the case that needs no injected fault.
        if (!k.fault.operation.empty()) w.ex->control().inject(k.fault);
        ModalBoxes boxes;
        login::TClientLogin c;
        configure(c, w.signing({}, false));
        const bool ok = execute(c, [&](TfmClientLogin* d) {
            waitForCertificates(d);
            child<QRadioButton>(d, "RadioButtonLoginByPassword")->click();
            QTest::keyClicks(userName(d), QStringLiteral("petrov"));
            QTest::keyClicks(userPassword(d), QStringLiteral("Pokupatel-0"));
            loginButton(d)->click();
            // Both conditions are needed: the box has been shown and answered, and the attempt is
            // over. The fields may still change until then.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen().empty() && !d->IsLoginInProcess(); }, 20000));
            EXPECT_TRUE(d->isVisible());
            EXPECT_TRUE(userPassword(d)->text().isEmpty()); // cleared for the next try
            EXPECT_EQ(userName(d)->text(), QStringLiteral("petrov"));
            // The password was cleared, so the button is disabled again until one is typed.
            EXPECT_FALSE(loginButton(d)->isEnabled());
            d->reject();
        });
        EXPECT_FALSE(ok);
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].text, QString::fromUtf8(k.text));
        EXPECT_EQ(boxes.seen()[0].caption, c.Caption);
        // The server is shared by all tests, so a fault that was not used up would hit the next
        // login.
        w.ex->control().clearFaults();
    }
}

TEST(PasswordLogin, CancelAbandonsARunningLogin) {
    World& w = World::instance();
    // The delay of 1500 ms keeps the call open while the test clicks the cancel button, which
    // makes the order of events certain.
    w.ex->control().inject({"LoginByPassword", "delay", 1, 1500, 0, "", 0, ""});
    ModalBoxes boxes;
    login::TClientLogin c;
    configure(c, w.signing({}, false));
    const bool ok = execute(c, [&](TfmClientLogin* d) {
        waitForCertificates(d);
        child<QRadioButton>(d, "RadioButtonLoginByPassword")->click();
        QTest::keyClicks(userName(d), QStringLiteral("petrov"));
        QTest::keyClicks(userPassword(d), QStringLiteral("Pokupatel-1"));
        loginButton(d)->click();
        // The click has returned while the call is still waiting for the server, so the login does
        // not block the user interface.
        EXPECT_TRUE(d->IsLoginInProcess());
        EXPECT_FALSE(child<QWidget>(d, "PanelLoginByPassword")->isEnabled());
        // Cancelling has to close the dialog without waiting for the answer.
        child<QPushButton>(d, "ButtonCancel")->click();
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(c.SessionKey().isEmpty());
    // Past the moment the server would have answered: nothing of the abandoned attempt reaches a window.
    QTest::qWait(2000);
    // The wait of 2000 ms outlasts the delay of 1500 ms, and it runs the event loop, so a late
    // result would have been delivered by now.
    EXPECT_TRUE(boxes.seen().empty());
    w.ex->control().clearFaults();
}

// Certificate and identity-card logins through the dialog.
TEST(SignatureLogin, EachMethodLogsInOrIsRefusedWithItsText) {
    World& w = World::instance();
    enum Method { KeyFolder, CryptoService, IdCard };
    struct Case {
        const char* name;
        Method method;
        const localsign::Identity* key; // key folder content
        QString keyPassword;            // crypto service
        std::optional<int> cardError;
        // The refusal texts come from different places: the signing service, the exchange or the
        // card. The dialog has to pass each of them on to the user.
        const char* refusal;            // null: the login succeeds
    };
    const Case cases[] = {
        {"key folder", KeyFolder, &w.petrov, {}, {}, nullptr},
        {"crypto service", CryptoService, nullptr, QString::fromLatin1(kCryptoKeyPassword), {}, nullptr},
        {"identity card", IdCard, nullptr, {}, {}, nullptr},
        {"crypto service, wrong key password", CryptoService, nullptr, QStringLiteral("nope"), {},
         "Неверный пароль доступа к личному ключу"},
        {"certificate bound to nobody", KeyFolder, &w.unbound, {}, {},
         "Сертификат не зарегистрирован ни за одним трейдером системы ВЕСК"},
        {"certificate of another CA", KeyFolder, &w.stranger, {}, {},
         "Подпись не верна или сертификат не выдан доверенным центром"},
        {"identity card, wrong PIN", IdCard, nullptr, {}, -1, "Неверный PIN 2"},
        {"identity card, no card", IdCard, nullptr, {}, 1, "Нет карты"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The card service is shared, so its error is set for every case, and an empty value lets
        // the card work.
        w.idCard->setErrorCode(k.cardError);
        w.ex->control().clearCalls();
        // The counter gives each case a new folder. In a reused one the key of the previous case
        // would still be found and the list would hold two entries.
        const QString folder = k.key ? w.keyFolder(QStringLiteral("sig%1").arg(n++), *k.key) : QString();
        ModalBoxes boxes;
        login::TClientLogin c;
        // The crypto service is switched on only for its own cases, so every certificate case has
        // one entry in the list and needs no choice.
        configure(c, w.signing(folder, k.method == CryptoService));
        const bool ok = execute(c, [&](TfmClientLogin* d) {
            waitForCertificates(d);
            if (k.method == IdCard) {
                child<QRadioButton>(d, "RadioButtonLoginByIDCard")->click();
            } else {
                ASSERT_EQ(certificates(d)->count(), 1);
                EXPECT_EQ(certificates(d)->currentIndex(), 0);
                if (k.method == CryptoService) QTest::keyClicks(certPassword(d), k.keyPassword);
            }
            ASSERT_TRUE(loginButton(d)->isEnabled());
            loginButton(d)->click();
            // The attempt runs in the background, so its end is awaited before the box and the
            // dialog are examined. The wait also runs the events that deliver the result.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !d->IsLoginInProcess(); }, 20000));
            if (!k.refusal) return; // the dialog closed itself, or the box below tells why not
            ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen().empty(); }, 5000));
            EXPECT_TRUE(d->isVisible());
            if (k.method == CryptoService) {
                // A wrong key password is cleared like a wrong login password, so the next try
                // starts with an empty field.
                EXPECT_TRUE(certPassword(d)->text().isEmpty());
            }
            d->reject();
        });
        if (k.refusal) {
            EXPECT_FALSE(ok);
            ASSERT_EQ(boxes.seen().size(), 1u);
            // Only a part of the text is compared, so the dialog or the service may put something
            // around it.
            EXPECT_TRUE(boxes.seen()[0].text.contains(QString::fromUtf8(k.refusal))) << boxes.seen()[0].text.toStdString();
        } else {
            ASSERT_TRUE(ok) << (boxes.seen().empty() ? std::string() : boxes.seen()[0].text.toStdString());
            EXPECT_EQ(c.TraderID(), kPetrov);
            // The key is asked for, then the server's time to sign with, then the signed key is sent.
            EXPECT_EQ(loginCalls(), (std::vector<std::string>{"GetTempKey", "GetServerDateTime",
                                                              "LoginByElectronicSignature"}));
            if (k.method == CryptoService) {
                // Signed at the server's time (its clock stands still in these tests), not the local one.
                const auto requests = w.crypto->requests();
                // The service keeps the requests of earlier cases too, so the latest one is the
                // login just made. An empty list would make back() invalid.
                ASSERT_FALSE(requests.empty());
                const QString expected = QStringLiteral("<SigningTime>%1</SigningTime>")
                                             .arg(login::TTimeManager::FormatSigningTime(w.ex->control().state().curTime));
                EXPECT_TRUE(QString::fromUtf8(requests.back().xml).contains(expected))
                    << requests.back().xml.toStdString();
            }
            expectTradingServerAccepts(c);
        }
    }
    // The last case left the card reporting an error, which would carry over to later tests.
    w.idCard->setErrorCode(std::nullopt);
}

// A key-folder file with a password of its own: the worker asks the user through the user-interface
// thread, and the answer decides.
TEST(SignatureLogin, AProtectedKeyFolderCertificateAsksForItsPasswordOnTheUserInterfaceThread) {
    World& w = World::instance();
    // The password has Cyrillic letters and a space, so a wrong encoding anywhere between the
    // prompt and the key file would make the right password fail.
    const QByteArray keyPassword = "Ключ-7 пароль";
    const QString name = QStringLiteral("Петров Сергей Александрович");
    enum Answer { Right, Wrong, Cancel, CloseLoginDialog };
    struct Case {
        const char* name;
        Answer answer;
        // The callback and the built-in prompt must behave alike, so success and cancelling are
        // tested through both.
        bool injected;       // through TClientLogin::KeyPasswordPrompt instead of the dialog
        const char* refusal; // null: the login succeeds or (CloseLoginDialog) nothing is shown
    };
    const Case cases[] = {
        {"right password in the dialog", Right, false, nullptr},
        {"right password, injected prompt", Right, true, nullptr},
        {"wrong password", Wrong, false, "Неверный пароль доступа к личному ключу"},
        {"prompt cancelled", Cancel, false, "Операция отменена пользователем."},
        {"prompt cancelled, injected prompt", Cancel, true, "Операция отменена пользователем."},
        {"login dialog closed while the prompt is open", CloseLoginDialog, false, nullptr},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString folder = w.keyFolder(QStringLiteral("pin%1").arg(n++), w.petrov, keyPassword, name);
        ModalBoxes boxes;
        login::TClientLogin c;
        configure(c, w.signing(folder, false));
        // Both ways of asking raise the same counter. A dialog that appeared in spite of the
        // callback would therefore bring it to 2.
        int prompts = 0;
        bool onUiThread = false;
        // The cancelling cases also get the right password, so their failure can only come from
        // the cancel and not from what was typed.
        const QString typed = QString::fromUtf8(k.answer == Wrong ? QByteArray("не тот") : keyPassword);
        if (k.injected) {
            // The callback puts the answer into its second argument and returns whether the user
            // agreed. It refers to local variables, which is fine because Execute ends before they
            // do.
            c.KeyPasswordPrompt = [&](const QString& container, QString& password) {
                ++prompts;
                onUiThread = QThread::currentThread() == qApp->thread();
                EXPECT_EQ(container, name);
                password = typed;
                return k.answer != Cancel;
            };
        }
        const bool ok = execute(c, [&](TfmClientLogin* d) {
            waitForCertificates(d);
            ASSERT_EQ(certificates(d)->count(), 1);
            EXPECT_TRUE(certPassword(d)->isHidden()); // a key-folder container: no password field
            // The handler must be in place before the login button is clicked, since the prompt
            // opens during the login.
            testing_support::WhenShown<login::TfmKeyPassword> prompt([&](login::TfmKeyPassword* p) {
                ++prompts;
                // Two things are checked: the prompt belongs to the user interface thread, and the
                // code that works it runs there too. Qt widgets may not be used from any other
                // thread.
                onUiThread = p->thread() == qApp->thread() && QThread::currentThread() == qApp->thread();
                EXPECT_EQ(p->windowTitle(), d->windowTitle());
                EXPECT_EQ(child<QLabel>(p, "LabelKeyPassword")->text(), login::TfmKeyPassword::kPrompt);
                EXPECT_EQ(child<QLabel>(p, "LabelCertificateName")->text(), name);
                QLineEdit* edit = child<QLineEdit>(p, "EditKeyPassword");
                EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
                edit->insert(typed); // keyClicks types ASCII only
                if (k.answer == CloseLoginDialog) {
                    // The outer dialog is closed while the inner prompt is still open. The login
                    // must count as ended at once, although its worker has not had an answer yet.
                    d->reject(); // abandons the worker waiting for this prompt
                    EXPECT_FALSE(d->IsLoginInProcess());
                }
                // After the outer dialog has been rejected, the prompt still needs a click of its
                // own to close.
                child<QPushButton>(p, k.answer == Cancel || k.answer == CloseLoginDialog ? "ButtonCancel" : "ButtonOK")->click();
            });
            loginButton(d)->click();
            // The worker needs this thread to show its prompt, so the wait has to keep the event
            // loop running. A plain sleep would block both.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !d->IsLoginInProcess(); }, 20000));
            if (!k.refusal) return;
            ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen().empty(); }, 5000));
            // As after any refusal: the dialog stays, idle, ready for another try.
            EXPECT_TRUE(d->isVisible());
            // With a key folder nothing is typed into the dialog itself, so the button stays
            // enabled after a refusal, unlike in the password login.
            EXPECT_TRUE(loginButton(d)->isEnabled());
            d->reject();
        });
        // One login asks exactly once. A wrong password does not lead to a second question within
        // the same attempt.
        EXPECT_EQ(prompts, 1);
        EXPECT_TRUE(onUiThread);
        if (k.refusal) {
            EXPECT_FALSE(ok);
            ASSERT_EQ(boxes.seen().size(), 1u);
            EXPECT_EQ(boxes.seen()[0].text, QString::fromUtf8(k.refusal));
        } else if (k.answer == CloseLoginDialog) {
            EXPECT_FALSE(ok);
            QTest::qWait(200); // the abandoned worker's outcome would arrive now; it must not
            EXPECT_TRUE(boxes.seen().empty());
        } else {
            ASSERT_TRUE(ok) << (boxes.seen().empty() ? std::string() : boxes.seen()[0].text.toStdString());
            EXPECT_EQ(c.TraderID(), kPetrov);
            expectTradingServerAccepts(c);
        }
    }
}

// The service side of the signature login, driven directly: what it refuses, with which text.
TEST(SignatureLogin, TheServiceRefusesReplayedKeysForeignSignaturesAndMalformedData) {
    World& w = World::instance();
    soap::HttpOptions o;
    o.url = w.ex->loginEndpoint();
    ILogin service(o);
    const QString folder = w.keyFolder(QStringLiteral("direct"), w.petrov);

    // This signs a temporary key as the terminal does. The port points at nothing that answers, so
    // only the key folder yields a certificate and the list must have one entry.
    auto signature = [&](const std::string& tempKey) {
        login::TSimpleSignVerify core;
        core.KeyFolder = folder;
        core.CryptoPort = closedPort();
        login::TContainerList list;
        core.GetContainerList(list, login::coListWithCert);
        EXPECT_EQ(list.size(), 1u);
        QByteArray sig;
        login::TCertInfo info;
        // The empty argument is the key password, which this key file does not need. at() throws
        // if the list is empty, so a missing certificate cannot go unnoticed.
        core.SignByCont(list.at(0).Info, {}, QByteArray::fromStdString(tempKey), sig, info, 0);
        // The sent form is the provider type, three exclamation marks and the signature in Base64.
        // The server returns the same 100 in the signer's data.
        return QStringLiteral("100!!!") + QString::fromLatin1(sig.toBase64());
    };
    // The outcome is reduced to a text: the server's refusal or the word accepted. Only remote
    // faults are caught, so a broken connection still fails the test as an error.
    auto attempt = [&](const std::string& tempKey, const QString& tempKeySignature) -> std::string {
        TAuthorisationDataEDS data;
        data.TempKey = tempKey;
        data.TempKeySignature = tempKeySignature.toStdString();
        data.IDApplication = exchange::kTerminalSoftwareId;
        data.ApplicationVersion = "1.0.0.1";
        TAuthorizedUserData user;
        TSignerCertificateData signer;
        try {
            service.LoginByElectronicSignature(data, user, signer);
        } catch (const soap::RemoteError& e) {
            return e.what();
        }
        // These checks run only for an accepted login, because a refusal has already returned from
        // the catch block.
        EXPECT_EQ(user.IDTrader, kPetrov);
        EXPECT_EQ(signer.ProviderType, 100);
        EXPECT_FALSE(signer.SerialNumber.empty());
        return "accepted";
    };
    auto freshKey = [&] {
        std::string key;
        service.GetTempKey(key);
        return key;
    };

    const std::string used = freshKey();
    const QString usedSignature = signature(used);
    // The key must be accepted once; without that the replay case below would not prove that a
    // second use is what the server refuses.
    ASSERT_EQ(attempt(used, usedSignature), "accepted");
    // Every refused case needs a key of its own, because an attempt uses the key up even when it
    // fails. With a shared key the later cases would get the text for a used one. Key B is only
    // signed and not sent.
    const std::string keyA = freshKey(), keyB = freshKey(), keyC = freshKey(), keyD = freshKey();
    const struct { const char* name; std::string key; QString signature; const char* text; } cases[] = {
        {"replayed key", used, usedSignature, "Временный ключ недействителен или уже использован. Повторите вход."},
        {"key never issued", "00112233445566778899AABBCCDDEEFF", usedSignature,
         "Временный ключ недействителен или уже использован. Повторите вход."},
        {"signature over another key", keyA, signature(keyB),
         "Подпись не верна или сертификат не выдан доверенным центром"},
        {"no separator", keyC, QStringLiteral("100"), "Неверный формат подписи временного ключа"},
        {"not Base64", keyD, QStringLiteral("100!!!@@@"), "Неверный формат подписи временного ключа"},
    };
    // The case of a key that was not issued carries a signature made over another key, yet the
    // text speaks of the key. The server therefore looks the key up before it checks the
    // signature.
    for (const auto& k : cases) EXPECT_EQ(attempt(k.key, k.signature), k.text) << k.name;
    // A refused attempt used its key up as well.
    EXPECT_EQ(attempt(keyA, signature(keyA)), "Временный ключ недействителен или уже использован. Повторите вход.");
}
