/*
 * Checks the viewer in two layers. The first tests call the address check, share link split, HTML
 * injection and error page directly with literal input. The ViewerFetch tests then run
 * einvoice_view_page against a fake server, which is loaded with replies first and afterwards
 * asked which calls it received. Those recorded calls matter as much as the pages, since they show
 * which host was contacted and that a refused one was not.
 */
#include "einvoice/document_viewer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "einvoice/test_support.hpp"

namespace vontrel::einvoice {
namespace {

// Adds the two taxpayer portal hosts to the shared fake settings; without them the viewer would
// refuse the addresses on those hosts that the tests below use.
MyInvoisSettings viewer_settings_for(const testing::FakeMyInvois& fake) {
  MyInvoisSettings settings = settings_for(fake);
  settings.hosts.taxpayer_portal_production = testing::taxpayer_portal_host;
  settings.hosts.taxpayer_portal_sandbox = testing::taxpayer_portal_sandbox_host;
  return settings;
}

// The values are positional: the API pair, the portal pair, then the taxpayer portal pair,
// production before sandbox in each. Swapping a pair would change which hosts the cases below
// expect to be accepted.
MyInvoisHosts viewer_test_hosts() {
  return {"api.myinvois.test",   "preprod-api.myinvois.test",  "portal.myinvois.test", "preprod-portal.myinvois.test",
          "mytax.myinvois.test", "preprod-mytax.myinvois.test"};
}

// Written out in full, not shared with the code under test, so a change of wording shows up as a
// failure.
constexpr const char* only_share_urls = "Only LHDN MyInvois share URLs can be viewed here.";
constexpr const char* invalid_url = "Invalid e-invoice viewer URL.";

TEST(ViewerAddressCheck, AcceptsHttpsOnTheFourHostsOnly) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
    const char* host;
    const char* port;
  };
  // The accepted rows cover trimming, capitals in scheme and host, a kept port 8443 and a dropped
  // 443. The refused ones include an accepted name used as a suffix and as a prefix of another
  // host, which a substring comparison would let through, and the API host, which is allowed as a
  // redirect target but not as an address. A port of 99999 is above 65535, so the URL does not
  // parse at all.
  const Case cases[] = {
      {"  https://portal.myinvois.test/U1/share/L1 \n", nullptr, "portal.myinvois.test", ""},
      {"https://PORTAL.MyInvois.test/U1/share/L1", nullptr, "portal.myinvois.test", ""},
      {"HTTPS://preprod-portal.myinvois.test/x", nullptr, "preprod-portal.myinvois.test", ""},
      {"https://mytax.myinvois.test:8443/x", nullptr, "mytax.myinvois.test", "8443"},
      {"https://preprod-mytax.myinvois.test:443/x", nullptr, "preprod-mytax.myinvois.test", ""},
      {"http://portal.myinvois.test/U1/share/L1", only_share_urls, "", ""},
      {"https://evil.portal.myinvois.test/x", only_share_urls, "", ""},
      {"https://portal.myinvois.test.evil/x", only_share_urls, "", ""},
      {"https://api.myinvois.test/x", only_share_urls, "", ""},
      {"file:///etc/passwd", only_share_urls, "", ""},
      {"", invalid_url, "", ""},
      {"   ", invalid_url, "", ""},
      {"/U1/share/L1", invalid_url, "", ""},
      {"https://", invalid_url, "", ""},
      {"https://portal.myinvois.test:99999/x", invalid_url, "", ""},
  };
  for (const auto& c : cases) {
    auto checked = viewer_address_check(c.text, viewer_test_hosts());
    if (c.error) {
      // An assertion, not an expectation: error() may be read only when there is no value.
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error(), c.error) << c.text;
      continue;
    }
    // The text after << is evaluated only when the assertion fails, so error() is not touched on
    // an accepted address.
    ASSERT_TRUE(checked) << c.text << ": " << checked.error();
    EXPECT_EQ(checked->host, c.host) << c.text;
    EXPECT_EQ(checked->port, c.port) << c.text;
  }
}

