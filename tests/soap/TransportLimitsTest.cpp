// The transport's limits against a peer that misbehaves: an answer too large (announced or not), header
// lines without end, a stall, a trickle. Each ends the call with its own Russian text, holds no more
// memory than the limit allows and takes no longer than the limit plus a fraction of a second.
#include "RawHttpServer.h"

#include "soap/Errors.h"
#include "soap/HttpTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

using namespace soaptest;
using Action = RawHttpServer::Action;
using Reply = RawHttpServer::Reply;
using Stream = RawHttpServer::Stream;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kLimit = 64u << 20; // the transport's default, 67108864 bytes
constexpr std::size_t kPiece = 64u << 10;
// A server streams at most this much, so a client that never stops reading cannot keep a test going.
constexpr std::size_t kMostSent = 3 * kLimit;

const std::string kTooLarge = "Ответ сервера больше допустимых 67108864 байт";

Reply streaming(std::function<void(Stream&)> write) { return {Action::Stream, {}, false, std::move(write)}; }

// Sends a body of `length` bytes (or endless while the client reads, with length 0) in the given framing.
void sendBody(Stream& s, bool chunked, std::size_t length) {
    const std::string piece(kPiece, 'x');
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", kPiece);
    std::size_t left = length ? length : kMostSent;
    while (left >= kPiece && s.sent() < kMostSent) {
        if (!(chunked ? s.send(size) && s.send(piece) && s.send("\r\n") : s.send(piece)))
            return;
        left -= kPiece;
    }
    if (chunked && length)
        s.send("0\r\n\r\n");
}

std::string head(const std::string& framing) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n" + framing + "\r\n";
}

soap::HttpOptions optionsFor(const RawHttpServer& server) {
    soap::HttpOptions o;
    o.url = server.url();
    o.connectTimeoutMs = 5000;
    o.stallSeconds = 10;
    o.deadlineSeconds = 20;
    return o;
}

} // namespace

TEST(HttpTransportLimits, AnswerOverTheLimitIsRefusedWithoutHoldingMoreThanTheLimit) {
    struct Case {
        const char* name;
        std::string framing;
        bool chunked;
        std::size_t length; // 0: endless
        bool accepted;
        std::size_t mostHeld; // the receive buffer's peak
    };
    const Case cases[] = {
        // Refused on its headers: nothing of the body is kept.
        {"Content-Length over the limit", "Content-Length: 100000000000\r\n", false, 0, false, 0},
        {"Content-Length one byte over", "Content-Length: " + std::to_string(kLimit + 1) + "\r\n", false, 0, false, 0},
        {"chunked without end", "Transfer-Encoding: chunked\r\n", true, 0, false, kLimit},
        {"no length, read to the close", "Connection: close\r\n", false, 0, false, kLimit},
        // At the limit exactly: accepted, in one piece of that size when the length is known.
        {"Content-Length at the limit", "Content-Length: " + std::to_string(kLimit) + "\r\n", false, kLimit, true,
         kLimit},
        {"chunked up to the limit", "Transfer-Encoding: chunked\r\n", true, kLimit, true, kLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t sent = 0;
        {
            RawHttpServer server([&](const RawHttpServer::Request&) {
                return streaming([&](Stream& s) {
                    if (s.send(head(c.framing)))
                        sendBody(s, c.chunked, c.length);
                    sent = s.sent();
                });
            });
            soap::HttpTransport t(optionsFor(server));
            try {
                const std::string answer = t.post("a#b", "<x/>", false);
                EXPECT_TRUE(c.accepted) << "an answer over the limit went through";
                EXPECT_EQ(answer.size(), kLimit);
            } catch (const soap::TransportError& e) {
                EXPECT_FALSE(c.accepted) << e.what();
                EXPECT_EQ(e.status(), 0);
                EXPECT_EQ(e.what(), kTooLarge);
            }
            const soap::ReceiveFigures figures = t.lastReceive();
            EXPECT_LE(figures.bodyBytes, kLimit);
            EXPECT_EQ(figures.peakBufferBytes, c.mostHeld);
            if (!c.accepted && c.mostHeld == 0) {
                EXPECT_EQ(figures.bodyBytes, 0u) << "the body of an answer announced too large is not read";
            }
        } // the server joins the connection's thread, so `sent` is final
        EXPECT_LT(sent, kLimit + (32u << 20)) << "sent " << sent;
    }
}

TEST(HttpTransportLimits, HeaderLinesOverTheirLimitAreRefused) {
    const std::string tooLarge = "Заголовки ответа сервера больше допустимых 65536 байт";
    const auto lines = [](int count, std::size_t length) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += "X-Filler-" + std::to_string(i) + ": " + std::string(length, 'h') + "\r\n";
        return s;
    };
    struct Case {
        const char* name;
        std::string headers;
        const char* text; // null: accepted
    };
    const Case cases[] = {
        {"one line of 200 KB", lines(1, 200u << 10), tooLarge.c_str()},
        {"one line of 80 KB", lines(1, 80u << 10), tooLarge.c_str()},
        {"many short lines, 100 KB in all", lines(1000, 100), tooLarge.c_str()},
        {"many short lines, 48 KB in all", lines(480, 80), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&](const RawHttpServer::Request&) {
            return Reply{Action::Answer, RawHttpServer::answer(200, "OK", "<ok/>", c.headers)};
        });
        soap::HttpTransport t(optionsFor(server));
        try {
            EXPECT_EQ(t.post("a#b", "<x/>", false), "<ok/>");
            EXPECT_EQ(c.text, nullptr) << "no error";
        } catch (const soap::TransportError& e) {
            ASSERT_NE(c.text, nullptr) << e.what();
            EXPECT_EQ(e.status(), 0);
            EXPECT_STREQ(e.what(), c.text) << e.what();
        }
    }
}

