// Which proxy a request goes through, and how a proxy is read and shown.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/MemorySettingsStore.h"
#include "platform/ProxyChoice.h"

namespace quiltara {
namespace {

struct RouteCase {
    const char* environment; // "NAME=VALUE ..."
    const char* scheme;
    const char* route; // "PROXY ORIGIN", empty: straight to the server a.example
    ProxyChoice choice = {};
};

const RouteCase kRoutes[] = {
    {"", "http", ""},
    {"http_proxy=p:1", "https", ""},
    {"HTTPS_PROXY=p:2", "https", "p:2 from HTTPS_PROXY"},
    {"https_proxy=p:1 HTTPS_PROXY=p:2", "https", "p:1 from https_proxy"},
    {"all_proxy=p:3 ALL_PROXY=p:4", "https", "p:3 from all_proxy"},
    {"http_proxy= all_proxy=p:3", "http", "p:3 from all_proxy"}, // empty counts as unset
    {"http_proxy=p:1 no_proxy=a.example", "http", ""},
    {"http_proxy=p:1 NO_PROXY=a.example", "http", ""},
    {"http_proxy=p:1 no_proxy=b.example NO_PROXY=a.example", "http", "p:1 from http_proxy"},
    {"no_proxy=*", "https", "", ProxyChoice::Through("http://given:8080", "--proxy")},
    {"no_proxy=b.example", "https", "http://given:8080 from --proxy",
     ProxyChoice::Through("http://given:8080", "--proxy")},
};

TEST(ProxyChoiceTest, RequestsTakeTheProxyLibcurlWouldTake) {
    for (const RouteCase& c : kRoutes) {
        std::map<std::string, std::string> environment;
        std::istringstream assignments(c.environment);
        for (std::string assignment; assignments >> assignment;) {
            const auto eq = assignment.find('=');
            environment[assignment.substr(0, eq)] = assignment.substr(eq + 1);
        }
        const auto lookup = [&environment](const char* name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt
                                              : std::optional<std::string>(found->second);
        };
        const std::optional<ProxyRoute> route = ProxyFor(c.scheme, "a.example", c.choice, lookup);
        EXPECT_EQ(route ? route->url + " " + route->origin : "", c.route)
            << c.environment << " for " << c.scheme;
    }
}

TEST(ProxyChoiceTest, NoProxyListsNameHostsDomainsAndNetworks) {
    const struct {
        const char* host;
        const char* list;
        bool bypass;
    } cases[] = {
        {"a.example", "*", true},
        {"a.example", "", false},
        {"a.example", "a.example", true},
        {"A.Example", "a.EXAMPLE", true},
        {"tiles.a.example", "a.example", true},
        {"tiles.a.example", ".a.example", true},
        {"a.example", ".a.example", true},
        {"nota.example", "a.example", false},
        {"a.example.", "a.example", true},
        {"a.example", "a.example.", true},
        {"b.example", "x.org, ,a.example  b.example", true},
        {"b.example", "x.org,,a.example", false},
        {"a.example", "*.example", false}, // no wildcard beyond "*" alone
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.2", "127.0.0.1", false},
        {"10.1.2.3", "10.0.0.0/8", true},
        {"11.1.2.3", "10.0.0.0/8", false},
        {"192.168.5.1", "192.168.4.0/23", true},
        {"192.168.6.1", "192.168.4.0/23", false},
        {"127.0.0.1", "localhost", false}, // names and addresses are not resolved
        {"[::1]", "::1", true},
        {"[2001:db8::5]", "2001:db8::/32", true},
        {"[2001:db9::5]", "2001:db8::/32", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NoProxyNames(c.host, c.list), c.bypass) << c.host << " in '" << c.list << "'";
    }
}

TEST(ProxyChoiceTest, ProxyTextsAreReadOrRefusedWithTheirCredentialsMasked) {
    using Kind = ProxyChoice::Kind;
    const struct {
        const char* text;
        Kind emptyMeans;
        std::optional<Kind> kind; // nothing: refused
        const char* url;          // Given: the address kept; refused: part of the reason
    } cases[] = {
        {"", Kind::Environment, Kind::Environment, ""},
        {"  ", Kind::Direct, Kind::Direct, ""},
        {"Direct", Kind::Environment, Kind::Direct, ""},
        {" proxy.example:3128 ", Kind::Environment, Kind::Given, "proxy.example:3128"},
        {"http://u:p@proxy.example:3128/", Kind::Environment, Kind::Given,
         "http://u:p@proxy.example:3128/"},
        {"socks5h://[::1]:1080", Kind::Environment, Kind::Given, "socks5h://[::1]:1080"},
        {"HTTPS://proxy.example", Kind::Environment, Kind::Given, "HTTPS://proxy.example"},
        {"ftp://proxy.example:21", Kind::Environment, std::nullopt, "starts with http://"},
        {"proxy.example:99999", Kind::Environment, std::nullopt, "no number from 1 to 65535"},
        {"proxy.example:", Kind::Environment, std::nullopt, "the port is missing"},
        {"http://u:secret@:8080", Kind::Environment, std::nullopt,
         "'http://***@:8080' is no proxy's address: it names no host"},
        {"proxy example:80", Kind::Environment, std::nullopt, "blanks"},
        {"[::1:80", Kind::Environment, std::nullopt, "in brackets"},
    };
    for (const auto& c : cases) {
        std::string why;
        const std::optional<ProxyChoice> read = ReadProxyText(c.text, "--proxy", c.emptyMeans, why);
        ASSERT_EQ(read.has_value(), c.kind.has_value()) << c.text << ": " << why;
        if (read) {
            EXPECT_EQ(read->kind, *c.kind) << c.text;
            EXPECT_EQ(read->url, c.url) << c.text;
        } else {
            EXPECT_NE(why.find(c.url), std::string::npos) << c.text << ": " << why;
            EXPECT_EQ(why.find("secret"), std::string::npos) << why;
        }
    }
    const struct {
        const char* url;
        const char* shown;
    } masks[] = {
        {"http://proxy:3128", "http://proxy:3128"},
        {"http://user:pass@proxy:3128", "http://***@proxy:3128"},
        {"user:p@ss@proxy:3128/x@y", "***@proxy:3128/x@y"},
        {"socks5://only-user@[::1]:1080", "socks5://***@[::1]:1080"},
        {"proxy:3128/path@x", "proxy:3128/path@x"},
    };
    for (const auto& m : masks) {
        EXPECT_EQ(MaskedProxy(m.url), m.shown) << m.url;
    }
}

TEST(ProxyChoiceTest, TheSettingIsTheEnvironmentUnlessItNamesAProxyOrDirect) {
    MemorySettingsStore settings;
    EXPECT_EQ(ProxySetting(settings, "the setting").kind, ProxyChoice::Kind::Environment);
    settings.SetString(kProxySetting, "direct");
    EXPECT_EQ(ProxySetting(settings, "the setting").kind, ProxyChoice::Kind::Direct);
    // A stored text that is no address is still tried, so its failure names it.
    for (const char* stored : {"http://proxy:3128", "not a proxy"}) {
        settings.SetString(kProxySetting, stored);
        const ProxyChoice choice = ProxySetting(settings, "the setting");
        EXPECT_EQ(choice.kind, ProxyChoice::Kind::Given) << stored;
        EXPECT_EQ(choice.url, stored);
        EXPECT_EQ(choice.origin, "the setting");
    }
}

} // namespace
} // namespace quiltara
