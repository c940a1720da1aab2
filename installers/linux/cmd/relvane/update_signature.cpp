/*
 * Fetches a signature's text with a single HTTP request and turns a failed transfer or an error
 * status into a message for the caller.
 */
#include "update_signature.h"

#include "comum/http.h"
#include "comum/text.h"

#include <chrono>

Result<std::string> fetchSignature(const std::string& signatureURL) {
    HttpRequest request;
    request.url = signatureURL;
    request.timeout = std::chrono::seconds(30);
    request.maxBody = signatureSizeLimit;
    HttpResponse response = httpRequest(request);
    if (response.error)
        return {"", wrapError("não foi possível baixar a assinatura", response.error)};
    // A reply such as 404 is tested apart from response.error; otherwise the server's error page
    // would be returned as the signature.
    if (response.status >= 400)
        return {"", makeError(formatText("assinatura não encontrada em %s: servidor retornou HTTP %ld",
                                         request.url.c_str(), response.status))};
    return {response.body, {}};
}
