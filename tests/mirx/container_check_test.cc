#include "mirx/container_check.h"

#include <gtest/gtest.h>

#include "harness/isolated.h"

TEST(ContainerCheckTest, ContainerMarker) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/run").file("/run/.containerenv", "");
  EXPECT_TRUE(iso.run([] { EXPECT_TRUE(IsDockerContainer()); }));
}
