/*
 * Fills in an HTTP server configuration for the admin listener, handing it the token and this
 * object's queue, then starts the server.
 */
#include "status/admin_endpoint.h"

namespace skirmish {

bool AdminEndpoint::start(const ListenAddress& listen, const std::string& token, const NoticeSink& notices,
                          ListenFailure* failure) {
    HttpServerConfig http;
    http.listen = listen;
    http.notices = notices;
    http.limits = ADMIN_LIMITS;
    http.adminToken = token;
    http.adminQueue = &queue_;
    return server_.start(http, nullptr, failure);
}

}  // namespace skirmish
