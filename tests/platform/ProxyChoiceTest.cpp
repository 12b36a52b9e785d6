// Which proxy a request goes through, and how a proxy is read and shown.
#include <gtest/gtest.h>

#include <map>

#include "platform/MemorySettingsStore.h"
#include "platform/ProxyChoice.h"

namespace quiltara {
namespace {

struct RouteCase {
    const char* name;
    std::map<std::string, std::string> environment;
    ProxyChoice choice;
    std::string scheme;
    std::string host;
    std::string proxy; // empty: straight to the server
    std::string origin;
};

const ProxyChoice kEnvironment;
const ProxyChoice kGiven = ProxyChoice::Through("http://given:8080", "--proxy");

const RouteCase kRoutes[] = {
    {"nothing set", {}, kEnvironment, "http", "a.example", "", ""},
    {"http_proxy for http",
     {{"http_proxy", "p:1"}},
     kEnvironment,
     "http",
     "a.example",
     "p:1",
     "from http_proxy"},
    {"never HTTP_PROXY", {{"HTTP_PROXY", "p:1"}}, kEnvironment, "http", "a.example", "", ""},
    {"http_proxy is not for https",
     {{"http_proxy", "p:1"}},
     kEnvironment,
     "https",
     "a.example",
     "",
     ""},
    {"HTTPS_PROXY for https",
     {{"HTTPS_PROXY", "p:2"}},
     kEnvironment,
     "https",
     "a.example",
     "p:2",
     "from HTTPS_PROXY"},
    {"https_proxy before HTTPS_PROXY",
     {{"https_proxy", "p:1"}, {"HTTPS_PROXY", "p:2"}},
     kEnvironment,
     "https",
     "a.example",
     "p:1",
     "from https_proxy"},
    {"all_proxy when the scheme has none",
     {{"all_proxy", "p:3"}, {"ALL_PROXY", "p:4"}},
     kEnvironment,
     "https",
     "a.example",
     "p:3",
     "from all_proxy"},
    {"ALL_PROXY last",
     {{"ALL_PROXY", "p:4"}},
     kEnvironment,
     "http",
     "a.example",
     "p:4",
     "from ALL_PROXY"},
    {"an empty variable counts as unset",
     {{"http_proxy", ""}, {"all_proxy", "p:3"}},
     kEnvironment,
     "http",
     "a.example",
     "p:3",
     "from all_proxy"},
    {"no_proxy names the host",
     {{"http_proxy", "p:1"}, {"no_proxy", "a.example"}},
     kEnvironment,
     "http",
     "a.example",
     "",
     ""},
    {"NO_PROXY when no_proxy is unset",
     {{"http_proxy", "p:1"}, {"NO_PROXY", "a.example"}},
     kEnvironment,
     "http",
     "a.example",
     "",
     ""},
    {"no_proxy before NO_PROXY",
     {{"http_proxy", "p:1"}, {"no_proxy", "b.example"}, {"NO_PROXY", "a.example"}},
     kEnvironment,
     "http",
     "a.example",
     "p:1",
     "from http_proxy"},
    {"a given proxy wins",
     {{"http_proxy", "p:1"}},
     kGiven,
     "http",
     "a.example",
     "http://given:8080",
     "from --proxy"},
    {"no_proxy bypasses a given proxy", {{"no_proxy", "*"}}, kGiven, "https", "a.example", "", ""},
    {"direct whatever the environment says",
     {{"http_proxy", "p:1"}},
     ProxyChoice::None(),
     "http",
     "a.example",
     "",
     ""},
};

TEST(ProxyChoiceTest, RequestsTakeTheProxyLibcurlWouldTake) {
    for (const RouteCase& c : kRoutes) {
        const auto lookup = [&c](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::nullopt
                                                : std::optional<std::string>(found->second);
        };
        const std::optional<ProxyRoute> route = ProxyFor(c.scheme, c.host, c.choice, lookup);
        EXPECT_EQ(route ? route->url : "", c.proxy) << c.name;
        EXPECT_EQ(route ? route->origin : "", c.origin) << c.name;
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
