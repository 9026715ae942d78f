#include "application/configuration_check.h"

#include "clients/config.h"
#include "environment/filesystem_impl.h"
#include "module_environment/module_environment.h"
#include "utils/exceptions.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <ostream>

namespace orv {

std::ifstream open_config_file(const std::string& path) {
    std::error_code error;
    std::ifstream stream;
    if (!std::filesystem::is_directory(path, error)) {
        stream.open(path);
    }
    if (!stream.is_open()) {
        ORV_THROW_MSG("Cannot open file: " + path);
    }
    return stream;
}

namespace {

// Runs `step`; an exception is written to `errors` as one problem. Returns
// whether the step succeeded.
bool report_problem(std::ostream& errors, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        std::string message = error.what();
        // The JSON parser's report ends with a line end of its own.
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        errors << message << '\n';
    } catch (...) {
        errors << "unknown error\n";
    }
    return false;
}

} // namespace

int check_configuration(const std::string& config_file_name, std::ostream& errors) {
    std::optional<config> cfg;
    bool ok = report_problem(errors, [&] {
        std::ifstream stream = open_config_file(config_file_name);
        cfg.emplace(stream, config_file_name);
    });
    // The files are read only from a configuration that names them; each is
    // read even when another one failed, so that one run reports all.
    if (cfg) {
        environment::filesystem_impl filesystem;
        ok &= report_problem(errors, [&] { module_environment::read_agent_uid(filesystem, cfg->system_uidfile); });
        ok &= report_problem(errors,
                             [&] { module_environment::read_single_line(filesystem, cfg->monitor_server_emailfile); });
        ok &= report_problem(
            errors, [&] { module_environment::read_single_line(filesystem, cfg->monitor_server_passwordfile); });
        // What a start would warn about passes the check, said as a warning.
        const auto findings = module_environment::check_start_files(filesystem, *cfg);
        for (const auto& problem : findings.problems) {
            errors << problem << '\n';
        }
        for (const auto& warning : findings.warnings) {
            errors << "warning: " << warning << '\n';
        }
        ok &= findings.problems.empty();
    }
    errors << "configuration file " << config_file_name << (ok ? " test is successful" : " test failed") << '\n';
    return ok ? 0 : 1;
}

} // namespace orv
