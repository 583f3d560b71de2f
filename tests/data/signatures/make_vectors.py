#!/usr/bin/env python3
"""Known-answer vectors for the Tencent Cloud TC3-HMAC-SHA256 header and the iFlytek signed
URL, computed from the services' published algorithm descriptions with Python's own hmac,
hashlib, base64 and urllib, independently of the program's C++ code. The tests hold the
printed values; run this again only to add a vector."""
import base64
import hashlib
import hmac
import time
import urllib.parse


def tc3_authorization(secret_id, secret_key, host, payload, timestamp):
    date = time.strftime("%Y-%m-%d", time.gmtime(timestamp))
    canonical = "\n".join([
        "POST", "/", "",
        "content-type:application/json\nhost:%s\n" % host,
        "content-type;host",
        hashlib.sha256(payload.encode("utf-8")).hexdigest(),
    ])
    scope = "%s/tmt/tc3_request" % date
    to_sign = "\n".join(["TC3-HMAC-SHA256", str(timestamp), scope,
                         hashlib.sha256(canonical.encode("utf-8")).hexdigest()])

    def h(key, msg):
        return hmac.new(key, msg.encode("utf-8"), hashlib.sha256).digest()

    k = h(("TC3" + secret_key).encode("utf-8"), date)
    k = h(k, "tmt")
    k = h(k, "tc3_request")
    signature = hmac.new(k, to_sign.encode("utf-8"), hashlib.sha256).hexdigest()
    return ("TC3-HMAC-SHA256 Credential=%s/%s, SignedHeaders=content-type;host, Signature=%s"
            % (secret_id, scope, signature))


def xfyun_url(method, scheme, host, path, api_key, api_secret, date):
    origin = "host: %s\ndate: %s\n%s %s HTTP/1.1" % (host, date, method, path)
    signature = base64.b64encode(hmac.new(api_secret.encode("utf-8"), origin.encode("utf-8"),
                                          hashlib.sha256).digest()).decode()
    authorization_origin = ('api_key="%s", algorithm="hmac-sha256", headers="host date request-line", '
                            'signature="%s"' % (api_key, signature))
    authorization = base64.b64encode(authorization_origin.encode("utf-8")).decode()
    query = urllib.parse.urlencode([("authorization", authorization), ("date", date), ("host", host)])
    return "%s://%s%s?%s" % (scheme, host, path, query)


if __name__ == "__main__":
    payload = ('{"Action":"TextTranslate","Version":"2018-03-21","Region":"ap-guangzhou",'
               '"Source":"en","Target":"zh","ProjectId":0,"SourceText":"你好, world"}')
    print(tc3_authorization("AKIDtestSecretId0001", "TestSecretKey+/=0002", "tmt.tencentcloudapi.com",
                            payload, 1797280205))
    print(xfyun_url("POST", "https", "ntrans.xfyun.cn", "/v2/ots", "key+with/odd=chars",
                    "secret, with: blanks", "Mon, 14 Dec 2026 09:00:00 GMT"))
    print(xfyun_url("GET", "wss", "iat-api.xfyun.cn", "/v2/iat", "0123456789abcdef",
                    "secretxxxxxxxx2df7900c09xxxxxxxx", "Sun, 01 Mar 2026 00:00:00 GMT"))
