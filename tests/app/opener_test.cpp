#include "app/opener.hpp"

#include <gtest/gtest.h>

#include <string>

namespace app_opener_test {

TEST(Opener, OpensOnlyHttpAddressesWithAHostAndNoCredentials) {
    struct Case {
        std::string address;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/docs?q=1#top", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.com", false},
        {"https:///path-only", false},
        {"https://user@example.com/", false},
        {"https://user:secret@example.com/", false},
        {"not an address", false},
        {"", false},
        {"https://example.com/" + std::string(8192 - 20, 'a'), true},
        {"https://example.com/" + std::string(8192 - 19, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener::check(c.address).has_value(), c.opens) << c.address.substr(0, 60);
}

}  // namespace app_opener_test
