#pragma once

// The bundled sample site (tools/sites/sample-site.json) loaded the way the
// agent loads a site, into a Redis database in memory: a local server that
// answers from the site file (the stand-in's answers, read back through the
// client's own answer reading), the accessor and the initial load. One answer
// may be replaced by a text of the target's choice.
#include "memory_redis_context.h"

#include "clients/localserver.h"
#include "clients/localserver_impl.h"
#include "context/accessor_impl.h"
#include "data_synchronization/context_initializer.h"
#include "data_synchronization/context_updates_distributor.h"
#include "standins/site.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <SQLiteCpp/Database.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::fuzz {

// The answers of the initial load, by the name the client gives them.
enum class answer_kind { companies, snapshot, nodes, node_parameters, tdoa_settings, tdoa_schedules,
                         network_settings, trackables, count };

class site_localserver : public localserver {
public:
    explicit site_localserver(const Json::Value& site) {
        const auto text = [](const Json::Value& value) { return utils::json_to_string(value); };
        m_texts[answer_kind::companies] = text(standins::companies_answer(site));
        for (const auto& company : site["companies"]) {
            m_snapshots[company["uid"].asString()] =
                text(*standins::snapshot_answer(site, company["uid"].asString()));
        }
        m_texts[answer_kind::nodes] = text(standins::list_answer(site, "nodes"));
        m_texts[answer_kind::node_parameters] = text(standins::node_parameters_answer(
            site, {}, data_synchronization::context_initializer::node_parameter_fields()));
        m_texts[answer_kind::tdoa_settings] = text(standins::list_answer(site, "tdoa_settings"));
        m_texts[answer_kind::tdoa_schedules] = text(standins::list_answer(site, "tdoa_schedules"));
        m_texts[answer_kind::network_settings] = text(standins::list_answer(site, "network_settings"));
        m_texts[answer_kind::trackables] = text(standins::list_answer(site, "trackableObjects"));
    }

    // From now on `kind` is answered with `text` (every company's snapshot, for
    // answer_kind::snapshot).
    void replace(answer_kind kind, std::string text) { m_replaced.emplace(kind, std::move(text)); }
    void restore() { m_replaced.clear(); }

    Json::Value get_tdoa_settings() override { return object(answer_kind::tdoa_settings, "get_tdoa_settings", "tdoa_settings"); }
    Json::Value get_tdoa_schedules() override {
        return object(answer_kind::tdoa_schedules, "get_tdoa_schedules", "tdoa_schedules");
    }
    Json::Value get_nodes() override { return object(answer_kind::nodes, "get_nodes", "nodes"); }
    Json::Value get_companies() override { return object(answer_kind::companies, "get_companies", "companies"); }
    Json::Value get_company_snapshot(const std::string& company_uid) override {
        if (const auto found = m_replaced.find(answer_kind::snapshot); found != m_replaced.end()) {
            return localserver_impl::read_answer("get_company_snapshot", found->second, "company", true);
        }
        const auto found = m_snapshots.find(company_uid);
        if (found == m_snapshots.end()) {
            throw std::runtime_error("no such company");
        }
        return localserver_impl::read_answer("get_company_snapshot", found->second, "company", true);
    }
    Json::Value get_trackables() override { return object(answer_kind::trackables, "get_trackables", "trackableObjects"); }
    Json::Value get_network_settings() override {
        return object(answer_kind::network_settings, "get_network_settings", "network_settings");
    }
    Json::Value get_node_parameters(const std::vector<std::string>&, const std::vector<std::string>&) override {
        return object(answer_kind::node_parameters, "get_node_parameters", "node_parameters");
    }
    std::vector<std::string> get_nodes_list() override { return list(answer_kind::nodes, "get_nodes", "nodes"); }
    std::vector<std::string> get_trackables_list() override {
        return list(answer_kind::trackables, "get_trackables", "trackableObjects");
    }
    std::vector<std::string> get_node_parameters_list(const std::vector<std::string>&,
                                                      const std::vector<std::string>&) override {
        return list(answer_kind::node_parameters, "get_node_parameters", "node_parameters");
    }
    bool post_shm_status(const std::string&, const std::vector<std::string>&) override { return true; }
    // Once: a refused answer ends the load instead of being asked again.
    Json::Value retry_until_success(const std::function<Json::Value()>& operation) override { return operation(); }

private:
    const std::string& text(answer_kind kind) const {
        const auto found = m_replaced.find(kind);
        return found != m_replaced.end() ? found->second : m_texts.at(kind);
    }
    Json::Value object(answer_kind kind, const char* name, const char* list) const {
        return localserver_impl::read_answer(name, text(kind), list);
    }
    std::vector<std::string> list(answer_kind kind, const char* name, const char* member) const {
        return localserver_impl::read_list_answer(name, text(kind), member);
    }

    std::map<answer_kind, std::string> m_texts;
    std::map<std::string, std::string> m_snapshots;
    std::map<answer_kind, std::string> m_replaced;
};

// The sample site's context in memory, with what the load and the updates use.
struct sample_site {
    sample_site()
        : site(standins::load_site(standins::sample_site_path())), local_server(site),
          queues_db(SQLite::Database(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)),
          accessor(redis, queues_db),
          logger(utils::logger::verbose{false}, utils::logger::log_stacktrace{false},
                 utils::logger::log_exceptions{false}),
          distributor(logger) {}

    // The whole load, as at start; throws what the load throws.
    void load() {
        data_synchronization::context_initializer initializer(local_server, logger, distributor);
        Json::Value snapshots = local_server.get_companies();
        for (auto& company : snapshots["companies"]) {
            company["snapshot"] = local_server.get_company_snapshot(company["uid"].asString());
        }
        initializer.initialize(accessor, std::move(snapshots));
    }

    Json::Value site;
    site_localserver local_server;
    memory_redis_context redis;
    sqlite::synchronized_database queues_db;
    context::accessor_impl accessor;
    utils::logger logger;
    data_synchronization::context_updates_distributor distributor;
};

} // namespace orv::fuzz
