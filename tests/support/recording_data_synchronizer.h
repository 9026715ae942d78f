#pragma once

#include "data_synchronization/context_updates_distributor.h"
#include "data_synchronization/data_synchronizer.h"

#include <vector>

namespace orv::test {

// A data synchronizer for rule tests: watchers register with a real
// context-update distributor, through which a test announces changes
// (distributor().notify_...). initialize_context only counts its calls.
class recording_data_synchronizer : public data_synchronization::data_synchronizer {
public:
    explicit recording_data_synchronizer(utils::logger& logger) : m_distributor(logger) {}

    void add_subscriber(data_synchronization::context_updates_subscriber& subscriber) override {
        subscribers.push_back(&subscriber);
        m_distributor.add_subscriber(subscriber);
    }
    void initialize_context() override { ++initializations; }

    data_synchronization::context_updates_distributor& distributor() { return m_distributor; }

    // In registration order.
    std::vector<data_synchronization::context_updates_subscriber*> subscribers;
    int initializations = 0;

private:
    data_synchronization::context_updates_distributor m_distributor;
};

} // namespace orv::test