TEST(ViewerShareLink, ThreePiecesWithShareInTheMiddle) {
  struct Case {
    const char* path;
    const char* uuid;  // nullptr: no share link
    const char* long_id;
  };
  // Empty pieces are dropped, so a trailing or doubled slash still leaves three. "//share/L2"
  // leaves two and "/U1/share/L2/more" four, and both are refused. "U%31" would decode to "U1",
  // but the path is judged as written and the percent sign is not allowed.
  const Case cases[] = {
      {"/U1-a_B/share/L2-x_Y", "U1-a_B", "L2-x_Y"},
      {"/U1/SHARE/L2", "U1", "L2"},
      {"/U1/share/L2/", "U1", "L2"},
      {"//U1//share///L2", "U1", "L2"},
      {"/U1/share/L2/more", nullptr, nullptr},
      {"//share/L2", nullptr, nullptr},
      {"/U1/shared/L2", nullptr, nullptr},
      {"/U%31/share/L2", nullptr, nullptr},
      {"/U1/share/L.2", nullptr, nullptr},
      {"/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto link = viewer_share_link(c.path);
    if (!c.uuid) {
      EXPECT_FALSE(link) << c.path;
      continue;
    }
    ASSERT_TRUE(link) << c.path;
    EXPECT_EQ(link->uuid, c.uuid) << c.path;
    EXPECT_EQ(link->long_id, c.long_id) << c.path;
  }
}

TEST(ViewerInjection, AfterTheFirstBareHeadTagOrInFront) {
  ViewerAddress address{"https://portal.myinvois.test/x", "portal.myinvois.test", "", "/x"};
  const std::vector<std::string> hosts{"portal.myinvois.test"};
  // Capital tags must be found while the page's own spelling is kept in the output.
  const std::string capitals = viewer_injected_html("<!DOCTYPE html><HTML><HEAD><title>t</title>", address, hosts);
  EXPECT_TRUE(capitals.starts_with("<!DOCTYPE html><HTML><HEAD><base href=\"https://portal.myinvois.test/\"><script>"))
      << capitals;
  EXPECT_TRUE(capitals.ends_with("</script><title>t</title>"));
  // A head tag with attributes does not match the bare one, so the injection goes in front of
  // everything, the doctype included.
  const std::string attributes = viewer_injected_html("<!DOCTYPE html><head lang=\"en\"></head>", address, hosts);
  EXPECT_TRUE(attributes.starts_with("<base href=\"https://portal.myinvois.test/\"><script>")) << attributes;
  EXPECT_TRUE(attributes.ends_with("</script><!DOCTYPE html><head lang=\"en\"></head>"));

  // Only the port field changes; the base element is built from host and port, not from the
  // address's url.
  address.port = "8443";
  EXPECT_NE(viewer_injected_html("<head>", address, hosts).find("<base href=\"https://portal.myinvois.test:8443/\">"),
            std::string::npos);
  // A host list that could end the script early cannot.
  const std::string hostile = viewer_injected_html("<head>", address, {"</script><b>"});
  // The injected script ends in a real closing tag, but nothing follows it in this input, so the
  // searched text could come only from the host list. There its "</" has become "<\/".
  EXPECT_EQ(hostile.find("</script><b>"), std::string::npos);
}

TEST(ViewerErrorPage, MessageEscapedInTheBox) {
  // The input has both an angle bracket pair and an ampersand, so a wrong order of replacement,
  // giving "&amp;lt;", would fail as well.
  const http_api::Response page = viewer_error_page(502, "a <b> & c");
  EXPECT_EQ(page.status, 502);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<div class=\"box\">a &lt;b&gt; &amp; c</div>"), std::string::npos);
}