namespace {

struct Timed {
    double seconds = 0;
    int status = -1;
    std::string text; // empty: the call went through
};

Timed timedCall(const RawHttpServer& server, long stallSeconds, long deadlineSeconds) {
    soap::HttpOptions o = optionsFor(server);
    o.stallSeconds = stallSeconds;
    o.deadlineSeconds = deadlineSeconds;
    soap::HttpTransport t(o);
    Timed r;
    const Clock::time_point start = Clock::now();
    try {
        t.post("a#b", "<x/>", false);
    } catch (const soap::TransportError& e) {
        r.status = e.status();
        r.text = e.what();
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

// Headers at once, then the body a byte at a time with `gap` between bytes.
Reply trickling(milliseconds gap, std::size_t bytesBeforeGaps = 0) {
    return streaming([gap, bytesBeforeGaps](Stream& s) {
        if (!s.send(head("Content-Length: 100000\r\n")) || !s.send(std::string(bytesBeforeGaps, 'x')))
            return;
        while (s.pause(gap) && s.send("x")) {
        }
    });
}

} // namespace

// No byte for the stall limit ends the call then, to within a second, whether the server says nothing
// at all or stops in the middle of the body.
TEST(HttpTransportLimits, StallEndsTheCallAtTheStallLimit) {
    struct Case {
        const char* name;
        std::function<Reply()> reply;
    };
    const Case cases[] = {
        {"no answer at all", [] { return Reply{Action::Stall}; }},
        {"stops after part of the body", [] { return trickling(milliseconds(5000), 50000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&](const RawHttpServer::Request&) { return c.reply(); });
        const Timed r = timedCall(server, 1, 20);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, "Сервер не отвечает: нет данных дольше 1 с");
        EXPECT_GE(r.seconds, 1.0);
        EXPECT_LT(r.seconds, 2.0);
    }
}

// A server that sends a byte every half second never stalls (the stall limit is 1 s): the call's
// deadline ends it, to within a second.
TEST(HttpTransportLimits, DeadlineEndsATrickle) {
    RawHttpServer server([](const RawHttpServer::Request&) { return trickling(milliseconds(500)); });
    const Timed r = timedCall(server, 1, 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "Сервер не передал ответ за 2 с");
    EXPECT_GE(r.seconds, 2.0);
    EXPECT_LT(r.seconds, 3.0);
}
