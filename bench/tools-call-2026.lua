-- wrk -s tools-call-2026.lua URL: one tools/call POST per connection at 2026-07-28, with the
-- per-request _meta and the headers that mirror the body, beside the peers' tools-call.lua.
-- Env: MCP_COMMON_DIR as in tools-list.lua; MCP_TOOL (default mac_uptime).
local dir = os.getenv("MCP_COMMON_DIR") or (debug.getinfo(1, "S").source:sub(2):match("(.*/)") or "./")
package.path = dir .. "/?.lua;" .. package.path
local m = require("mcp-common")
local tool = os.getenv("MCP_TOOL") or "mac_uptime"
m.setup('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"' .. tool ..
  '","arguments":{},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",' ..
  '"io.modelcontextprotocol/clientInfo":{"name":"wrk","version":"1"},' ..
  '"io.modelcontextprotocol/clientCapabilities":{}}}}')
wrk.headers["MCP-Protocol-Version"] = "2026-07-28"
wrk.headers["Mcp-Method"] = "tools/call"
wrk.headers["Mcp-Name"] = tool
done = m.done
