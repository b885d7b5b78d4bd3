#!/usr/bin/python3
"""An Alpaca client of its own, written with Python's http.client, for the simulator's server.

Usage: alpaca_client.py PORT
Prints one line per request: "STATUS CONNECTION-HEADER BODY" (the body as the server sent it)."""
import http.client
import sys
import urllib.parse


def call(port, method, path, params=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    body = urllib.parse.urlencode(params) if params else None
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
    conn.request(method, path, body=body, headers=headers)
    r = conn.getresponse()
    data = r.read().decode("utf-8")
    print(r.status, r.getheader("Connection"), data)
    conn.close()


def main(port):
    call(port, "GET", "/management/apiversions?ClientTransactionID=21")
    call(port, "PUT", "/api/v1/camera/0/connected", {"Connected": "true", "ClientTransactionID": "22"})
    call(port, "GET", "/api/v1/camera/0/gain?ClientTransactionID=23")
    call(port, "GET", "/api/v1/camera/0/nosuch")
    call(port, "GET", "/api/v1/camera/7/gain")
    call(port, "GET", "/orvoskysim/status")


if __name__ == "__main__":
    main(int(sys.argv[1]))
