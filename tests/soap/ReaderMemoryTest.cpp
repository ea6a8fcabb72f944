// Peak memory of the reader on bodies near the size limit built to cost it the most: every one decodes or
// is refused, with at most three times the body more resident memory (four with the body itself) plus
// 16 MB. Each decode runs in a child process, so what the test process freed before does not hide growth.
#include "TestInterface.h"

#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using namespace soaptest;

namespace {

constexpr std::size_t kMB = 1u << 20;

// VmRSS or VmHWM of this process, in bytes.
std::size_t statusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::stoull(line.substr(n + 1)) * 1024;
    return 0;
}

struct Outcome {
    long long peakGrowth = -1; // bytes above the resident size before the decode
    int result = 0;            // 1 decoded, 2 refused with a GeneralError, 3 anything else
    char text[200] = {};
};

// Decodes body in a child process and returns how much its resident memory grew at the peak.
Outcome measure(const std::string& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Outcome o;
        malloc_trim(0); // free pages go back, so reusing them shows as growth
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const std::size_t before = statusBytes("VmRSS");
        try {
            soap::decodeResponse(Iface, echo(), body);
            o.result = 1;
        } catch (const soap::GeneralError& e) {
            o.result = 2;
            std::snprintf(o.text, sizeof o.text, "%s", e.what());
        } catch (const std::exception& e) {
            o.result = 3;
            std::snprintf(o.text, sizeof o.text, "%s", e.what());
        }
        o.peakGrowth = static_cast<long long>(statusBytes("VmHWM")) - static_cast<long long>(before);
        (void)!write(fds[1], &o, sizeof o);
        _exit(0);
    }
    close(fds[1]);
    Outcome o;
    if (read(fds[0], &o, sizeof o) != static_cast<ssize_t>(sizeof o))
        o = {};
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return o;
}

// An Echo response whose unknown element `junk` (or the message text) is filled with piece up to the size.
std::string filled(std::string_view before, std::string_view piece, std::string_view after, std::size_t size) {
    const std::string head = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                             "<EchoResponse><return>true</return>";
    const std::string tail = "</EchoResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    std::string s;
    s.reserve(size);
    s.append(head).append(before);
    const std::size_t room = size - s.size() - after.size() - tail.size();
    for (std::size_t n = room / piece.size(); n > 0; --n)
        s.append(piece);
    s.append(after).append(tail);
    return s;
}

void floods(std::size_t size) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    std::string nested;
    for (int i = 0; i < 60; ++i)
        nested += "<a>";
    for (int i = 0; i < 60; ++i)
        nested += "</a>";
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"empty elements", filled("<junk>", "<a/>", "</junk>", size)},
        {"attributes", filled("<junk>", "<a b='' c='' d='' e='' f='' g=''/>", "</junk>", size)},
        {"one element's attributes", filled("<junk ", "b='' ", "/>", size)},
        {"nesting as deep as allowed", filled("<junk>", nested, "</junk>", size)},
        {"elements with text", filled("<junk>", "<a>1</a>", "</junk>", size)},
        {"text pieces", filled("<msg>", "x<!---->", "</msg>", size)},
        {"text between elements", filled("<junk>", "x<b/>", "</junk>", size)},
        {"references", filled("<rec href='#1'/><junk>", "<i href='#1'/>",
                              "</junk></EchoResponse><TOuter id='1'><n>1</n></TOuter><EchoResponse>", size)},
        {"ids", filled("</EchoResponse>", "<o id='a'/>", "<EchoResponse>", size)},
        {"one long string", filled("<msg>", "abcdefgh", "</msg>", size)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.body.size(), soap::Limits{}.maxBodyBytes);
        const Outcome o = measure(c.body);
        ASSERT_GE(o.peakGrowth, 0) << "no measurement";
        EXPECT_NE(o.result, 3) << o.text;
        EXPECT_LT(static_cast<std::size_t>(o.peakGrowth) + c.body.size(), 4 * c.body.size() + 16 * kMB)
            << "grew by " << o.peakGrowth / kMB << " MB for " << c.body.size() / kMB << " MB: " << o.text;
        std::printf("%-28s peak growth %lld MB for %zu MB: %s\n", c.name, o.peakGrowth / static_cast<long long>(kMB),
                    c.body.size() / kMB, o.result == 1 ? "decoded" : o.text);
    }
}

} // namespace

// At the size limit the fixed element budget bites, at 6 MB the one from the body's size.
TEST(ReaderMemory, FloodsNearTheSizeLimitStayWithinFourTimesTheBody) {
    for (const std::size_t size : {soap::Limits{}.maxBodyBytes - 4096, std::size_t{6} * kMB})
        floods(size);
}

// The limit bites on the reader's tables, not on the body copy alone: a flood is refused while it is read.
TEST(ReaderMemory, AFloodOfEmptyElementsIsRefusedWithTheBudget) {
    const std::string body = filled("<junk>", "<a/>", "</junk>", 8 * kMB);
    try {
        soap::decodeResponse(Iface, echo(), body);
        ADD_FAILURE() << "accepted";
    } catch (const soap::GeneralError& e) {
        EXPECT_EQ(std::string(e.what()), "Неверный ответ сервера: слишком много элементов (больше " +
                                             std::to_string(body.size() / 12 + 65536) + ")");
    }
}
