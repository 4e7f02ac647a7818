#!/usr/bin/env python3
"""Prints an OAuth access token of a Zulmo on loopback, approved with its access key.

    scripts/oauth-token.py PORT KEY [APP_NAME]

Registers a client, opens the authorize page, answers it with the access key (as a person away
from the computer would), and exchanges the code with its PKCE verifier. Loopback only.
"""
import base64
import hashlib
import http.client
import json
import re
import secrets
import sys
import urllib.parse

port, key = int(sys.argv[1]), sys.argv[2]
name = sys.argv[3] if len(sys.argv) > 3 else "Bench App"
host = f"127.0.0.1:{port}"
redirect = "http://127.0.0.1:9/callback"  # never visited: the code is read from Location


def request(method, path, body=None, content_type=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {"Host": host}
    if content_type:
        headers["Content-Type"] = content_type
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    return response.status, dict(response.getheaders()), response.read().decode()


status, _, body = request("POST", "/oauth/register", json.dumps(
    {"client_name": name, "redirect_uris": [redirect], "token_endpoint_auth_method": "none"}),
    "application/json")
assert status == 201, body
client_id = json.loads(body)["client_id"]

verifier = secrets.token_urlsafe(48)
challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
query = urllib.parse.urlencode({
    "response_type": "code", "client_id": client_id, "redirect_uri": redirect, "state": "s",
    "code_challenge": challenge, "code_challenge_method": "S256",
    "resource": f"http://{host}/mcp"})
status, _, page = request("GET", "/oauth/authorize?" + query)
assert status == 200, page
request_id = re.search(r'name="request" value="([^"]+)"', page).group(1)

status, headers, body = request("POST", "/oauth/authorize", urllib.parse.urlencode(
    {"request": request_id, "code": key, "decision": "allow"}),
    "application/x-www-form-urlencoded")
assert status == 303, body
location = urllib.parse.urlparse(headers["Location"])
code = urllib.parse.parse_qs(location.query)["code"][0]

status, _, body = request("POST", "/oauth/token", urllib.parse.urlencode({
    "grant_type": "authorization_code", "code": code, "client_id": client_id,
    "redirect_uri": redirect, "code_verifier": verifier}), "application/x-www-form-urlencoded")
assert status == 200, body
print(json.loads(body)["access_token"])
