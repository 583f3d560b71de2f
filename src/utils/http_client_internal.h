#pragma once

#include "utils/http_client.h"

#include <curl/curl.h>

// Shared by the two halves of the HTTP client (whole requests and streamed responses).

// curl_global_init, once per process.
void curl_global_once();

// The HttpError for a libcurl result code (a CURLcode); `connected` tells a connect time-out
// from one during the transfer.
HttpError curl_code_error(int code, bool connected);

// The strings and header list libcurl reads during a transfer; they must outlive it.
struct CurlRequestData {
    QByteArray url, proxy, cookie_file, user_agent, range;
    curl_slist *header_list = nullptr;
    CurlRequestData() = default;
    CurlRequestData(const CurlRequestData &) = delete;
    CurlRequestData &operator=(const CurlRequestData &) = delete;
    ~CurlRequestData() { curl_slist_free_all(header_list); }
};

// Everything both kinds of transfer set the same way: address, http/https only (redirects
// too), TLS verification, redirects, connect and total time-outs, the proxy rule, cookies,
// user agent, range and headers.
void apply_common_options(CURL *h, const HttpRequest &request, CurlRequestData &data);
