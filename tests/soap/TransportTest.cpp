/*
 * Runs soap::HttpTransport against servers on the loopback address and checks both what the caller
 * gets and what went over the wire. Most tests script a RawHttpServer with a handler, post through
 * a transport and then read back the requests the server recorded. The proxy tests tell the route
 * by the body, since each server or proxy answers with its own text. Proxy variables and the
 * system proxy resolver are shared by the whole process, so two guard classes set them for one
 * scope and undo them at its end.
 */
#include "RawHttpServer.h"
#include "SelfSignedTlsServer.h"

#include "soap/Errors.h"
#include "soap/HttpTransport.h"
#include "soap/TransportErrorText.h"
#include "tests/support/ClosedPort.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace soaptest;
using Action = RawHttpServer::Action;
using Reply = RawHttpServer::Reply;

namespace {

// The status is 200 whatever the body, so a test can give each server its own body and see from
// the answer which one replied.
Reply ok(std::string_view body = "<ok/>") { return {Action::Answer, RawHttpServer::answer(200, "OK", body)}; }

// The server must already be running, because its address is copied here. The two timeouts keep a
// broken exchange from hanging the test; the options not named here stay at their defaults.
soap::HttpOptions optionsFor(const RawHttpServer& server) {
    soap::HttpOptions o;
    o.url = server.url();
    o.connectTimeoutMs = 5000;
    o.stallSeconds = 10;
    return o;
}

} // namespace

// The third argument of post asks for a fresh connection. One transport makes the calls with
// false, false and true, so the first two should share a connection and the third should not. The
// Cyrillic letters in the call and the answer show that UTF-8 bytes pass unchanged both ways.
TEST(HttpTransport, PostsSoapAndReusesTheConnectionUnlessFreshIsAsked) {
    RawHttpServer server([](const RawHttpServer::Request&) { return ok("<answer>ё</answer>"); });
    soap::HttpTransport t(optionsFor(server));

    EXPECT_EQ(t.post("urn:TestIntf-ITest#Echo", "<call>ж</call>", false), "<answer>ё</answer>");
    t.post("urn:TestIntf-ITest#Echo", "<second/>", false);
    t.post("urn:TestIntf-ITest#Note", "<third/>", true);

    const auto rs = server.requests();
    // Stops the test here if a request is missing, as the lines below index the list without a
    // check.
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0].requestLine, "POST /soap/ITest HTTP/1.1");
    EXPECT_EQ(rs[0].header("Content-Type"), "text/xml; charset=utf-8");
    // The action travels inside double quotes, which the transport adds: the caller passed it
    // bare.
    EXPECT_EQ(rs[0].header("SOAPAction"), "\"urn:TestIntf-ITest#Echo\"");
    EXPECT_EQ(rs[0].body, "<call>ж</call>");
    EXPECT_EQ(rs[1].connection, rs[0].connection) << "a polling call reuses its connection";
    EXPECT_NE(rs[2].connection, rs[1].connection) << "a state-changing call opens its own";
}

