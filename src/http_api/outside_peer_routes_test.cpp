// The routes added while an OutsidePeerRoutes lives wait on its family and
// name the peer each request waits on; routes added after it wait on
// nothing outside.
#include <gtest/gtest.h>

#include "http_api/router.hpp"

namespace vontrel::http_api {
namespace {

Response answer(const Request&) { return Response{}; }

TEST(OutsidePeerRoutes, RoutesAddedUnderItNameTheirFamilyAndEachRequestsPeer) {
  Router router;
  {
    const OutsidePeerRoutes outside(router, shared::PeerFamily::accounting,
                                    [](const Request& request) { return request.path.size(); });
    ASSERT_TRUE(router.add("POST", "/post_bill", answer));
  }
  ASSERT_TRUE(router.add("GET", "/local", answer));
  const Route* outside = router.find("POST", "/post_bill");
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->options.waits, shared::JobWaits::outside(shared::PeerFamily::accounting));
  ASSERT_TRUE(outside->options.peer_of);
  Request request;
  request.path = "/post_bill";
  EXPECT_EQ(outside->options.peer_of(request), 10u);
  const Route* local = router.find("GET", "/local");
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->options.waits.is_local());
  EXPECT_FALSE(local->options.peer_of);
}

}  // namespace
}  // namespace vontrel::http_api
