#pragma once

#include "utils/http_client.h"

// Shared by the two halves of the HTTP client (whole requests and streamed responses).

// curl_global_init, once per process.
void curl_global_once();

// The HttpError for a libcurl result code (a CURLcode); `connected` tells a connect time-out
// from one during the transfer.
HttpError curl_code_error(int code, bool connected);
