/*
 * Checks which URL schemes may be handed to the desktop and that openUrl() refuses the others.
 */
#include "platform/Shell.h"

#include <gtest/gtest.h>

TEST(Shell, OnlyWebMailAndFileUrlsAreOpenable) {
    // The scheme decides, in any letter case. A relative path has no scheme and is refused, as is
    // an empty URL.
    const struct {
        const char* url;
        bool openable;
    } cases[] = {
        {"http://exchange.example/notice", true},
        {"HTTPS://exchange.example/", true},
        {"mailto:support@exchange.example", true},
        {"file:///home/user/Documents/deal.xls", true},
        {"javascript:alert(1)", false},
        {"ftp://exchange.example/file", false},
        {"smb://server/share", false},
        {"x-scheme-handler://run", false},
        {"relative/path.xls", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::isOpenableUrl(QUrl(c.url)), c.openable) << c.url;
}

TEST(Shell, RefusedUrlIsNotOpened) {
    EXPECT_FALSE(platform::openUrl(QUrl("javascript:alert(1)")));
    EXPECT_FALSE(platform::openUrl(QUrl()));
}
