/*
 * Checks how the status endpoint's settings and credentials are read: listen addresses, and access
 * tokens taken from a header, a query or a file. Most tests are tables whose rows run through one
 * loop, so a new case is usually just a new row. Failure messages carry the row's input or name to
 * tell which one broke. Only the token file test touches the disk, in a directory that it creates
 * and removes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "status/access_token.h"
#include "status/listen_address.h"

namespace skirmish {

// The rows fix the grammar: a port is required, 0 and 65535 are accepted, an IPv6 address needs
// brackets, and brackets may hold nothing but an address.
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
        {"localhost:8080", true, "http://localhost:8080/"},
        {"admin.example.net:0", true, "http://admin.example.net:0/"},
        {"1.2.3:80", false, ""},  // a mistyped address, not a name
        {"300.1.1.1:80", false, ""},
        {"-host:80", false, ""},
        {"[localhost]:80", false, ""},
        {"a_b:80", false, ""},
        {":80", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        ListenAddress address;
        std::string error;
        // Stops at the first wrong verdict, because the checks below read the address or the error
        // according to it.
        ASSERT_EQ(parseListenAddress(c.text, &address, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(listenUrl(address), c.url);
        } else {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;  // names the value
        }
    }
}

// A prefix and an extension of the token both fail, and so does a token repeated twice. The \x74
// row is the letter t written as an escape, so its bytes equal s3cret.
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

// The query is used when the header yields no token, as with a Bearer followed by spaces alone.
// Its parameter name must match in full, so tokens=no gives nothing, and percent escapes are
// decoded: a%2Fb%20c becomes a/b c.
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
        {"bearer abc", "/status", "abc"},  // the scheme in any case
        {"BEARER abc", "/status", "abc"},
        {"Bearer   abc", "/status", "abc"},
        {"Bearerabc", "/status", ""},
        {"Bearer  ", "/status?token=xyz", "xyz"},
        {"", "/status?token=%zz", "%zz"},  // a broken escape stays as it is
        {"", "/status", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(requestToken(c.authorization, c.target), c.token) << c.target;
    EXPECT_EQ(targetPath("/status?token=x"), "/status");
    EXPECT_EQ(targetPath("/"), "/");
}

// The token file: its text without the line end; an error naming the path
// for a file missing, empty, of several lines or too long.
TEST(AccessToken, FromAFile) {
    // The clock count in the name keeps runs from sharing a directory and finding each other's
    // files.
    const std::string dir = std::filesystem::temp_directory_path().string() + "/skirmish-token-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::filesystem::create_directories(dir);
    const struct {
        const char* name;
        std::string text;  // written to the file; "(none)": no file
        bool ok;
        const char* token;  // or the error's ending
    } cases[] = {
        {"plain", "s3cret", true, "s3cret"},
        {"newline", "s3cret\n", true, "s3cret"},
        {"crlf", "s3cret\r\n", true, "s3cret"},
        {"spaces", " s3 cret \n", true, " s3 cret "},
        {"empty", "", false, ": empty"},
        {"blank", "\n\n", false, ": empty"},
        {"lines", "one\ntwo\n", false, ": more than one line"},
        {"long", std::string(MAX_TOKEN_FILE_BYTES + 1, 'a'), false, ": longer than 4096 bytes"},
        {"missing", "(none)", false, ""},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        // Binary mode writes the line ends exactly as the table gives them, where text mode could
        // change \n on Windows. The temporary stream closes at the end of this statement, so the
        // file is complete before it is read.
        if (c.text != "(none)") std::ofstream(path, std::ios::binary) << c.text;
        // Starts with a known value so that the check below can show a failed read leaves the
        // caller's token alone.
        std::string token = "unchanged", error;
        ASSERT_EQ(readTokenFile(path, &token, &error), c.ok) << c.name << ": " << error;
        if (c.ok) {
            EXPECT_EQ(token, c.token) << c.name;
            continue;
        }
        EXPECT_EQ(token, "unchanged") << c.name;
        EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << error;  // names the path
        EXPECT_TRUE(error.ends_with(c.token)) << error;
    }
    std::string token, error;
    // A directory exists but has no text to read, so it must fail like a missing file and be named
    // in the error.
    EXPECT_FALSE(readTokenFile(dir, &token, &error)) << "a directory";
    EXPECT_NE(error.find(dir), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

}  // namespace skirmish