// Each row is a complete raw answer and what post must make of it. A SOAP fault in the body
// decides the outcome for 400 and 500: with it the body is returned for the codec's caller to
// read, without it the status becomes an error. Failures that have no usable HTTP status, such as
// an oversized answer, carry status 0.
TEST(HttpTransport, HttpErrorStatusesBecomeTransportErrors) {
    const std::string fault = "<SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    struct Case {
        const char* name;
        std::string raw;
        int status;         // expected TransportError status; -1: the body is returned
        const char* text;
        // Rows that leave this out get 67108864 bytes. The oversized row sets 100 and sends 1000,
        // so it fails on size although its status is 200.
        std::size_t maxBytes = 64u << 20;
    };
    // Every text is Russian, whatever phrase the server sent.
    const Case cases[] = {
        {"407", RawHttpServer::answer(407, "Proxy Authentication Required", "denied"), 407,
         "(407) Необходима авторизация прокси"},
        {"500 without fault", RawHttpServer::answer(500, "Internal Server Error", "<html>oops</html>"), 500,
         "(500) Внутренняя ошибка сервера"},
        {"404", RawHttpServer::answer(404, "Not Found", ""), 404, "(404) Ресурс не найден"},
        {"204", RawHttpServer::answer(204, "No Content", ""), 204, "(204) Нет содержимого"},
        {"301 is not followed", RawHttpServer::answer(301, "Moved Permanently", "", "Location: http://elsewhere.test/\r\n"),
         301, "(301) Перемещено навсегда"},
        {"a status without a phrase of its own", RawHttpServer::answer(418, "I'm a teapot", ""), 418,
         "(418) Ошибка в запросе"},
        {"a status line without a phrase", "HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", 503, "(503) Сервис недоступен"},
        {"500 with SOAP fault", RawHttpServer::answer(500, "Internal Server Error", fault), -1, ""},
        {"400 with SOAP fault (SOAP 1.2's status for a sender fault)", RawHttpServer::answer(400, "Bad Request", fault),
         -1, ""},
        {"400 without fault", RawHttpServer::answer(400, "Bad Request", "<html>bad</html>"), 400,
         "(400) Плохой запрос"},
        {"answer too large", RawHttpServer::answer(200, "OK", std::string(1000, 'x')), 0,
         "Ответ сервера больше допустимых 100 байт", 100},
        {"not HTTP at all", "hello, this is not HTTP\r\n\r\n", 0, "Ответ сервера не является ответом HTTP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&](const RawHttpServer::Request&) { return Reply{Action::Answer, c.raw}; });
        soap::HttpOptions o = optionsFor(server);
        o.maxResponseBytes = c.maxBytes;
        soap::HttpTransport t(o);
        try {
            const std::string body = t.post("a#b", "<x/>", false);
            EXPECT_EQ(c.status, -1) << "no error";
            // Both rows that expect a returned body use the fault envelope, so one comparison
            // serves them.
            EXPECT_EQ(body, fault);
        } catch (const soap::TransportError& e) {
            EXPECT_EQ(e.status(), c.status);
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(e.what(), c.text) << e.what();
        }
    }
}

// Nothing in this test listens on the port, so the failure comes from connecting, before any HTTP
// exchange; hence status 0.
TEST(HttpTransport, RefusedConnectionSaysItCouldNotBeEstablished) {
    soap::HttpOptions o;
    o.url = "http://127.0.0.1:" + std::to_string(testing_support::closedLoopbackPort()) + "/soap/ITest";
    soap::HttpTransport t(o);
    try {
        t.post("a#b", "<x/>", false);
        // Reached only if post returns. It records a failure without throwing, so the catch below
        // does not swallow it.
        ADD_FAILURE() << "no error";
    } catch (const soap::TransportError& e) {
        EXPECT_EQ(e.status(), 0);
        EXPECT_STREQ(e.what(), "Невозможно установить соединение с сервером");
    }
}

// The peer's certificate is checked: a server whose certificate no trusted authority signed never
// sees the request, and the call fails saying why (not as a refused port would).
TEST(HttpTransport, ServerWithAnUntrustedCertificateIsRefused) {
    SelfSignedTlsServer server;
    soap::HttpOptions o;
    o.url = server.url();
    o.connectTimeoutMs = 5000;
    o.stallSeconds = 10;
    soap::HttpTransport t(o);
    // Both kinds of call are tried, so that neither the reusing nor the fresh path can skip the
    // certificate check.
    for (const bool fresh : {false, true}) {
        try {
            t.post("urn:TestIntf-ITest#Echo", "<call/>", fresh);
            ADD_FAILURE() << "the call went through to an unverified server";
        } catch (const soap::TransportError& e) {
            EXPECT_EQ(e.status(), 0);
            EXPECT_STREQ(e.what(), "Сертификат сервера не принят: его не подписал доверенный центр сертификации")
                << e.what();
            // The mapping for screens has to pass this text through, or the user would lose the
            // reason for the refusal.
            EXPECT_EQ(soap::TransportErrorText(e.status(), e.message()), e.message()) << "shown as it is";
        }
    }
    // The handshake fails before any HTTP data is sent, so the count stays at zero after both
    // calls.
    EXPECT_EQ(server.requestsServed(), 0);
}

