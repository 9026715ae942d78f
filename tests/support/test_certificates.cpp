/*
 * Builds a throwaway certificate authority and three EC P-256 certificates it signed, each valid
 * for two days, by running the openssl program into a temp_dir. certificates() builds them on its
 * first call and keeps both the directory and the paths in function statics, so every later call
 * returns the same files.
 */
#include "support/test_certificates.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace orv::test {

namespace {

// Any non-zero exit throws, including when openssl is not installed; output is discarded, so only
// the command text reaches the message.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

// A key and a certificate for `name` with the subject alternative names `names`,
// signed by the CA in `dir`.
void make_signed(const temp_dir& dir, const std::string& name, const std::string& names) {
    const std::string base = dir.file(name);
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
        " -addext subjectAltName=" + names + " -keyout " + base + ".key -out " + base + ".csr");
    // -copy_extensions copy carries the subjectAltName from the request into the certificate;
    // without it the names given in the request would be lost.
    run("openssl x509 -req -days 2 -copy_extensions copy -in " + base + ".csr -CA " + dir.file("ca.pem") +
        " -CAkey " + dir.file("ca.key") + " -CAcreateserial -out " + base + ".pem");
}

test_certificates make_certificates(const temp_dir& dir) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=test-ca"
        " -keyout " + dir.file("ca.key") + " -out " + dir.file("ca.pem"));
    make_signed(dir, "server", "IP:127.0.0.1,DNS:localhost");
    make_signed(dir, "named", "DNS:monitor.test");
    make_signed(dir, "client", "DNS:agent.test");
    return {dir.file("ca.pem"),    dir.file("server.pem"), dir.file("server.key"), dir.file("named.pem"),
            dir.file("named.key"), dir.file("client.pem"), dir.file("client.key")};
}

} // namespace

const test_certificates& certificates() {
    // The directory is declared first, so it outlives the paths and is removed only at program
    // exit; static initialisation also makes concurrent first callers wait for a single build.
    static const temp_dir dir;
    static const test_certificates made = make_certificates(dir);
    return made;
}

} // namespace orv::test
