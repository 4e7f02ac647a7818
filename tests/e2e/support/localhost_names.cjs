// Preloaded into Node clients (NODE_OPTIONS=--require ...): names under "localhost" are this
// machine (RFC 6761), which the system resolver here does not know.
const dns = require("node:dns");
const lookup = dns.lookup;
dns.lookup = function (hostname, options, callback) {
  if (typeof hostname === "string" && hostname.toLowerCase().endsWith(".localhost")) {
    hostname = "localhost";
  }
  return lookup.call(this, hostname, options, callback);
};
