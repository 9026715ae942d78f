// Compile-time check: the module environment and the HTTP client base are
// included by the rules and the monitor server worker, so they must not pull
// in the libcurl, jsoncpp or ZeroMQ headers (the build fails here if they do).
#include "clients/localserver.h"
#include "module_environment/module_environment.h"
#include "clients/server.h"

#if defined(CURLINC_CURL_H) || defined(__CURL_CURL_H)
#error "module_environment.h or server.h includes the libcurl headers"
#endif
#if defined(JSON_JSON_H_INCLUDED) || defined(JSON_H_INCLUDED)
#error "module_environment.h or server.h includes the jsoncpp headers"
#endif
#if defined(__ZMQ_HPP_INCLUDED__) || defined(__ZMQ_H_INCLUDED__)
#error "module_environment.h or server.h includes the ZeroMQ headers"
#endif
