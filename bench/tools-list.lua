-- wrk -s tools-list.lua URL: one tools/list POST per connection, beside the peers' ping.lua and
-- tools-call.lua. Env: MCP_COMMON_DIR, the peers' bench folder that holds mcp-common.lua
-- (MCP_KEY, MCP_CLOSE and MCP_CHECK as there).
local dir = os.getenv("MCP_COMMON_DIR") or (debug.getinfo(1, "S").source:sub(2):match("(.*/)") or "./")
package.path = dir .. "/?.lua;" .. package.path
local m = require("mcp-common")
m.setup('{"jsonrpc":"2.0","id":1,"method":"tools/list"}')
done = m.done
