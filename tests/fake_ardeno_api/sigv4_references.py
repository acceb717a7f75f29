#!/usr/bin/env python3
"""Writes sigv4_references.json: signatures of the cloud API's requests made by
botocore's SigV4 signer (Debian's python3-botocore), the reference the
client's signer and the fake's checker are compared with.

Run it again only when a case is added: python3 sigv4_references.py
"""
import hashlib
import json
import os

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

HOST = "api.ardenoaccount.test"

# Each case: the method, the path with its raw query as the client is given
# it, the URL botocore signs (the query already written canonically), the
# body (None: no body), the keys, the scope and the request time.
CASES = [
    {
        "name": "get_with_query",
        "method": "GET",
        "path": "/stockitem/?offset=20&limit=5",
        "url": "https://%s/stockitem/?limit=5&offset=20" % HOST,
        "body": None,
        "access_key": "AKIDEXAMPLE",
        "secret_key": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
        "region": "ap-southeast-5",
        "service": "ardenoaccount",
        "request_time": "20250131T083005Z",
    },
    {
        "name": "post_with_body",
        "method": "POST",
        "path": "/cashsales/",
        "url": "https://%s/cashsales/" % HOST,
        "body": '{"docno":"CS-0001","docdate":"2025-01-31","sdsdocdetail":[{"itemcode":"A1","qty":2}]}',
        "access_key": "AKIDEXAMPLE",
        "secret_key": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
        "region": "ap-southeast-1",
        "service": "execute-api",
        "request_time": "20251231T235959Z",
    },
    {
        "name": "query_values_with_spaces",
        "method": "GET",
        "path": "/customer/?code=A B/C&offset=0&name=Kedai%20Runcit",
        "url": "https://%s/customer/?code=A%%20B%%2FC&name=Kedai%%2520Runcit&offset=0" % HOST,
        "body": None,
        "access_key": "AK 2",
        "secret_key": "secret with spaces",
        "region": "ap-southeast-5",
        "service": "ardenoaccount",
        "request_time": "20250601T120000Z",
    },
    {
        "name": "put_stock_group",
        "method": "PUT",
        "path": "/stockgroup/",
        "url": "https://%s/stockgroup/" % HOST,
        "body": '{"code":"FOOD","description":"Makanan & minuman"}',
        "access_key": "AKIDEXAMPLE",
        "secret_key": "k" * 80,
        "region": "ap-southeast-5",
        "service": "ardenoaccount",
        "request_time": "20250301T000000Z",
    },
]


def sign(case):
    headers = {"X-Amz-Date": case["request_time"]}
    if case["body"] is not None:
        headers["Content-Type"] = "application/json"
    request = AWSRequest(method=case["method"], url=case["url"], data=case["body"] or "", headers=headers)
    request.context["timestamp"] = case["request_time"]
    auth = SigV4Auth(Credentials(case["access_key"], case["secret_key"]), case["service"], case["region"])
    # Host is signed from the URL, as the client signs the host it sends.
    request.headers["Host"] = HOST
    canonical = auth.canonical_request(request)
    string_to_sign = auth.string_to_sign(request, canonical)
    signature = auth.signature(string_to_sign, request)
    return canonical, signature


def main():
    out = []
    for case in CASES:
        canonical, signature = sign(case)
        entry = dict(case)
        entry["host"] = HOST
        entry["payload_hash"] = hashlib.sha256((case["body"] or "").encode()).hexdigest()
        entry["canonical_request"] = canonical
        entry["signature"] = signature
        out.append(entry)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sigv4_references.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