// curl can itself read file: addresses, so without a restriction on schemes post could return the
// contents of a local file as an answer. Only the exception type is checked, not its text.
TEST(HttpTransport, OnlyHttpAndHttpsAddressesAreUsed) {
    soap::HttpOptions o;
    o.url = "file:///etc/passwd";
    soap::HttpTransport t(o);
    EXPECT_THROW(t.post("a#b", "<x/>", false), soap::TransportError);
}

// The server reads the state-changing request and drops the connection: the call fails, and the request
// reached the server exactly once, even though an earlier call left a kept-alive connection behind.
TEST(HttpTransport, StateChangingCallIsNeverSentTwice) {
    // Atomic because the handler runs on the server's side while the test thread is in post.
    std::atomic<int> seen{0};
    RawHttpServer server([&](const RawHttpServer::Request&) {
        // The first request (the poll) is answered and leaves a connection open; every later one
        // is dropped unanswered. A resend would therefore be dropped too, but it would still show
        // up as a third recorded request.
        return ++seen == 1 ? ok() : Reply{Action::Close};
    });
    soap::HttpTransport t(optionsFor(server));
    t.post("a#poll", "<poll/>", false);
    try {
        // Passing true matters here: curl may resend a request by itself when a reused connection
        // closes before any byte of the answer, and a fresh connection does not fall under that
        // rule.
        t.post("a#bid", "<bid/>", true);
        ADD_FAILURE() << "no error";
    } catch (const soap::TransportError& e) {
        EXPECT_EQ(e.status(), 0);
        EXPECT_STREQ(e.what(), "Соединение с сервером было сброшено");
    }
    const auto rs = server.requests();
    // Exactly two: the poll and one bid.
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[1].body, "<bid/>");
}

TEST(HttpTransport, ProxyGetsAbsoluteUriAndBasicCredentials) {
    // Challenges a request without credentials and accepts one with them, so the test holds
    // whether the transport sends them at once or only after a 407. That is why the checks below
    // look at the last request.
    RawHttpServer proxy([](const RawHttpServer::Request& r) {
        if (r.header("Proxy-Authorization").empty())
            return Reply{Action::Answer, RawHttpServer::answer(407, "Proxy Authentication Required", "",
                                                               "Proxy-Authenticate: Basic realm=\"test\"\r\n")};
        return ok();
    });
    soap::HttpOptions o;
    // This host name is never looked up here: the client connects to the proxy and names the host
    // in the request line.
    o.url = "http://exchange.test/soap/IBrovServer";
    o.proxy = "127.0.0.1:" + std::to_string(proxy.port());
    o.proxyUser = "trader";
    // The colon and the Cyrillic letters are deliberate test data: Basic joins user and password
    // with a colon and splits at the first one, so a colon is legal in the password, and the
    // letters must be encoded as UTF-8.
    o.proxyPassword = "пароль:1";
    soap::HttpTransport t(o);
    EXPECT_EQ(t.post("a#b", "<x/>", false), "<ok/>");

    const auto rs = proxy.requests();
    ASSERT_FALSE(rs.empty());
    const auto& last = rs.back();
    EXPECT_EQ(last.requestLine, "POST http://exchange.test/soap/IBrovServer HTTP/1.1");
    EXPECT_EQ(last.header("Proxy-Authorization"),
              "Basic " + QByteArray("trader:пароль:1").toBase64().toStdString());
    EXPECT_EQ(last.body, "<x/>");
}