// Against the fake MyInvois and its web hosts over TLS on loopback.
TEST(ViewerFetch, ShareLinksCallTheirApiHost) {
  testing::FakeMyInvois fake;
  const MyInvoisSettings settings = viewer_settings_for(fake);
  // Registered once by its identifiers and used by all four cases below, whichever API host they
  // reach.
  fake.share_summary("U1", "L1", {200, "application/json", R"({"supplierName":"Kedai Ali","uuid":"U1"})"});
  struct Case {
    const char* host;
    const char* api_host;
  };
  // Only the sandbox portal leads to the sandbox API. The last row pins that the sandbox taxpayer
  // portal is summarised by the production one.
  const Case cases[] = {
      {testing::myinvois_portal_host, testing::myinvois_production_host},
      {testing::myinvois_portal_sandbox_host, testing::myinvois_sandbox_host},
      {testing::taxpayer_portal_host, testing::myinvois_production_host},
      {testing::taxpayer_portal_sandbox_host, testing::myinvois_production_host},
  };
  for (const auto& c : cases) {
    // The fake keeps the calls of earlier rows, so the count is taken first and must grow by
    // exactly one: the summary is fetched and the portal page itself is not.
    const std::size_t before = fake.calls().size();
    const http_api::Response page = einvoice_view_page(settings, std::string("https://") + c.host + "/U1/share/L1");
    EXPECT_EQ(page.status, 200) << c.host << page.body;
    EXPECT_EQ(page.headers.find("cache-control").value_or(""), "no-store");
    EXPECT_NE(page.body.find("Kedai Ali"), std::string::npos);
    // The logo is addressed on the host the user opened, not on the API host that gave the
    // summary.
    EXPECT_NE(page.body.find(std::string("https://") + c.host + "/logo64.png"), std::string::npos);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), before + 1) << c.host;
    EXPECT_EQ(calls.back().host, c.api_host);
    EXPECT_EQ(calls.back().path, "/admin/api/v1/public/documents/U1/share/L1");
    EXPECT_EQ(calls.back().user_agent, "Vontrel Desktop");
  }
  // No summary is registered for this pair, so the fake's 404 becomes a 502 that names the 404 in
  // its text.
  const http_api::Response missing = einvoice_view_page(settings, "https://portal.myinvois.test/U2/share/L2");
  EXPECT_EQ(missing.status, 502);
  EXPECT_NE(missing.body.find("LHDN could not return this validated e-invoice (HTTP 404)."), std::string::npos);
  // A 200 with broken JSON passes the status check and has to be caught by the reading of the
  // body.
  fake.share_summary("U3", "L3", {200, "application/json", "{not json"});
  const http_api::Response unreadable = einvoice_view_page(settings, "https://portal.myinvois.test/U3/share/L3");
  EXPECT_EQ(unreadable.status, 502);
  EXPECT_NE(unreadable.body.find("Validated e-invoice response could not be read: "), std::string::npos);
  // front() is evaluated only when the list is not empty, as the message is built on failure
  // alone.
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST(ViewerFetch, PassedOnPages) {
  testing::FakeMyInvois fake;
  const MyInvoisSettings settings = viewer_settings_for(fake);
  fake.web_page(testing::myinvois_portal_host, "/caps", {200, "text/html", "<HTML><HEAD><title>c</title></HEAD>"});
  // The stylesheet contains "<head>" on purpose: an injection that looked at the body and not at
  // the type would change it.
  fake.web_page(testing::myinvois_portal_host, "/style.css", {200, "text/css", "<head>body{}"});
  // Given no type, the page must come back as HTML and be injected like one.
  fake.web_page(testing::taxpayer_portal_host, "/untyped", {200, "", "<head></head>"});
  const http_api::Response caps = einvoice_view_page(settings, "https://portal.myinvois.test/caps");
  EXPECT_EQ(caps.status, 200);
  EXPECT_EQ(caps.content_type, "text/html");
  EXPECT_TRUE(caps.body.starts_with("<HTML><HEAD><base href=\"https://portal.myinvois.test/\"><script>")) << caps.body;
  const http_api::Response css = einvoice_view_page(settings, "https://portal.myinvois.test/style.css");
  EXPECT_EQ(css.content_type, "text/css");
  EXPECT_EQ(css.body, "<head>body{}");
  const http_api::Response untyped = einvoice_view_page(settings, "https://mytax.myinvois.test/untyped");
  EXPECT_EQ(untyped.content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(untyped.body.starts_with("<head><base href=\"https://mytax.myinvois.test/\">"));
  // A plain page keeps the site's 404 and its text, unlike the missing share link above, which
  // gives 502.
  const http_api::Response missing = einvoice_view_page(settings, "https://portal.myinvois.test/none");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("Page not found"), std::string::npos);
}

