// The link state and the age of the data from the worker's reports, at chosen moments.
#include "core/LinkState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vemlo;
using namespace std::chrono_literals;

namespace {

// One report of the worker, `at` seconds after the start.
struct Event {
    // Data is an answer that brought a period state, End the finish of a poll whatever came of it.
    // The two are separate events because a poll can end with nothing received.
    enum Kind { Start, End, Data, Failure } kind;
    int at;
};

// One script of reports and what the monitor must say at `lookAt`. An `age` of -1 stands for no
// data received yet. `hintStart` is compared as a prefix, so the rest of a longer hint is not
// checked here.
struct Case {
    const char* name;
    std::vector<Event> events;
    int lookAt; // seconds
    TLinkStatus status;
    bool stale;
    int age;
    std::string text;
    std::string hintStart; // empty: no hint
};

// Two limits meet in these rows. A running poll counts as waiting once it has lasted more than 5
// seconds: started at 10, it is still usual at 15 and waiting at 16. Data is stale beyond twice
// the 15-second interval: 30 seconds is fresh, 31 is not. A transport failure marks the data stale
// at once, even at an age of 7 seconds.
TEST(LinkMonitorTest, StatusAgeAndStaleMarkFollowTheReports) {
    const Case cases[] = {
        {"nothing yet", {}, 100, TLinkStatus::Connected, false, -1, "Связь: есть", ""},
        {"fresh answer", {{Event::Start, 0}, {Event::Data, 1}, {Event::End, 1}}, 20, TLinkStatus::Connected, false,
         19, "Связь: есть", ""},
        {"a poll under way, still usual", {{Event::Data, 0}, {Event::Start, 10}}, 15, TLinkStatus::Connected, false,
         15, "Связь: есть", ""},
        {"a poll under way too long", {{Event::Data, 0}, {Event::Start, 10}}, 16, TLinkStatus::Waiting, false, 16,
         "Связь: ожидание ответа сервера (6 с)", ""},
        {"exactly twice the interval is not old yet", {{Event::Data, 0}}, 30, TLinkStatus::Connected, false, 30,
         "Связь: есть", ""},
        {"older than twice the interval", {{Event::Data, 0}}, 31, TLinkStatus::Connected, true, 31,
         "Связь: есть · данные 31 с назад", "Данные устарели. Последнее состояние периода получено 31 с назад."},
        {"slow server answering nothing", {{Event::Data, 0}, {Event::Start, 5}}, 65, TLinkStatus::Waiting, true, 65,
         "Связь: ожидание ответа сервера (60 с) · данные 65 с назад", "Данные устарели."},
        {"transport failure", {{Event::Data, 0}, {Event::Start, 5}, {Event::Failure, 6}, {Event::End, 6}}, 7,
         TLinkStatus::Lost, true, 7, "Связь: потеряна, идут повторные попытки", "Связь с сервером потеряна."},
        {"lost before any data", {{Event::Start, 0}, {Event::Failure, 1}, {Event::End, 1}}, 2, TLinkStatus::Lost,
         true, -1, "Связь: потеряна, идут повторные попытки",
         "Связь с сервером потеряна. Состояние периода ещё не получено."},
        {"an answer after a loss clears it",
         {{Event::Data, 0}, {Event::Failure, 6}, {Event::Start, 11}, {Event::Data, 12}, {Event::End, 12}}, 13,
         TLinkStatus::Connected, false, 1, "Связь: есть", ""},
        {"an ended poll without data is not a loss", {{Event::Data, 0}, {Event::Start, 3}, {Event::End, 20}}, 21,
         TLinkStatus::Connected, false, 21, "Связь: есть", ""},
    };
    // A fixed origin: the real clock is never read, so the second on either side of a limit can be
    // tested exactly.
    const Clock::TimePoint t0{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLinkMonitor m;
        m.SetPollInterval(15000);
        // Reports are replayed in list order. The monitor gets a time with Start and Data alone;
        // the seconds written beside End and Failure are for the reader.
        for (const Event& e : c.events) {
            const auto at = t0 + std::chrono::seconds(e.at);
            switch (e.kind) {
            case Event::Start: m.PollStarted(at); break;
            case Event::End: m.PollEnded(); break;
            case Event::Data: m.DataArrived(at); break;
            case Event::Failure: m.TransportFailed(); break;
            }
        }
        const TLinkView v = m.View(t0 + std::chrono::seconds(c.lookAt));
        EXPECT_EQ(v.Status, c.status);
        EXPECT_EQ(v.Stale, c.stale);
        EXPECT_EQ(v.AgeSeconds, c.age);
        EXPECT_EQ(v.Text.toStdString(), c.text);
        if (c.hintStart[0] == 0)
            EXPECT_TRUE(v.Hint.isEmpty()) << v.Hint.toStdString();
        else
            EXPECT_TRUE(v.Hint.startsWith(QString::fromUtf8(c.hintStart))) << v.Hint.toStdString();
    }
}

// The steps share one monitor and their order matters. 60000 ms gives a limit of 120 s, so 119 is
// fresh and 121 stale; 9000 gives 18 s, so 19 is stale. The last step passes 0 and must still find
// 19 stale, which holds because 9000 stays in force.
TEST(LinkMonitorTest, TheIntervalSetsWhenDataIsOld) {
    TLinkMonitor m;
    const Clock::TimePoint t0{};
    m.DataArrived(t0);
    struct Step { int interval, lookAt; bool stale; };
    for (const Step s : {Step{60000, 119, false}, Step{60000, 121, true}, Step{9000, 19, true}, Step{0, 19, true}}) {
        SCOPED_TRACE(std::to_string(s.interval) + "/" + std::to_string(s.lookAt));
        m.SetPollInterval(s.interval); // 0 keeps the interval before
        EXPECT_EQ(m.View(t0 + std::chrono::seconds(s.lookAt)).Stale, s.stale);
    }
}

} // namespace
