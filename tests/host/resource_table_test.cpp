/*
 * Checks that a ResourceTable id works only with the type it was added as and only until taken,
 * and that later ids are larger.
 */
#include "host/shell/resource_table.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

struct Body {
  std::string text;
};
struct Request {
  int n;
};

TEST(ResourceTable, HandsOutFreshIdsAndRefusesStaleOrMistypedOnes) {
  ResourceTable table;
  const ResourceId body = table.add(std::make_shared<Body>(Body{"b"}));
  const ResourceId request = table.add(std::make_shared<Request>(Request{7}));
  EXPECT_NE(body, request);
  EXPECT_EQ((*table.get<Body>(body))->text, "b");
  EXPECT_EQ((*table.get<Request>(request))->n, 7);

  // A body id is not a request id.
  EXPECT_EQ(table.get<Request>(body).error().message, "unknown resource id " + std::to_string(body));

  ASSERT_TRUE(table.take<Body>(body).ok());
  EXPECT_FALSE(table.get<Body>(body).ok());
  EXPECT_FALSE(table.close(body).ok());
  // Ids are never reused.
  EXPECT_GT(table.add(std::make_shared<Body>()), request);
  // Three adds less one take leave two: the Request and the last Body. The refused close removed
  // nothing.
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace veloran
