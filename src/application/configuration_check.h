#pragma once

#include <fstream>
#include <iosfwd>
#include <string>

namespace orv {

// The configuration file as a stream; a file that cannot be read (missing, a
// directory, no permission) throws "Cannot open file: <path>" rather than
// leaving it to the JSON parser.
std::ifstream open_config_file(const std::string& path);

// The check of `zenk-monitor-agent -t -c FILE`: parses the configuration and
// reads the uid, e-mail and password files it names, exactly as a start would,
// without connecting to anything and without creating any file (pid file,
// queue database). Checks the modes of the secrets files and the TLS files as a
// start would. Writes every problem to `errors`, every start warning as
// "warning: ..." (a warning alone passes), and then one closing line,
// "configuration file FILE test is successful" or "... test failed". Returns
// the exit code: 0 when the configuration would start, 1 otherwise.
int check_configuration(const std::string& config_file_name, std::ostream& errors);

} // namespace orv
