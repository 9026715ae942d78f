#pragma once

#include "standins/tls_files.h"

#include <string>

namespace orv::test {

// A private CA and certificates it signed, made with the openssl program at
// the first call (once per test binary, a fraction of a second: EC keys).
struct test_certificates {
    std::string ca;          // the private CA's certificate
    std::string server_cert; // for 127.0.0.1 and localhost
    std::string server_key;
    std::string named_cert;  // for the name "monitor.test" only
    std::string named_key;
    std::string client_cert; // a client's, for mutual TLS
    std::string client_key;

    // An HTTPS stand-in on 127.0.0.1.
    standins::tls_files loopback_server() const { return {server_cert, server_key, "", 0}; }
};

const test_certificates& certificates();

} // namespace orv::test