// A redirect is followed only to https on a host of the settings, at most 8
// times; anything else ends the fetch before the other host is asked.
TEST(ViewerFetch, RedirectsCheckedHopByHop) {
  testing::FakeMyInvois fake;
  const MyInvoisSettings settings = viewer_settings_for(fake);
  // Builds a 302 with an empty body, so text found in a result must come from the landing page or
  // the error page.
  auto redirect = [](std::string location) {
    testing::FakeReply reply{302, "text/html", ""};
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
  };
  fake.web_page(testing::myinvois_portal_host, "/to-taxpayer", redirect("https://mytax.myinvois.test/landing"));
  fake.web_page(testing::taxpayer_portal_host, "/landing", {200, "text/plain", "landed"});
  fake.web_page(testing::myinvois_portal_host, "/to-elsewhere", redirect("https://elsewhere.test/steal"));
  fake.web_page(testing::myinvois_portal_host, "/to-http", redirect("http://mytax.myinvois.test/landing"));
  fake.web_page(testing::myinvois_portal_host, "/relative", redirect("/landing-here"));
  fake.web_page(testing::myinvois_portal_host, "/landing-here", {200, "text/plain", "here"});
  // Registers /loop0 to /loop8, each pointing to the next, with /loop9 as the end. From /loop0
  // that takes nine redirects, one over the limit; from /loop1 it takes eight.
  for (int n = 0; n < 9; ++n)
    fake.web_page(testing::myinvois_portal_host, "/loop" + std::to_string(n),
                  redirect("/loop" + std::to_string(n + 1)));
  fake.web_page(testing::myinvois_portal_host, "/loop9", {200, "text/plain", "too far"});
  fake.web_page(testing::myinvois_portal_host, "/loop1", redirect("/loop2"));

  const http_api::Response followed = einvoice_view_page(settings, "https://portal.myinvois.test/to-taxpayer");
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "landed");
  // A Location without a host is resolved against the page that sent it and stays on the portal.
  EXPECT_EQ(einvoice_view_page(settings, "https://portal.myinvois.test/relative").body, "here");
  struct Case {
    const char* url;
    const char* message;
  };
  // The http row names an accepted host, so it is the scheme alone that gets it refused. The loop
  // row stays on one accepted host and fails by count only.
  const Case refused[] = {
      {"https://portal.myinvois.test/to-elsewhere",
       "Viewer load failed: Redirect refused: https://elsewhere.test/steal"},
      {"https://portal.myinvois.test/to-http",
       "Viewer load failed: Redirect refused: http://mytax.myinvois.test/landing"},
      {"https://portal.myinvois.test/loop0", "Viewer load failed: Maximum (8) redirects followed"},
  };
  for (const auto& [url, message] : refused) {
    const http_api::Response page = einvoice_view_page(settings, url);
    EXPECT_EQ(page.status, 502) << url;
    EXPECT_NE(page.body.find(message), std::string::npos) << url << page.body;
  }
  // Eight hops are followed: /loop1 to /loop9.
  EXPECT_EQ(einvoice_view_page(settings, "https://portal.myinvois.test/loop1").body, "too far");
  // Looks through the calls of the whole test: the refusal must come before the other host is
  // contacted, not after its reply.
  for (const auto& call : fake.calls()) EXPECT_NE(call.host, testing::elsewhere_host);
}

}  // namespace
}  // namespace vontrel::einvoice
