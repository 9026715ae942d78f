#pragma once

#include <string>

namespace orv::standins {

// What an HTTP stand-in needs to serve HTTPS instead; without a certificate it
// serves plain HTTP.
struct tls_files {
    std::string cert;      // PEM certificate (chain) of the server
    std::string key;       // its private key
    std::string client_ca; // when set, only clients with a certificate signed by it are served
    int max_version = 0;   // the highest TLS version offered (OpenSSL's TLS1_2_VERSION ...); 0: no limit

    bool enabled() const { return !cert.empty(); }
};

} // namespace orv::standins
