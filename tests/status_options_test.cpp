#include <gtest/gtest.h>

#include "status/access_token.h"
#include "status/listen_address.h"

namespace skirmish {

TEST(ListenAddress, FormsAndUrls) {
    const struct {
        const char* text;
        bool ok;
        const char* url;
    } cases[] = {
        {"127.0.0.1:8080", true, "http://127.0.0.1:8080/"},
        {"[::1]:0", true, "http://[::1]:0/"},
        {"0.0.0.0:65535", true, "http://0.0.0.0:65535/"},
        {"[::]:80", true, "http://[::]:80/"},
        {"::1:80", false, ""},
        {"[::1]", false, ""},
        {"127.0.0.1:-1", false, ""},
        {"127.0.0.1:8080x", false, ""},
        {"host:80", false, ""},
        {":80", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        ListenAddress address;
        std::string error;
        ASSERT_EQ(parseListenAddress(c.text, &address, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(listenUrl(address), c.url);
        } else {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;  // names the value
        }
    }
}

TEST(AccessToken, ComparesWholeTokensOnly) {
    const struct {
        const char* expected;
        const char* given;
        bool equal;
    } cases[] = {
        {"s3cret", "s3cret", true},  {"s3cret", "s3cre", false},   {"s3cret", "s3crets", false},
        {"s3cret", "S3cret", false}, {"s3cret", "", false},        {"", "", false},
        {"ab", "abab", false},       {"s3cret", "s3cre\x74", true},
    };
    for (const auto& c : cases) EXPECT_EQ(tokensEqual(c.expected, c.given), c.equal) << c.expected << " / " << c.given;
}

TEST(AccessToken, FromHeaderOrQuery) {
    const struct {
        const char* authorization;
        const char* target;
        const char* token;
    } cases[] = {
        {"Bearer abc", "/status", "abc"},
        {"Bearer abc", "/status?token=xyz", "abc"},  // the header wins
        {"", "/status?token=xyz", "xyz"},
        {"", "/events?x=1&token=a%2Fb%20c&y=2", "a/b c"},
        {"", "/status?tokens=no", ""},
        {"Basic abc", "/status", ""},
        {"Bearer ", "/status", ""},
        {"", "/status?token=%zz", "%zz"},  // a broken escape stays as it is
        {"", "/status", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(requestToken(c.authorization, c.target), c.token) << c.target;
    EXPECT_EQ(targetPath("/status?token=x"), "/status");
    EXPECT_EQ(targetPath("/"), "/");
}

}  // namespace skirmish
