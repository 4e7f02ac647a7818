#include "mcpkit/server/mcp_service.h"

#include <gtest/gtest.h>

TEST(MCPService, Placeholder) {}