// A proxy's refusal reaches the trader as the proxy's status, the same for an https address (the
// proxy answers the tunnel's CONNECT) as for a plain http one (it answers the request itself).
TEST(HttpTransport, ProxyRefusalGivesItsStatusOverHttpAndThroughATunnel) {
    struct Case {
        const char* name;
        const char* url;
        const char* user; // empty: no credentials
        int status;       // what the proxy answers every request with
        // The first line the proxy must see: the absolute address for http, or CONNECT with host
        // and port 443 for https.
        const char* requestLine;
        const char* text;
    };
    const Case cases[] = {
        {"http, no credentials", "http://exchange.test/soap/IBrovServer", "", 407,
         "POST http://exchange.test/soap/IBrovServer HTTP/1.1", "(407) Необходима авторизация прокси"},
        {"http, refused credentials", "http://exchange.test/soap/IBrovServer", "trader", 407,
         "POST http://exchange.test/soap/IBrovServer HTTP/1.1", "(407) Необходима авторизация прокси"},
        {"https tunnel, no credentials", "https://exchange.test/soap/IBrovServer", "", 407,
         "CONNECT exchange.test:443 HTTP/1.1", "(407) Необходима авторизация прокси"},
        {"https tunnel, refused credentials", "https://exchange.test/soap/IBrovServer", "trader", 407,
         "CONNECT exchange.test:443 HTTP/1.1", "(407) Необходима авторизация прокси"},
        {"https tunnel forbidden", "https://exchange.test/soap/IBrovServer", "", 403,
         "CONNECT exchange.test:443 HTTP/1.1", "(403) Запрещено"},
        {"https tunnel, proxy cannot reach the server", "https://exchange.test/soap/IBrovServer", "", 502,
         "CONNECT exchange.test:443 HTTP/1.1", "(502) Плохой шлюз"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is the same with or without credentials, which is how the rows with a user
        // become refused ones. For https a status other than 2xx means that no tunnel opens, so
        // the POST itself is never sent.
        RawHttpServer proxy([&](const RawHttpServer::Request&) {
            return Reply{Action::Answer, RawHttpServer::answer(c.status, "Refused", "",
                                                               "Proxy-Authenticate: Basic realm=\"test\"\r\n")};
        });
        soap::HttpOptions o;
        o.url = c.url;
        o.proxy = "127.0.0.1:" + std::to_string(proxy.port());
        o.proxyUser = c.user;
        o.proxyPassword = "wrong";
        soap::HttpTransport t(o);
        try {
            t.post("a#b", "<x/>", false);
            ADD_FAILURE() << "no error";
        } catch (const soap::TransportError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_STREQ(e.what(), c.text) << e.what();
            // The error's own text starts with the status in brackets; the mapping must give the
            // plain phrase for that status, the same for both schemes.
            EXPECT_EQ(soap::TransportErrorText(e.status(), e.message()), soap::HttpStatusText(c.status));
        }
        const auto rs = proxy.requests();
        ASSERT_FALSE(rs.empty());
        // The first request shows the form of the call, while the last is the one that must carry
        // credentials, as a challenge may come between them.
        EXPECT_EQ(rs.front().requestLine, c.requestLine);
        // True for a non-empty user name; rows without one have no credentials to look for.
        if (*c.user) {
            EXPECT_EQ(rs.back().header("Proxy-Authorization"),
                      "Basic " + QByteArray("trader:wrong").toBase64().toStdString());
        }
    }
}

namespace {

// Sets the proxy variables curl reads for one test and puts the earlier ones back afterwards.
class ProxyEnvironment {
public:
    // Saves each variable and then clears it, so a test starts with no proxy settings from the
    // machine it runs on. An unset variable is kept as nullopt, distinct from one set to an empty
    // string.
    ProxyEnvironment() {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
    }
    // Pairs saved_ with kNames by index, which works because the constructor pushes one entry per
    // name in the same order.
    ~ProxyEnvironment() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    // Use only names listed in kNames: any other variable would keep its new value after the test.
    void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

private:
    // HTTP_PROXY in capitals is absent because curl does not read it; for http it takes only the
    // lower-case name.
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    std::vector<std::optional<std::string>> saved_;
};

} // namespace

TEST(HttpTransport, EmptyProxyFollowsTheEnvironmentAndASetProxyServesEveryHost) {
    RawHttpServer proxy([](const RawHttpServer::Request&) { return ok("<via-proxy/>"); });
    RawHttpServer server([](const RawHttpServer::Request&) { return ok("<direct/>"); });
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    struct Case {
        const char* name;
        bool environmentProxy;  // http_proxy names the proxy
        const char* noProxyEnv; // no_proxy, when not null
        bool setProxy;          // HttpOptions::proxy names the proxy
        const char* noProxyFor;
        const char* answer;
    };
    const Case cases[] = {
        {"no proxy anywhere: direct", false, nullptr, false, "", "<direct/>"},
        {"empty proxy: the environment's", true, nullptr, false, "", "<via-proxy/>"},
        {"empty proxy: the environment's no_proxy applies", true, "127.0.0.1", false, "", "<direct/>"},
        {"empty proxy: noProxyFor replaces the environment's no_proxy", true, "other.host", false, "127.0.0.1",
         "<direct/>"},
        {"set proxy: the environment's no_proxy does not apply", false, "127.0.0.1", true, "", "<via-proxy/>"},
        {"set proxy with noProxyFor", false, nullptr, true, "localhost,127.0.0.1", "<direct/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so variables set by one row are gone before the next.
        ProxyEnvironment env;
        if (c.environmentProxy)
            env.set("http_proxy", "http://" + proxyAddress);
        if (c.noProxyEnv)
            env.set("no_proxy", c.noProxyEnv);
        soap::HttpOptions o = optionsFor(server);
        if (c.setProxy)
            o.proxy = proxyAddress;
        o.noProxyFor = c.noProxyFor;
        soap::HttpTransport t(o);
        EXPECT_EQ(t.post("a#b", "<x/>", false), c.answer);
    }
}

namespace {

// Installs a resolver for one test and removes it afterwards; counts how often it is asked.
class SystemProxyResolver {
public:
    // The installed function holds this, so the object must outlive every call that may ask the
    // resolver. The atomic member also makes the class non-copyable, which keeps that pointer
    // valid.
    explicit SystemProxyResolver(soap::SystemProxy answer, std::chrono::milliseconds lookUp = {}) {
        soap::setSystemProxyResolver([this, answer, lookUp] {
            // Counted before the sleep, so look-ups that overlap are each seen. The delay gives
            // other threads time to arrive while the first look-up is still running.
            ++calls;
            std::this_thread::sleep_for(lookUp);
            return answer;
        });
    }
    // An empty function takes the resolver out before the counter it refers to is destroyed.
    ~SystemProxyResolver() { soap::setSystemProxyResolver({}); }
    std::atomic<int> calls{0};
};

} // namespace

// Checks the order of precedence: the proxy in the options, then the environment, then the
// resolver. The resolver must not even be asked when an earlier source supplies a proxy, which the
// expected count of 0 shows.
TEST(HttpTransport, EmptyProxyWithoutAnEnvironmentProxyTakesTheResolvedSystemProxy) {
    const auto answering = [](const char* body) {
        return [body](const RawHttpServer::Request&) { return ok(body); };
    };
    RawHttpServer envProxy(answering("<env/>"));
    RawHttpServer setProxy(answering("<set/>"));
    RawHttpServer server(answering("<direct/>"));
    // The desktop's proxy wants the trader's credentials, as the options carry them.
    RawHttpServer desktopProxy([](const RawHttpServer::Request& r) {
        if (r.header("Proxy-Authorization").empty())
            return Reply{Action::Answer, RawHttpServer::answer(407, "Proxy Authentication Required", "",
                                                               "Proxy-Authenticate: Basic realm=\"test\"\r\n")};
        return ok("<desktop/>");
    });
    const auto address = [](const RawHttpServer& s) { return "127.0.0.1:" + std::to_string(s.port()); };
    struct Case {
        const char* name;
        const char* envVariable; // names envProxy, when not null
        bool setProxy;           // HttpOptions::proxy names setProxy
        const char* resolvedNoProxy;
        const char* answer;
        int resolverCalls;
    };
    const Case cases[] = {
        {"no environment proxy: the resolver's", nullptr, false, "", "<desktop/>", 1},
        {"the resolver's hosts reached directly", nullptr, false, "127.0.0.1", "<direct/>", 1},
        {"http_proxy wins over the resolver", "http_proxy", false, "", "<env/>", 0},
        {"all_proxy wins over the resolver", "all_proxy", false, "", "<env/>", 0},
        {"a set proxy wins over both", "http_proxy", true, "", "<set/>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment env;
        if (c.envVariable)
            env.set(c.envVariable, "http://" + address(envProxy));
        // A new resolver is installed for each row, and the second row expects a different route
        // from the first, so installing one has to drop the answer remembered from the previous
        // one.
        SystemProxyResolver resolver({address(desktopProxy), c.resolvedNoProxy});
        soap::HttpOptions o = optionsFor(server);
        if (c.setProxy)
            o.proxy = address(setProxy);
        o.proxyUser = "trader";
        o.proxyPassword = "secret";
        // Two transports with two calls each make four posts per row, yet the resolver is expected
        // to be asked at most once: its answer is shared between transports and kept for fresh
        // connections.
        for (int transport = 0; transport < 2; ++transport) {
            soap::HttpTransport t(o);
            EXPECT_EQ(t.post("a#b", "<x/>", false), c.answer);
            EXPECT_EQ(t.post("a#b", "<y/>", true), c.answer);
        }
        EXPECT_EQ(resolver.calls.load(), c.resolverCalls);
    }
    // Only the first row goes through this proxy, so the last request recorded comes from there.
    const auto rs = desktopProxy.requests();
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs.back().requestLine, "POST " + server.url() + " HTTP/1.1");
    EXPECT_EQ(rs.back().header("Proxy-Authorization"), "Basic " + QByteArray("trader:secret").toBase64().toStdString());
}

// Calls on several threads at once, as the workers make them: one look-up serves them all.
TEST(HttpTransport, SystemProxyIsResolvedOnceForEveryThread) {
    RawHttpServer proxy([](const RawHttpServer::Request&) { return ok("<desktop/>"); });
    RawHttpServer server([](const RawHttpServer::Request&) { return ok("<direct/>"); });
    // Set up before the client threads start and restored after they are joined, since changing
    // the environment while another thread reads it is a data race.
    ProxyEnvironment env;
    SystemProxyResolver resolver({"127.0.0.1:" + std::to_string(proxy.port()), ""}, std::chrono::milliseconds(50));
    // Sized once and never resized, so each thread can write its own element without a lock.
    std::vector<std::string> answers(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] {
            // An exception that leaves a thread's function ends the process, so its text is stored
            // instead and shows up in the comparison below.
            try {
                soap::HttpTransport t(optionsFor(server));
                for (int call = 0; call < 3; ++call)
                    answers[i] += t.post("a#b", "<x/>", false);
            } catch (const std::exception& e) {
                answers[i] = e.what();
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& a : answers)
        EXPECT_EQ(a, "<desktop/><desktop/><desktop/>");
    // Four threads with three calls each make twelve posts, all served by a single look-up, even
    // though it takes 50 ms and the threads start together.
    EXPECT_EQ(resolver.calls.load(), 1);
}
