#pragma once

#include <string>

namespace orv {

// How one HTTPS link checks its server and shows itself; empty strings leave
// libcurl's and OpenSSL's defaults (the system's CA store, no client certificate).
// The configuration keys keep the names operators know from other agents.
struct tls_options {
    std::string ca;          // tls_ca: PEM file of the CAs that may sign the server's certificate
    std::string cert;        // tls_cert: PEM client certificate, for servers that ask for one
    std::string key;         // tls_key: its private key (absent: taken from tls_cert)
    std::string server_name; // tls_server_name: the name asked for (SNI) and checked in the certificate
    std::string min_version; // tls_min_version: "TLS10", "TLS11", "TLS12" or "TLS13"
    bool insecure_skip_verify = false; // accepts any certificate and name; warned about at every start
};

// The accepted spellings of tls_min_version, lowest first.
inline constexpr const char* tls_versions[] = {"TLS10", "TLS11", "TLS12", "TLS13"};

} // namespace orv
